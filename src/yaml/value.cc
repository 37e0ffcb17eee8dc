/*
 * Implements the owning YAML value. Parsing goes through the compact Tree and copies its root out,
 * and the equality and hashing here decide which mapping keys are duplicates. The hash is built to
 * agree with equal: NaNs hash alike, -0.0 hashes as 0.0, tags are compared without one leading
 * "!", and mapping entries are combined in an order-free way.
 */
#include "yaml/value.h"

#include <bit>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "yaml/entries.h"
#include "yaml/tree.h"

namespace yaml {

namespace {

// ---------------------------------------------------------------------------------------
// Equality and hashing of nodes: they decide duplicate keys.

std::string_view tag_for_equality(const std::string& tag) {
  std::string_view t = tag;
  // Only a "!" that is not the whole tag is dropped, so "!foo" equals "foo" and "!!str" equals
  // "!str", but "!" stays "!".
  if (t.size() > 1 && t[0] == '!') t.remove_prefix(1);
  return t;
}

bool equal(const YamlValue& a, const YamlValue& b);

std::size_t mix(std::size_t h, std::size_t v) {
  // The shifts of h make the result depend on folding order, which sequences need.
  return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::size_t hash(const YamlValue& node) {
  struct Visitor {
    std::size_t operator()(const Null&) const { return 0x51; }
    std::size_t operator()(bool b) const { return b ? 0x52 : 0x53; }
    std::size_t operator()(std::uint64_t u) const { return mix(0x54, std::hash<std::uint64_t>{}(u)); }
    std::size_t operator()(std::int64_t i) const { return mix(0x55, std::hash<std::int64_t>{}(i)); }
    std::size_t operator()(double f) const {
      if (std::isnan(f)) return 0x56;
      // Assigning 0 turns -0.0 into +0.0, so both bit patterns hash alike, as equal treats them.
      if (f == 0) f = 0;  // -0.0 equals 0.0
      return mix(0x57, std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(f)));
    }
    std::size_t operator()(const std::string& s) const { return mix(0x58, std::hash<std::string>{}(s)); }
    std::size_t operator()(const Sequence& s) const {
      std::size_t h = mix(0x59, s.size());
      for (const YamlValue& e : s) h = mix(h, hash(e));
      return h;
    }
    std::size_t operator()(const Mapping& m) const {
      // Mappings are equal in any order of their entries.
      std::size_t sum = 0;
      // Summing the per-entry hashes ignores entry order, while mixing each key with its value
      // means moving a value to another key changes the sum.
      for (const auto& [k, v] : m) sum += mix(hash(k), hash(v));
      return mix(0x5a, sum);
    }
    std::size_t operator()(const Tagged& t) const {
      return mix(mix(0x5b, std::hash<std::string_view>{}(tag_for_equality(t.tag))), hash(*t.node));
    }
  };
  return std::visit(Visitor{}, node.value);
}

bool equal_mappings(const Mapping& a, const Mapping& b) {
  return same_entries(a, b, [](const YamlValue& x, const YamlValue& y) { return equal(x, y); },
                      [](const YamlValue& x) { return hash(x); });
}

bool equal(const YamlValue& a, const YamlValue& b) {
  // Different alternatives are never equal, so unsigned 1, signed 1 and 1.0 are three distinct
  // keys.
  if (a.value.index() != b.value.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.value);
        if constexpr (std::is_same_v<T, Null>) {
          return true;
        } else if constexpr (std::is_same_v<T, double>) {
          // NaN is made equal to NaN, unlike IEEE comparison, so two NaN keys count as duplicates.
          return x == y || (std::isnan(x) && std::isnan(y));
        } else if constexpr (std::is_same_v<T, Sequence>) {
          if (x.size() != y.size()) return false;
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (!equal(x[i], y[i])) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, Mapping>) {
          return equal_mappings(x, y);
        } else if constexpr (std::is_same_v<T, Tagged>) {
          return tag_for_equality(x.tag) == tag_for_equality(y.tag) && equal(*x.node, *y.node);
        } else {
          return x == y;
        }
      },
      a.value);
}

}  // namespace

std::expected<YamlValue, YamlError> YamlValue::parse(std::string_view text) {
  auto tree = Tree::parse(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  // to_value copies aliases out, so the result no longer depends on the tree or the text.
  return tree->root().to_value();
}

YamlValue::YamlValue() = default;
YamlValue::~YamlValue() = default;
YamlValue::YamlValue(const YamlValue&) = default;
YamlValue::YamlValue(YamlValue&&) noexcept = default;
YamlValue& YamlValue::operator=(const YamlValue&) = default;
YamlValue& YamlValue::operator=(YamlValue&&) noexcept = default;

bool operator==(const YamlValue& a, const YamlValue& b) { return equal(a, b); }

const YamlValue& YamlValue::strip_tags(const YamlValue& node) {
  const YamlValue* n = &node;
  while (const Tagged* t = std::get_if<Tagged>(&n->value)) n = t->node.get();
  return *n;
}

const YamlValue* YamlValue::find(std::string_view key) const {
  const Mapping* m = std::get_if<Mapping>(&value);
  if (!m) return nullptr;
  for (const auto& [k, v] : *m) {
    // Only untagged text keys match, and the first matching entry wins.
    if (const std::string* s = std::get_if<std::string>(&k.value); s && *s == key) return &v;
  }
  return nullptr;
}

}  // namespace yaml
