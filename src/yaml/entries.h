#pragma once
// Mapping equality shared by both value trees: the same entries in any order.

#include <cstddef>
#include <unordered_map>

namespace yaml {

/// Whether two lists of (key, value) pairs hold equal entries in any order. Keys within a
/// mapping are unique, so matching each key of `a` once is enough; small mappings compare
/// directly, larger ones through a hash of the keys.
template <class Entries, class Equal, class Hash>
bool same_entries(const Entries& a, const Entries& b, Equal equal, Hash hash) {
  if (a.size() != b.size()) return false;
  // found: 0 no equal key yet, 1 equal key and value, -1 equal key but another value.
  if (a.size() <= 8) {
    for (const auto& [k, v] : a) {
      int found = 0;
      for (std::size_t i = 0; i < b.size() && found == 0; ++i)
        if (equal(k, b[i].first)) found = equal(v, b[i].second) ? 1 : -1;
      if (found != 1) return false;
    }
    return true;
  }
  std::unordered_multimap<std::size_t, std::size_t> index;
  index.reserve(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) index.emplace(hash(b[i].first), i);
  for (const auto& [k, v] : a) {
    auto [first, last] = index.equal_range(hash(k));
    int found = 0;
    for (auto it = first; it != last && found == 0; ++it)
      if (equal(k, b[it->second].first)) found = equal(v, b[it->second].second) ? 1 : -1;
    if (found != 1) return false;
  }
  return true;
}

}  // namespace yaml
