#pragma once
// Competition ranking (1, 1, 3) of an already ordered list, with a caller-supplied near-tie test.

#include <cstdint>
#include <functional>
#include <vector>

namespace html {

/// One ranked item; `item` is borrowed from the caller's records.
template <class T>
struct Ranked {
  const T& item;
  std::uint64_t rank = 1;
  bool tied = false;
};

/// Ranks `items` in the given order; an item that is a near tie of the one before it takes that
/// one's rank, so ties chain. `is_near_tie(previous, current)` is asked of neighbours only.
template <class T, class NearTie>
std::vector<Ranked<T>> competition_rank(std::vector<const T*> items, NearTie&& is_near_tie) {
  std::vector<Ranked<T>> ranked;
  ranked.reserve(items.size());
  std::uint64_t position = 0;
  for (const T* current : items) {
    ++position;
    if (!ranked.empty() && std::invoke(is_near_tie, ranked.back().item, *current)) {
      ranked.back().tied = true;
      ranked.push_back(Ranked<T>{*current, ranked.back().rank, true});
    } else {
      ranked.push_back(Ranked<T>{*current, position, false});
    }
  }
  return ranked;
}

}  // namespace html
