#pragma once
// Reading records from a YAML tree: one table of keys per record.

#include <expected>
#include <string>

#include "yaml/tree.h"
#include "yaml/value.h"

namespace artefact {

/// Reads a record of type R from a node; the failure is one message without position.
/// Defined for every record of artefact/records.h and measure/records.h.
template <class R>
std::expected<R, std::string> read_record(yaml::NodeRef node);

/// The same from an owning tree.
template <class R>
std::expected<R, std::string> read_record(const yaml::YamlValue& node) {
  yaml::Tree tree = yaml::Tree::from(node);
  return read_record<R>(tree.root());
}

}  // namespace artefact
