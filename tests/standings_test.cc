/*
 * Tests html::StandingsBlockView::of_stated, which turns a parsed standings block into the view
 * the page draws from. The cases check three things. Provenance words map only on an exact match.
 * Every other field, along with the given counts and bound, is carried over as stated, with
 * nothing recomputed. An empty block still keeps its name, slack, counts and bound, while optional
 * values that were never given stay empty.
 */
#include "html/standings.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Builds an otherwise default row, so that each case differs only in its provenance text.
artefact::StandingsRow row_with(std::optional<std::string> provenance) {
  artefact::StandingsRow row;
  row.provenance = std::move(provenance);
  return row;
}

TEST(OfStated, ProvenanceWords) {
  // Only the exact lowercase words map to Criterion or Input. A capital letter, a trailing space,
  // the empty string, another word or no value at all each give Other.
  const std::vector<std::pair<std::optional<std::string>, html::Provenance>> cases = {
      {"criterion", html::Provenance::Criterion},
      {"input", html::Provenance::Input},
      {"Criterion", html::Provenance::Other},
      {"input ", html::Provenance::Other},
      {"", html::Provenance::Other},
      {"other", html::Provenance::Other},
      {std::nullopt, html::Provenance::Other},
  };
  artefact::StandingsBlock block;
  // All cases go into one block, so the index of each view row matches the case it came from, and
  // the failure message prints that index.
  for (const auto& c : cases) block.rows.push_back(row_with(c.first));
  auto view = html::StandingsBlockView::of_stated("c", block, std::nullopt, std::nullopt);
  ASSERT_EQ(view.rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(view.rows[i].provenance, cases[i].second) << i;
}

TEST(OfStated, CopiesFieldsAsStated) {
  artefact::StandingsBlock block;
  block.optional_slack = "2 of 5";
  artefact::StandingsRow row;
  // The largest 32-bit index checks that the key is written in full decimal form, 4294967295, with
  // no sign and no truncation.
  row.input_index = std::numeric_limits<std::uint32_t>::max();
  row.check = "status is 200";
  row.optional = true;
  row.passed = 3;
  row.failed = 9;  // disagrees with the fraction on purpose: nothing is recomputed
  row.skipped = 1;
  row.observed_fraction = 0.5;
  row.path = "$.a";
  row.form = "equals";
  row.expected = "x";
  row.observed = {{"404", 2, false}, {"200", 3, true}};
  row.elided = 7;
  block.rows.push_back(row);
  // A default row shows that index 0 becomes the key "0" and that an unset path stays unset in the
  // view.
  artefact::StandingsRow zero;
  block.rows.push_back(zero);

  auto view = html::StandingsBlockView::of_stated(
      "Crit", block, html::StandingsCounts{4, 5}, html::StandingsBound{0.9, 0.95});
  EXPECT_EQ(view.name, "Crit");
  EXPECT_EQ(view.optional_slack, "2 of 5");
  ASSERT_TRUE(view.counts);
  EXPECT_EQ(view.counts->held, 4u);
  EXPECT_EQ(view.counts->not_held, 5u);
  ASSERT_TRUE(view.bound);
  EXPECT_EQ(view.bound->lower_bound, 0.9);
  EXPECT_EQ(view.bound->confidence, 0.95);
  ASSERT_EQ(view.rows.size(), 2u);
  const auto& r = view.rows[0];
  EXPECT_EQ(r.input_key, "4294967295");
  EXPECT_EQ(view.rows[1].input_key, "0");
  EXPECT_EQ(r.check, "status is 200");
  EXPECT_TRUE(r.optional);
  EXPECT_EQ(r.passed, 3u);
  EXPECT_EQ(r.failed, 9u);
  EXPECT_EQ(r.skipped, 1u);
  EXPECT_EQ(r.observed_fraction, 0.5);
  EXPECT_EQ(r.path, "$.a");
  EXPECT_EQ(r.form, "equals");
  EXPECT_EQ(r.expected, "x");
  EXPECT_EQ(r.elided, 7u);
  ASSERT_EQ(r.observed.size(), 2u);
  EXPECT_EQ(r.observed[0].excerpt, "404");
  EXPECT_EQ(r.observed[0].count, 2u);
  EXPECT_FALSE(r.observed[0].held);
  EXPECT_TRUE(r.observed[1].held);
  EXPECT_FALSE(view.rows[1].path);
}

TEST(OfStated, BlockWithoutRowsKeepsTheRest) {
  artefact::StandingsBlock block;
  block.optional_slack = "1";
  // A bound stated without a confidence must arrive as a bound whose confidence is empty.
  auto view = html::StandingsBlockView::of_stated("n", block, html::StandingsCounts{0, 0},
                                                  html::StandingsBound{0.5, std::nullopt});
  EXPECT_TRUE(view.rows.empty());
  EXPECT_EQ(view.name, "n");
  EXPECT_EQ(view.optional_slack, "1");
  EXPECT_TRUE(view.counts);
  ASSERT_TRUE(view.bound);
  EXPECT_FALSE(view.bound->confidence);
  // With no slack, counts or bound given, all three stay empty in the view.
  auto bare = html::StandingsBlockView::of_stated("n", artefact::StandingsBlock{}, std::nullopt,
                                                  std::nullopt);
  EXPECT_FALSE(bare.optional_slack);
  EXPECT_FALSE(bare.counts);
  EXPECT_FALSE(bare.bound);
}

}  // namespace
