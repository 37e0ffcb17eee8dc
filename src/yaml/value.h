#pragma once
// The YAML value tree every YAML artefact is parsed into before its record is read.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace yaml {

struct YamlValue;

/// A position in the text, both counted from 1; the column counts characters.
struct Mark {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
};

struct YamlError {
  std::string message;
  std::optional<Mark> position;
};

using Sequence = std::vector<YamlValue>;
using Mapping = std::vector<std::pair<YamlValue, YamlValue>>;

/// A tag text (the tag as written without its first "!") and the node it tags.
struct Tagged {
  std::string tag;
  std::shared_ptr<const YamlValue> node;  // never null
};

struct Null {
  bool operator==(const Null&) const = default;
};

struct YamlValue {
  // null, boolean, unsigned, negative integer, float, text, sequence, mapping, tagged
  using Variant = std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Sequence, Mapping, Tagged>;
  Variant value;

  // Declared here and defined out of line: a mapping holds pairs of YamlValue, and some
  // compilers cannot tell whether an inline-defaulted YamlValue is constructible while that
  // pair type is still being completed.
  YamlValue();
  ~YamlValue();
  YamlValue(const YamlValue&);
  YamlValue(YamlValue&&) noexcept;
  YamlValue& operator=(const YamlValue&);
  YamlValue& operator=(YamlValue&&) noexcept;

  /// A node of the kind of `v` (Null{}, true, std::uint64_t{5}, std::string("a"), ...).
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, YamlValue> && std::is_constructible_v<Variant, T &&>)
  YamlValue(T&& v) : value(std::forward<T>(v)) {}

  /// Parses one whole artefact text.
  static std::expected<YamlValue, YamlError> parse(std::string_view text);
  /// The node inside every tag layer around it.
  static const YamlValue& strip_tags(const YamlValue& node);
  /// Text of a number node (unsigned, negative or float), as the YAML emitter writes it.
  static std::string number_text(const YamlValue& number);

  /// Value of the first entry whose key is the untagged text `key`, or null.
  const YamlValue* find(std::string_view key) const;

  bool is_null() const { return std::holds_alternative<Null>(value); }

  /// Node equality as for duplicate keys: same kind and number form; all NaNs equal;
  /// mappings in any order of entries; tags compared without one leading "!".
  friend bool operator==(const YamlValue& a, const YamlValue& b);
};

}  // namespace yaml
