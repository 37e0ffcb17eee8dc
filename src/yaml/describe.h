#pragma once
// How nodes are named in reading failures ("invalid type: {found}, expected {wanted}").

#include <string>
#include <string_view>

#include "yaml/tree.h"
#include "yaml/value.h"

namespace yaml {

/// The found phrase of a node, taken with its tags stripped ("integer `7`", "map", ...).
std::string found_phrase(const YamlValue& node);

/// A float in plain notation with shortest round-trip digits and at least one "."
/// (10000000000000000.0, 0.0000001); NaN, inf and -inf for the special values.
std::string plain_float(double value);

/// "invalid type: {found}, expected {wanted}".
std::string invalid_type(const YamlValue& node, std::string_view wanted);
/// "invalid value: {found}, expected {wanted}".
std::string invalid_value(const YamlValue& node, std::string_view wanted);

/// The same for nodes of a compact tree.
std::string found_phrase(NodeRef node);
std::string invalid_type(NodeRef node, std::string_view wanted);
std::string invalid_value(NodeRef node, std::string_view wanted);
/// YamlValue::number_text for a node of a compact tree.
std::string number_text(NodeRef number);

}  // namespace yaml
