/*
 * Checks html::competition_rank against a table. Each case turns its values into items and hands
 * the ranker pointers to them in order. The tie predicate answers from near_ties and records every
 * pair it is asked about. The result must keep input order, point at the original items and carry
 * the expected ranks and tied flags. The asked pairs must be consecutive neighbours, previous
 * first.
 */
#include "html/rank.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

struct Item {
  int value;
};

struct Case {
  const char* what;
  std::vector<int> values;
  std::set<std::pair<int, int>> near_ties;  // (previous value, current value) pairs that tie
  std::vector<std::uint64_t> ranks;
  std::vector<bool> tied;
};

TEST(CompetitionRank, Table) {
  // Tied neighbours share the rank of their group's first item, and the next item's rank is its
  // position plus one. In "two pairs", 1-2 and 3-4 tie, which gives 1,1,3,3. "never" ranks equal
  // values 1,2,3 because only the predicate decides.
  const std::vector<Case> cases = {
      {"empty", {}, {}, {}, {}},
      {"single", {1}, {{1, 1}}, {1}, {false}},
      {"two pairs", {1, 2, 3, 4}, {{1, 2}, {3, 4}}, {1, 1, 3, 3}, {true, true, true, true}},
      {"only later pair", {1, 2, 3}, {{2, 3}}, {1, 2, 2}, {false, true, true}},
      {"never", {5, 5, 5}, {}, {1, 2, 3}, {false, false, false}},
      {"chain", {1, 2, 3}, {{1, 2}, {2, 3}}, {1, 1, 1}, {true, true, true}},
      {"after chain", {1, 2, 3}, {{1, 2}}, {1, 1, 3}, {true, true, false}},
      {"tie of non-neighbours ignored", {1, 2, 3}, {{1, 3}}, {1, 2, 3}, {false, false, false}},
  };
  for (const Case& c : cases) {
    std::vector<Item> items;
    for (int v : c.values) items.push_back(Item{v});
    std::vector<const Item*> refs;
    for (const Item& item : items) refs.push_back(&item);
    std::vector<std::pair<int, int>> asked;
    auto ranked = html::competition_rank(std::move(refs), [&](const Item& a, const Item& b) {
      asked.emplace_back(a.value, b.value);
      return c.near_ties.contains({a.value, b.value});
    });
    ASSERT_EQ(ranked.size(), c.values.size()) << c.what;
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      EXPECT_EQ(&ranked[i].item, &items[i]) << c.what;
      EXPECT_EQ(ranked[i].rank, c.ranks[i]) << c.what << " at " << i;
      EXPECT_EQ(ranked[i].tied, c.tied[i]) << c.what << " at " << i;
    }
    // Only neighbours in the given order are compared, previous first.
    for (std::size_t i = 0; i < asked.size(); ++i) {
      EXPECT_EQ(asked[i].first, c.values[i]) << c.what;
      EXPECT_EQ(asked[i].second, c.values[i + 1]) << c.what;
    }
  }
}

}  // namespace
