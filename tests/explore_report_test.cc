// The exploration report: its model (naming, base configuration, badges, eligibility, ranking)
// and its page, end to end through the built binary.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "artefact/records.h"
#include "explore/model.h"
#include "explore/page.h"
#include "support.h"

using testing_support::Into;

namespace {

using explore::Variant;
using testing_support::run_zintu;
using testing_support::TempDir;

// Quiet NaN, used below as a pass rate, a median and a percentile; the cases expect a NaN pass
// rate to rank above every number, a NaN median never to form a near tie, and a NaN percentile to
// be left out of the latency scale.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinite median, which the ranking cases expect to sort after an absent median.
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- model ----

artefact::ExploreArtefact artefact_with(std::initializer_list<std::pair<const char*, std::int64_t>> factors) {
  // Only the service id and the integer factors are set; every other field keeps its default, so
  // tests can add just the fields they exercise.
  artefact::ExploreArtefact a;
  a.service_contract_id = "svc";
  for (const auto& [name, value] : factors) a.factors.emplace(name, artefact::FactorValue{value});
  return a;
}

// A standings row with the given counts for input `index`.
artefact::StandingsRow row(std::uint32_t index, std::uint64_t passed, std::uint64_t failed,
                           std::uint64_t skipped) {
  // Every row names the same check, "holds", so the outcome sums below depend only on the passed,
  // failed and skipped counts.
  artefact::StandingsRow r;
  r.input_index = index;
  r.check = "holds";
  r.passed = passed;
  r.failed = failed;
  r.skipped = skipped;
  return r;
}

// Wraps the rows into a single criterion named "c" on an otherwise bare artefact, which is all the
// outcome sums read.
artefact::ExploreArtefact with_rows(std::vector<artefact::StandingsRow> rows) {
  artefact::ExploreArtefact a = artefact_with({});
  artefact::CriterionTally tally;
  tally.standings = artefact::StandingsBlock{std::nullopt, std::move(rows)};
  a.statistics.criteria = artefact::StatedOrder<artefact::CriterionTally>{{"c", tally}};
  return a;
}

// Label precedence, as the table expects: a base marking, then the configuration name, then the
// configuration text, then the factors, then the position. The display name skips the first two
// and starts with the configuration text, so a marked or named configuration still shows its text.
TEST(ExploreVariant, NamesAndLabels) {
  struct Case {
    const char* name;
    std::optional<std::string> configuration;
    std::optional<std::string> configuration_name;
    bool base;
    bool factors;
    std::string label;
    std::string display;
  };
  const std::vector<Case> cases = {
      {"marked base wins over its name", "cfg", "named", true, false, "base", "cfg"},
      {"name labels", "cfg", "named", false, false, "named", "cfg"},
      {"configuration text labels", "cfg", std::nullopt, false, false, "cfg", "cfg"},
      {"empty configuration text kept", "", std::nullopt, false, true, "", ""},
      {"factor labels in name order", std::nullopt, std::nullopt, false, true, "a=1 b=x&y", "a=1 b=x&y"},
      {"marked base of factors", std::nullopt, std::nullopt, true, true, "base", "a=1 b=x&y"},
      {"position as last resort", std::nullopt, std::nullopt, false, false, "configuration-3",
       "configuration-3"},
  };
  for (const Case& c : cases) {
    artefact::ExploreArtefact a;
    a.configuration = c.configuration;
    a.configuration_name = c.configuration_name;
    a.base_configuration = c.base;
    // Factors go in as b then a, yet the expected label is "a=1 b=x&y": factors are listed in name
    // order, and the label leaves the ampersand unescaped.
    if (c.factors) {
      a.factors.emplace("b", artefact::FactorValue{std::string("x&y")});
      a.factors.emplace("a", artefact::FactorValue{std::int64_t{1}});
    }
    // The position 3 passed here is the number in the "configuration-3" fallback.
    Variant v = explore::build_variant(a, 3);
    EXPECT_EQ(v.label, c.label) << c.name;
    EXPECT_EQ(v.display_name, c.display) << c.name;
  }
}

// A stated pass rate of 1.2 is copied as is, not clamped, and an unstated termination reason
// becomes "UNKNOWN".
TEST(ExploreVariant, CopiesStatedValuesAndDefaults) {
  artefact::ExploreArtefact a = artefact_with({});
  a.statistics.observed = 1.2;
  a.execution.samples_executed = 7;
  Variant bare = explore::build_variant(a, 1);
  EXPECT_EQ(bare.termination_reason, "UNKNOWN");
  EXPECT_EQ(bare.pass_rate, 1.2);
  // With no latency and no cost stated, the median and both averages stay unset.
  EXPECT_FALSE(bare.p50 || bare.average_ms || bare.average_tokens);

  a.execution.termination_reason = "COMPLETED";
  // p95 is left unstated to show that each percentile is optional on its own; the passing
  // latencies {3, 1, 2} are expected back in stated order, unsorted.
  a.latency = artefact::Latency{100.5, std::nullopt, 400, {3, 1, 2}};
  // An unstated time average with a stated token average: only average_tokens is set.
  a.cost = artefact::Cost{std::nullopt, 12};
  Variant v = explore::build_variant(a, 1);
  EXPECT_EQ(v.termination_reason, "COMPLETED");
  EXPECT_EQ(v.p50, 100.5);
  EXPECT_FALSE(v.p95);
  EXPECT_EQ(v.p99, 400);
  EXPECT_EQ(v.passing_latencies, (std::vector<std::uint64_t>{3, 1, 2}));
  EXPECT_FALSE(v.average_ms);
  EXPECT_EQ(v.average_tokens, 12u);
}

// The total sums passed, failed and skipped over all rows; judged sums passed and failed. For "one
// failure judged": 0+1+4 plus 0+0+2 gives 7 in total, 1 judged. Nothing-evaluated holds only when
// rows exist and none was judged, so no criteria or an empty row list leaves it false.
TEST(ExploreVariant, OutcomeSumsAndNothingEvaluated) {
  struct Case {
    const char* name;
    std::optional<std::vector<artefact::StandingsRow>> rows;  // none: no criteria at all
    std::uint64_t total;
    std::uint64_t judged;
    bool nothing;
  };
  // Adding 5 and 1 to this in "sums saturate" must stay at the maximum rather than wrap to a small
  // number.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Case> cases = {
      {"no criteria", std::nullopt, 0, 0, false},
      {"criterion without rows", std::vector<artefact::StandingsRow>{}, 0, 0, false},
      {"only skipped", std::vector{row(0, 0, 0, 4), row(1, 0, 0, 2)}, 6, 0, true},
      {"one failure judged", std::vector{row(0, 0, 1, 4), row(1, 0, 0, 2)}, 7, 1, false},
      {"sums saturate", std::vector{row(0, kMax, 0, 0), row(1, 5, 0, 1)}, kMax, kMax, false},
  };
  for (const Case& c : cases) {
    // A case without rows gets an artefact with no criteria at all, unlike an empty row list,
    // which still has one criterion.
    artefact::ExploreArtefact a = c.rows ? with_rows(*c.rows) : artefact_with({});
    Variant v = explore::build_variant(a, 1);
    EXPECT_EQ(v.outcomes_total, c.total) << c.name;
    EXPECT_EQ(v.outcomes_judged, c.judged) << c.name;
    EXPECT_EQ(v.nothing_evaluated, c.nothing) << c.name;
  }
}

// Services come out in byte order, so "Zed" precedes "alpha" because 'Z' is below 'a'. Positions
// count from 1 within each service in discovery order, and every artefact takes one: the beta with
// text "one" is shown by its text, yet its unnamed siblings are still numbered 2 and 3.
TEST(ExploreGrouping, ServicesInByteOrderPositionsWithinEachService) {
  // Discovery order interleaves the services; identifiers sort by bytes, so upper case first.
  const std::vector<std::pair<const char*, std::optional<std::string>>> found = {
      {"beta", "one"}, {"Zed", std::nullopt}, {"beta", std::nullopt}, {"alpha", std::nullopt},
      {"beta", std::nullopt}};
  std::vector<artefact::ExploreArtefact> artefacts;
  for (const auto& [service, configuration] : found) {
    artefact::ExploreArtefact a;
    a.service_contract_id = service;
    a.configuration = configuration;
    artefacts.push_back(a);
  }
  // Grouping runs first and collecting the per-service comparisons second; the test checks only
  // the final order and display names.
  const std::vector<explore::ServiceComparison> services =
      explore::collect_services(explore::group_artefacts(artefacts));
  std::vector<std::pair<std::string, std::vector<std::string>>> got;
  for (const explore::ServiceComparison& s : services) {
    got.emplace_back(s.service, std::vector<std::string>{});
    for (const Variant& v : s.variants) got.back().second.push_back(v.display_name);
  }
  const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
      {"Zed", {"configuration-1"}},
      {"alpha", {"configuration-1"}},
      {"beta", {"one", "configuration-2", "configuration-3"}}};
  EXPECT_EQ(got, want);
}

// Variants of one service built from factor sets, each with its own configuration text.
std::vector<Variant> variants_of(
    std::vector<std::vector<std::pair<const char*, std::int64_t>>> factor_sets) {
  // Each variant gets configuration text "v1", "v2", and so on in list order, so a case names the
  // expected base by its index; the position passed is also that 1-based index.
  std::vector<Variant> out;
  for (std::size_t i = 0; i < factor_sets.size(); ++i) {
    artefact::ExploreArtefact a;
    for (const auto& [name, value] : factor_sets[i]) a.factors.emplace(name, artefact::FactorValue{value});
    a.configuration = fmt::format("v{}", i + 1);
    out.push_back(explore::build_variant(a, i + 1));
  }
  return out;
}

// The expected rule, traced case by case: with two variants the first is base. From three up,
// every factor name needs one most common value, with no shared top count. The single variant
// holding all of those values is base; if several hold them, or none, or a name has a shared top
// count, the first is. Example: in "single holder later" x=1 holds 2 of 3 and y=1 holds 2 of 2,
// and only v2 has both.
TEST(ExploreBase, ModalAndFallbackRules) {
  using Sets = std::vector<std::vector<std::pair<const char*, std::int64_t>>>;
  struct Case {
    const char* name;
    Sets sets;
    std::string base;
  };
  const std::vector<Case> cases = {
      {"two configurations need no modal rule", {{{"x", 2}}, {{"x", 1}}}, "v1"},
      {"only the second holds both modal pairs",
       {{{"x", 2}, {"y", 1}}, {{"x", 1}, {"y", 1}}, {{"x", 1}, {"y", 2}}}, "v2"},
      {"two holders: first",
       {{{"x", 2}, {"y", 1}}, {{"x", 1}, {"y", 1}}, {{"x", 1}, {"y", 2}}, {{"x", 1}, {"y", 1}}}, "v1"},
      {"shared top count: first", {{{"x", 1}}, {{"x", 2}}, {{"x", 3}}}, "v1"},
      {"nobody holds both: first", {{{"x", 1}}, {{"x", 1}}, {{"y", 5}}}, "v1"},
      {"a shared top count on any name spoils it",
       {{{"x", 1}, {"y", 1}}, {{"x", 1}, {"y", 2}}, {{"x", 2}}}, "v1"},
      {"modal third", {{{"x", 2}}, {{"x", 3}}, {{"x", 1}}, {{"x", 1}}}, "v1"},
      {"single holder later", {{{"x", 2}}, {{"x", 1}, {"y", 1}}, {{"x", 1}}, {{"y", 1}}}, "v2"},
      {"no factors at all", {{}, {}, {}}, "v1"},
  };
  for (const Case& c : cases) {
    std::vector<Variant> variants = variants_of(c.sets);
    EXPECT_EQ(explore::base_config(variants).display_name, c.base) << c.name;
  }
}

// The expected order of precedence is a base marking first, then a display name of exactly
// "baseline", then the first variant.
TEST(ExploreBase, MarkedThenBaselineThenFirst) {
  std::vector<Variant> variants = variants_of({{{"x", 1}}, {{"x", 2}}, {{"x", 3}}, {{"x", 4}}});
  // Capitalised "Baseline" is expected not to count, so v1 remains the base.
  variants[1].display_name = "Baseline";
  EXPECT_EQ(explore::base_config(variants).display_name, "v1");
  variants[2].display_name = "baseline";
  EXPECT_EQ(explore::base_config(variants).display_name, "baseline");
  // Two variants are marked; the earlier one in discovery order, variants[1], is expected to win
  // over the "baseline" name, and its label and factors are carried over with the integer 2
  // rendered as "2".
  variants[3].is_base = true;
  variants[3].label = "base";
  variants[1].is_base = true;
  variants[1].label = "base";
  explore::BaseRef base = explore::base_config(variants);
  EXPECT_EQ(base.display_name, "Baseline");
  EXPECT_EQ(base.label, "base");
  ASSERT_EQ(base.factors.size(), 1u);
  EXPECT_EQ(base.factors[0].value, "2");

  // Both marked configurations take the first badges, in discovery order.
  std::vector<const Variant*> order = explore::badge_order(variants, base.label);
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], &variants[1]);
  EXPECT_EQ(order[1], &variants[3]);
  EXPECT_EQ(order[2], &variants[0]);
  EXPECT_EQ(order[3], &variants[2]);

  // With no variants the base has no label and the badge order is empty.
  EXPECT_FALSE(explore::base_config({}).label);
  EXPECT_TRUE(explore::badge_order({}, std::nullopt).empty());
}

// Ten executed samples, no plan and zero outcome counts clear every decline rule, so the ranking
// cases vary only the rate, the median and the average.
Variant eligible(double pass_rate, std::optional<double> p50 = std::nullopt,
                 std::optional<std::uint64_t> average = std::nullopt, const char* label = "") {
  Variant v;
  v.label = label;
  v.pass_rate = pass_rate;
  v.p50 = p50;
  v.average_ms = average;
  v.samples_executed = 10;
  return v;
}

// Reasons are expected in a fixed order: nothing evaluated, then fewer than three samples, then
// under half of the plan, then under half of the outcomes judged. Exactly half passes both halving
// rules (5 of 10 samples, 4 of 8 outcomes), and a plan of 0 imposes none.
TEST(ExploreEligibility, FirstReasonApplies) {
  struct Case {
    const char* name;
    bool nothing;
    std::uint32_t executed;
    std::optional<std::uint32_t> planned;
    std::uint64_t total;
    std::uint64_t judged;
    std::optional<std::string> reason;
  };
  const std::string nothing = "no sample was evaluated — the service returned nothing that could be judged";
  const std::string few = "fewer than three samples ran";
  const std::string half = "fewer than half the planned samples ran";
  const std::string unjudged =
      "most of its postcondition outcomes were never judged — too little of the evidence exists to compare";
  // "Two of many planned" shows the three-sample rule outranking the half-plan rule. The two
  // saturated cases require the comparisons not to overflow: half of the largest total rounds down
  // to 2^63 − 1, and twice that is still one short of the total, so "under half judged" applies.
  const std::vector<Case> cases = {
      {"nothing evaluated however many ran", true, 100, std::nullopt, 10, 0, nothing},
      {"two samples", false, 2, std::nullopt, 0, 0, few},
      {"three samples", false, 3, std::nullopt, 0, 0, std::nullopt},
      {"none planned", false, 3, 0u, 0, 0, std::nullopt},
      {"4 of 10", false, 4, 10u, 0, 0, half},
      {"5 of 10", false, 5, 10u, 0, 0, std::nullopt},
      {"two of many planned", false, 2, 100u, 0, 0, few},
      {"largest counts do not wrap", false, std::numeric_limits<std::uint32_t>::max(),
       std::numeric_limits<std::uint32_t>::max(), 0, 0, std::nullopt},
      {"under half judged", false, 10, std::nullopt, 9, 4, unjudged},
      {"half judged", false, 10, std::nullopt, 8, 4, std::nullopt},
      {"saturated total", false, 10, std::nullopt, std::numeric_limits<std::uint64_t>::max(),
       std::numeric_limits<std::uint64_t>::max() / 2, unjudged},
  };
  for (const Case& c : cases) {
    Variant v;
    v.nothing_evaluated = c.nothing;
    v.samples_executed = c.executed;
    v.samples_planned = c.planned;
    v.outcomes_total = c.total;
    v.outcomes_judged = c.judged;
    auto reason = explore::decline_reason(v);
    // The reason is copied into an optional string so that absent and present reasons compare
    // alike.
    EXPECT_EQ(reason ? std::optional<std::string>(*reason) : std::nullopt, c.reason) << c.name;
  }
}

// Labels are single characters, so `order` spells the ranking as one string such as "abc".
struct RankCase {
  const char* name;
  std::vector<Variant> variants;  // discovery order
  std::string order;              // labels in ranking order
  std::vector<std::uint64_t> ranks;
  std::vector<bool> tied;
};

TEST(ExploreRanking, OrderRanksAndNearTies) {
  const double kMaxDouble = std::numeric_limits<double>::max();
  const std::vector<RankCase> cases = {
      {"ties chain though ends differ by more than 5%",
       {eligible(0.9, 108.5, {}, "c"), eligible(0.9, 100, {}, "a"), eligible(0.9, 104, {}, "b")},
       "abc", {1, 1, 1}, {true, true, true}},
      {"6% apart", {eligible(0.9, 106, {}, "b"), eligible(0.9, 100, {}, "a")}, "ab", {1, 2},
       {false, false}},
      {"higher rate first whatever the latency",
       {eligible(0.5, 1, {}, "b"), eligible(0.9, 1000, {}, "a")}, "ab", {1, 2}, {false, false}},
      {"exactly 5% of the larger apart", {eligible(0.9, 100, {}, "b"), eligible(0.9, 95, {}, "a")}, "ab", {1, 2},
       {false, false}},
      {"rates one bit apart are never near",
       {eligible(0.9, 100, {}, "b"), eligible(std::nextafter(0.9, 1.0), 100, {}, "a")}, "ab", {1, 2},
       {false, false}},
      {"both medians zero", {eligible(0.9, 0, {}, "a"), eligible(0.9, 0, {}, "b")}, "ab", {1, 2},
       {false, false}},
      {"one median absent", {eligible(0.9, {}, {}, "b"), eligible(0.9, 100, {}, "a")}, "ab", {1, 2},
       {false, false}},
      {"zero and negative zero differ",
       {eligible(-0.0, 100, {}, "b"), eligible(0.0, 101, {}, "a")}, "ab", {1, 2}, {false, false}},
      {"NaN rate above every number",
       {eligible(1.0, 100, {}, "b"), eligible(kNaN, 100, {}, "a")}, "ab", {1, 2}, {false, false}},
      {"absent median ties the largest double, then average decides",
       {eligible(0.9, {}, 20, "b"), eligible(0.9, kMaxDouble, 10, "a")}, "ab", {1, 2}, {false, false}},
      {"infinite median follows absent",
       {eligible(0.9, kInf, {}, "c"), eligible(0.9, {}, {}, "b"), eligible(0.9, 5, {}, "a")}, "abc",
       {1, 2, 3}, {false, false, false}},
      {"absent average last, then discovery order",
       {eligible(0.9, {}, {}, "c"), eligible(0.9, {}, 5, "a"), eligible(0.9, {}, {}, "d"),
        eligible(0.9, {}, 4, "0")},
       "0acd", {1, 2, 3, 4}, {false, false, false, false}},
      {"NaN median is never near",
       {eligible(0.9, 100, {}, "a"), eligible(0.9, kNaN, {}, "b")}, "ab", {1, 2}, {false, false}},
      {"tie then gap keeps competition ranks",
       {eligible(0.9, 100, {}, "a"), eligible(0.9, 101, {}, "b"), eligible(0.8, 100, {}, "c")}, "abc",
       {1, 1, 3}, {true, true, false}},
  };
  for (const RankCase& c : cases) {
    explore::Leaderboard board = explore::leaderboard_order(c.variants);
    // Every case passes the decline rules through `eligible`, so nothing is declined.
    EXPECT_TRUE(board.declined.empty()) << c.name;
    std::string order;
    std::vector<std::uint64_t> ranks;
    std::vector<bool> tied;
    for (const auto& item : board.ranked) {
      order += item.item.label;
      ranks.push_back(item.rank);
      tied.push_back(item.tied);
    }
    EXPECT_EQ(order, c.order) << c.name;
    EXPECT_EQ(ranks, c.ranks) << c.name;
    EXPECT_EQ(tied, c.tied) << c.name;
  }
}

// Declined variants are listed in discovery order with their reasons. Ranked and declined entries
// are checked by address, so the board refers into `variants` rather than holding copies.
TEST(ExploreRanking, DeclinedKeepDiscoveryOrder) {
  std::vector<Variant> variants = {eligible(0.9), eligible(0.2), eligible(0.5)};
  variants[0].samples_executed = 1;
  variants[2].nothing_evaluated = true;
  explore::Leaderboard board = explore::leaderboard_order(variants);
  ASSERT_EQ(board.ranked.size(), 1u);
  EXPECT_EQ(&board.ranked[0].item, &variants[1]);
  ASSERT_EQ(board.declined.size(), 2u);
  EXPECT_EQ(board.declined[0].variant, &variants[0]);
  EXPECT_EQ(board.declined[0].reason, "fewer than three samples ran");
  EXPECT_EQ(board.declined[1].variant, &variants[2]);

  // With no samples run anywhere, every variant is declined and the ranked list is empty.
  for (Variant& v : variants) v.samples_executed = 0;
  EXPECT_TRUE(explore::leaderboard_order(variants).ranked.empty());
}

// Expected overrides: factors that changed or were added come first, in the variant's order (b
// changed, d added), then base factors the variant lacks, with no value (c unset). Factors equal
// to the base are left out, so matching factors give none at all.
TEST(ExploreOverrides, ChangedThenUnset) {
  explore::BaseRef base{{{"a", "1"}, {"b", "2"}, {"c", "3"}}, "base", "b"};
  Variant v;
  v.factors = {{"a", "1"}, {"b", "20"}, {"d", "4"}};
  std::vector<html::Override> got = explore::overrides(v, base);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "b");
  EXPECT_EQ(got[0].value, "20");
  EXPECT_EQ(got[1].name, "d");
  EXPECT_EQ(got[1].value, "4");
  EXPECT_EQ(got[2].name, "c");
  EXPECT_FALSE(got[2].value);
  v.factors = base.factors;
  EXPECT_TRUE(explore::overrides(v, base).empty());
}

// Milliseconds are shown as seconds to one decimal: 1249 gives 1.2, 1250 gives 1.3, 49 gives 0.0,
// 9950 gives 10.0. The largest uint64 keeps every digit, 18446744073709551.6, which a trip through
// double could not. One sample is singular, zero is plural, and no average gives an empty string.
TEST(ExplorePieces, TimingNote) {
  struct Case {
    std::optional<std::uint64_t> average;
    std::uint32_t executed;
    std::string note;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 4, ""},
      {1249, 4, "each of its 4 samples ran 1.2 s on average before failing"},
      {1250, 1, "each of its 1 sample ran 1.3 s on average before failing"},
      {49, 0, "each of its 0 samples ran 0.0 s on average before failing"},
      {9950, 2, "each of its 2 samples ran 10.0 s on average before failing"},
      {std::numeric_limits<std::uint64_t>::max(), 2,
       "each of its 2 samples ran 18446744073709551.6 s on average before failing"},
  };
  for (const Case& c : cases) {
    Variant v;
    v.average_ms = c.average;
    v.samples_executed = c.executed;
    const std::string want =
        c.note.empty() ? "" : "<div class=\"declined-timing\">" + c.note + "</div>";
    EXPECT_EQ(explore::timing_note(v), want);
  }
}

// With a plan the text reads "executed of planned"; without one it is the bare count, and nothing
// evaluated appends the marker span.
TEST(ExplorePieces, SamplesTextAndLatencyScale) {
  Variant v;
  v.samples_executed = 2;
  v.samples_planned = 10;
  EXPECT_EQ(explore::samples_text(v), "2 of 10");
  v.samples_planned.reset();
  v.nothing_evaluated = true;
  EXPECT_EQ(explore::samples_text(v), "2<span class=\"never-evaluated\">none evaluated</span>");

  // The scale is the largest of all three percentiles over every variant: NaN is ignored, the p95
  // of 250 beats the p50 of 100, and with nothing stated it is 0.0.
  std::vector<Variant> variants(3);
  EXPECT_EQ(explore::latency_scale(variants), 0.0);
  variants[0].p50 = 100;
  variants[1].p99 = kNaN;
  variants[1].p95 = 250;
  variants[2].p50 = -5;
  EXPECT_EQ(explore::latency_scale(variants), 250.0);
}

// Numeric keys become "input N", followed by an escaped excerpt when one is stated. The input
// presentations are preferred over the failure excerpt for index 3, and the first of its two texts
// wins. Excerpts stop at the line break and are cut to 140 characters plus an ellipsis. Unknown
// indices and non-numeric keys appear bare, and the keys keep their given order. The column
// overload and the StatedExcerpts overload must agree.
TEST(ExplorePieces, MissingEvidenceLinksAgreeWithAndWithoutIndex) {
  std::vector<artefact::InputPresentation> inputs = {{3, "three <b>"}, {3, "later three"}};
  std::vector<artefact::FailureDistributionEntry> entries(3);
  entries[0].input_index = 3;
  entries[0].input_excerpt = "from a failure";
  entries[1].input_index = 8;  // stated without a text: nothing shown
  entries[2].input_index = 9;
  entries[2].input_excerpt = std::string(150, 'x') + "\nmore";
  std::vector<postconditions::Column> columns(2);
  columns[0].distribution = entries;
  columns[1].inputs = inputs;
  const std::vector<std::string> keys = {"9", "3", "8", "12", "key"};
  const std::vector<std::string> want = {
      "input 9 <span class=\"muted\">" + std::string(140, 'x') + "…</span>",
      "input 3 <span class=\"muted\">three &lt;b&gt;</span>", "input 8", "input 12", "key"};
  EXPECT_EQ(explore::missing_evidence_inputs(columns, keys), want);
  const postconditions::StatedExcerpts index(columns);
  EXPECT_EQ(explore::missing_evidence_inputs(index, keys), want);
}

// ---- page, end to end ----

struct Doc {
  // The defaults give 10 executed samples with 5 successes and 5 failures, which is why pass-rate
  // cells on these pages end in " (5/10)".
  std::string service = "svc";
  std::string head;  // top-level lines before execution
  std::uint32_t executed = 10;
  std::optional<std::uint32_t> planned;
  std::string observed = "0.5";
  std::uint32_t successes = 5;
  std::uint32_t failures = 5;
  std::string statistics;  // extra lines under statistics, indented by two
  std::string tail;        // top-level lines after statistics
};

// The service id is quoted, `head` goes before the execution block, and `statistics` is appended
// directly after the failures line, so its lines must carry two spaces of indent to stay under
// statistics.
std::string yaml(const Doc& d) {
  std::string out = "schemaVersion: zintu-explore-1\nserviceContractId: \"" + d.service + "\"\n" + d.head;
  out += fmt::format("execution:\n  samplesExecuted: {}\n", d.executed);
  if (d.planned) out += fmt::format("  samplesPlanned: {}\n", *d.planned);
  out += "  terminationReason: COMPLETED\n";
  out += fmt::format("statistics:\n  observed: {}\n  successes: {}\n  failures: {}\n", d.observed,
                     d.successes, d.failures);
  return out + d.statistics + d.tail;
}

// Criteria whose one check was never evaluated on the given inputs.
std::string skipped_criteria(std::vector<int> inputs) {
  // Each row has two skipped outcomes and none judged, so a configuration built on these criteria
  // counts as nothing evaluated; the doubled braces are literal braces for fmt.
  std::string out = "  criteria:\n    c:\n      observedPassRate: 0\n      pass: 0\n      fail: 0\n"
                    "      standings:\n        rows:\n";
  for (int input : inputs)
    out += fmt::format(
        "          - {{inputIndex: {}, check: holds, optional: false, passed: 0, failed: 0, "
        "skipped: 2, observedFraction: 0}}\n",
        input);
  return out;
}

// A single passed outcome on input 0 makes the configuration judged.
std::string judged_criteria() {
  return "  criteria:\n    c:\n      observedPassRate: 1\n      pass: 1\n      fail: 0\n"
         "      standings:\n        rows:\n"
         "          - {inputIndex: 0, check: holds, optional: false, passed: 1, failed: 0, "
         "skipped: 0, observedFraction: 1}\n";
}

// A single failure entry of kind delivery, which the warnings and evidence notes count as samples
// that never answered.
std::string delivery(std::uint32_t count) {
  return fmt::format(
      "  failureDistribution:\n    - {{condition: timed out, count: {}, kind: delivery}}\n", count);
}

struct Rendered {
  int status = -1;
  std::string err;
  std::string page;
};

// Files are named "<service>/NN.yaml", 1-based and zero-padded, so names sort in the order the
// docs are given. SOURCE_DATE_EPOCH is fixed at 0, the common convention for reproducible
// timestamps. The page stays empty when no output file was written, so status and stderr must be
// checked first.
Rendered render(const std::vector<Doc>& docs) {
  TempDir dir;
  for (std::size_t i = 0; i < docs.size(); ++i)
    dir.write(fmt::format("{}/{:02}.yaml", docs[i].service, i + 1), yaml(docs[i]));
  const auto out = dir.path() / "out.html";
  auto r = run_zintu({"explore", dir.path().string(), "-o", out.string()}, {{"SOURCE_DATE_EPOCH", "0"}});
  Rendered rendered{r.status, r.err, ""};
  if (std::filesystem::exists(out)) rendered.page = testing_support::read_file(out);
  return rendered;
}

// Sets only the configuration text, which becomes both the label and the display name.
Doc named(std::string label, std::string service = "svc") {
  Doc d;
  d.service = std::move(service);
  d.head = "configuration: \"" + label + "\"\n";
  return d;
}

// Counts non-overlapping matches by resuming the search just past each match.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Both macros report the fragment on failure, so a long expected snippet is visible in the test
// log.
#define EXPECT_HAS(page, fragment) EXPECT_NE((page).find(fragment), std::string::npos) << (fragment)
#define EXPECT_LACKS(page, fragment) EXPECT_EQ((page).find(fragment), std::string::npos) << (fragment)

// The tie legend must appear verbatim; the single-service and two-service pages both expect it
// exactly once, placed before the service sections.
const std::string kLegend =
    "<p class=\"legend\">≈ too close to call — equally reliable, medians within 5%. A presentational "
    "margin on the ordering, not a significance test: this report makes no claim that one "
    "configuration statistically beats another.</p>\n";

// With one service the title names it, there is no overview table or h2, and the legend sits
// directly after <main>. Both medians are 100, so a and b are a near tie, each ranked "1 ≈".
TEST(ExplorePage, OneServiceNamesTheTitleAndKeepsTheTieLegend) {
  Doc a = named("a"), b = named("b");
  a.tail = b.tail = "latency:\n  p50Ms: 100\n  sortedPassingLatenciesMs: []\n";
  Rendered r = render({a, b});
  ASSERT_EQ(r.status, 0) << r.err;
  // The stderr line starts with the configuration count; the output path follows it.
  EXPECT_TRUE(r.err.starts_with("report over 2 configurations written to ")) << r.err;
  EXPECT_HAS(r.page, "<title>Zintu Exploration: svc</title>");
  EXPECT_HAS(r.page, "<main>\n" + kLegend + "<section class=\"service\" id=\"svc\">\n<h3>Overview</h3>\n");
  EXPECT_LACKS(r.page, "<section class=\"overview\">");
  EXPECT_LACKS(r.page, "<h2>");
  EXPECT_HAS(r.page, "<td class=\"rank\">1 ≈</td>\n<td><span class=\"config-name\"><span class=\"cfg-badge\">1</span>a</span></td>\n");
  EXPECT_HAS(r.page, "<td class=\"rank\">1 ≈</td>\n<td><span class=\"config-name\"><span class=\"cfg-badge\">2</span>b</span></td>\n");
}

// Service "two<" is escaped in its anchor, id and heading. Its one configuration ran 2 samples, so
// it is declined and its best-overall cell is empty, while service one's tie reads "a ≈ x&amp;y".
TEST(ExplorePage, OverviewOfTwoServices) {
  Doc a = named("a", "one"), b = named("x&y", "one"), c = named("solo", "two<");
  a.tail = b.tail = "latency:\n  p50Ms: 100\n  sortedPassingLatenciesMs: []\n";
  c.executed = 2;
  Rendered r = render({a, b, c});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_HAS(r.page, "<title>Zintu Exploration Report</title>");
  EXPECT_HAS(r.page,
             "<main>\n<section class=\"overview\">\n<h2>Overview</h2>\n<table>\n<thead>\n<tr><th>Service</th>"
             "<th>Configurations</th><th>Best overall</th></tr>\n</thead>\n<tbody>\n"
             "<tr><td><a href=\"#one\">one</a></td><td class=\"num\">2</td><td>a ≈ x&amp;y</td></tr>\n"
             "<tr><td><a href=\"#two&lt;\">two&lt;</a></td><td class=\"num\">1</td><td></td></tr>\n"
             "</tbody>\n</table>\n</section>\n" + kLegend +
             "<section class=\"service\" id=\"one\">\n<h2>one</h2>\n");
  EXPECT_HAS(r.page, "<section class=\"service\" id=\"two&lt;\">\n<h2>two&lt;</h2>\n<h3>Overview</h3>\n");
  EXPECT_HAS(r.page, "<span class=\"cfg-badge\">2</span>x&amp;y</span>");
  // The raw "x&y" must not appear anywhere, so every place the label is written escapes it.
  EXPECT_LACKS(r.page, "x&y");
  // The all-declined service: divider and declined row only.
  EXPECT_HAS(r.page,
             "<tbody>\n<tr class=\"declined-divider\"><td colspan=\"8\"><b>Not ranked</b> — a "
             "configuration is ranked only when it ran at least three samples and at least half of "
             "those planned for it. Below that the evidence is too thin, or too unequal, for the "
             "comparison to be fair; the observations are still shown, and the pass rate still counts "
             "every sample that ran.</td></tr>\n<tr class=\"declined\">\n<td class=\"rank\">—</td>\n"
             "<td><span class=\"config-name\"><span class=\"cfg-badge\">1</span>solo</span>"
             "<div class=\"declined-reason\">fewer than three samples ran</div></td>\n");
  // The all-declined service shows its divider row once.
  EXPECT_EQ(occurrences(r.page, "declined-divider\"><td"), 1u);
}

TEST(ExplorePage, NoServices) {
  // main never writes a page without records; the page itself still reads sensibly.
  std::string page;
  // append_report is called directly with no services, because the binary writes no page without
  // records.
  explore::append_report(Into(page), {});
  EXPECT_HAS(page, "<title>Zintu Exploration Report</title>");
  EXPECT_HAS(page,
             "<main>\n<p class=\"empty\">No explorations found. Run an explore experiment to produce "
             "configuration data, then regenerate this report.</p>\n</main>");
}

// Each configuration states 3 failures, 6 in all. The delivered wording is expected when the
// delivery counts add up to those 6 (4 + 2), and the measured wording when they fall short (4 + 1
// = 5) or are absent. One judged configuration removes the paragraph.
TEST(ExplorePage, NothingJudgedWarnings) {
  const std::string delivered =
      "<p class=\"nothing-measured\"><b>Nothing was delivered.</b> Across these 2 configurations, not "
      "one of the 6 samples received a response to judge. The rates below are a record of that, and "
      "say nothing about the service. Read the failure breakdown for what went wrong.</p>\n"
      "<h3>Overview</h3>\n";
  const std::string measured =
      "<p class=\"nothing-measured\"><b>Nothing was measured.</b> Every one of these 2 configurations "
      "ran its samples and judged none of them: no reply reached a postcondition, so the rates below "
      "describe delivery, not quality. Read the failure breakdown before anything else on this "
      "page.</p>\n<h3>Overview</h3>\n";
  struct Case {
    const char* name;
    std::uint32_t first_delivery;
    std::uint32_t second_delivery;
    bool second_judged;
    std::string want;  // empty: no paragraph
  };
  // Each configuration states 3 failures.
  const std::vector<Case> cases = {
      {"every failure undelivered", 4, 2, false, delivered},
      {"one short", 4, 1, false, measured},
      {"no delivery entries", 0, 0, false, measured},
      {"one configuration judged", 4, 2, true, ""},
  };
  for (const Case& c : cases) {
    Doc a = named("a"), b = named("b");
    a.failures = 3;
    b.failures = 3;
    a.statistics = (c.first_delivery ? delivery(c.first_delivery) : "") + skipped_criteria({0});
    b.statistics = (c.second_delivery ? delivery(c.second_delivery) : "") +
                   (c.second_judged ? judged_criteria() : skipped_criteria({0}));
    Rendered r = render({a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.want.empty())
      EXPECT_LACKS(r.page, "nothing-measured\"><b>") << c.name;
    else
      EXPECT_HAS(r.page, c.want) << c.name;
  }
}

// Two configurations with factors fall back to the first as base; its factor list names where it
// was stated, with the text escaped inside curly quotes.
TEST(ExplorePage, BaseLine) {
  {
    // Base by the last rule still names where it was stated.
    Doc a, b;
    a.head = "configuration: \"first <one>\"\nfactors:\n  model: m1\n  temp: 0.5\n";
    b.head = "configuration: second\nfactors:\n  model: m2\n  temp: 0.5\n";
    Rendered r = render({a, b});
    EXPECT_HAS(r.page,
               "<h3>Overview</h3>\n<details class=\"factor-list base-config\"><summary><span "
               "class=\"config-name\">base</span> configuration <span class=\"muted\">&middot; 2 "
               "factors &middot; as stated by the “first &lt;one&gt;” configuration</span></summary>"
               "<dl><dt>model</dt><dd>m1</dd><dt>temp</dt><dd>0.5</dd></dl></details>\n<table class=\"leaderboard\">");
    EXPECT_HAS(r.page, "<td class=\"differs\"><span class=\"muted\">the configuration every other is described against</span></td>");
    // The second row differs only in model, so it shows one change chip; the equal temp is
    // omitted.
    EXPECT_HAS(r.page,
               "<td class=\"differs\"><span class=\"override-count\">1 change</span> <span "
               "class=\"chip\"><span class=\"chip-key\">model</span> m2</span></td>");
  }
  {
    // Without factors there is no base line, but the heading stays.
    Rendered r = render({named("a"), named("b")});
    // Configurations with no factors get no base details, but the Overview heading stays.
    EXPECT_HAS(r.page, "<h3>Overview</h3>\n<table class=\"leaderboard\">");
    EXPECT_LACKS(r.page, "<details class=\"factor-list base-config\">");
  }
}

// Both marked configurations take badges 1 and 2 although "plain" was found first. A row whose
// display name differs from its label carries it as a title, factor titles in name order; "same"
// has none. Both marked rows read as the one every other is described against.
TEST(ExplorePage, LabelsTitlesAndBadges) {
  Doc plain;
  plain.head = "configuration: same\nconfigurationName: same\n";
  Doc marked;
  marked.head = "baseConfiguration: true\nfactors:\n  b: 2\n  a: 1\n";
  Doc marked_too;
  marked_too.head = "baseConfiguration: true\nconfiguration: other\n";
  Rendered r = render({plain, marked, marked_too});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_HAS(r.page, "<span class=\"config-name\"><span class=\"cfg-badge\">3</span>same</span>");
  EXPECT_HAS(r.page, "<span class=\"config-name\" title=\"a=1 b=2\"><span class=\"cfg-badge\">1</span>base</span>");
  EXPECT_HAS(r.page, "<span class=\"config-name\" title=\"other\"><span class=\"cfg-badge\">2</span>base</span>");
  EXPECT_EQ(occurrences(r.page, "the configuration every other is described against"), 2u);
  // The first of the two marked configurations is the base.
  EXPECT_HAS(r.page, "as stated by the “a=1 b=2” configuration");
}

// The base is found second but holds badge 1, so every section checked below lists it first.
TEST(ExplorePage, BadgeOrderNumbersEverySection) {
  // The base is found second, so badge order and discovery order differ.
  Doc other = named("other");
  other.statistics = "  failureDistribution:\n    - {condition: other broke, count: 1}\n" +
                     skipped_criteria({7});
  other.tail = "latency:\n  p50Ms: 20\n  sortedPassingLatenciesMs: [20]\n";
  Doc base;
  base.head = "baseConfiguration: true\n";
  base.statistics = "  failureDistribution:\n    - {condition: base broke, count: 1}\n" +
                    judged_criteria();
  base.tail = "latency:\n  p50Ms: 10\n  sortedPassingLatenciesMs: [10]\n";
  Rendered r = render({other, base});
  ASSERT_EQ(r.status, 0) << r.err;
  // Asserts that both fragments occur and that the first one comes earlier in the page.
  auto before = [&](const std::string& first, const std::string& second) {
    const auto a = r.page.find(first), b = r.page.find(second);
    EXPECT_NE(a, std::string::npos) << first;
    EXPECT_NE(b, std::string::npos) << second;
    EXPECT_LT(a, b) << first << " before " << second;
  };
  // Panels, failure breakdown and latency rows put the base first.
  before("title=\"base\"><span class=\"cfg-badge\">1</span><span class=\"cfg-name\">base</span>",
         "title=\"other\"><span class=\"cfg-badge\">2</span><span class=\"cfg-name\">other</span>");
  before("<tr><td>base</td><td>base broke</td>", "<tr><td>other</td><td>other broke</td>");
  before("<span class=\"cfg-badge\">1</span>base</span><span class=\"lat-cell\">",
         "<span class=\"cfg-badge\">2</span>other</span><span class=\"lat-cell\">");
  // The evidence note reads the column of the row's own badge, not its discovery position.
  EXPECT_HAS(r.page,
             "<span class=\"cfg-badge\">2</span>other</span><div class=\"declined-reason\">");
  // Only "other", with input 7 skipped, gets an evidence note; the judged base gets none.
  EXPECT_HAS(r.page, " (5/10)<div class=\"evidence\">no result — input 7</div></td>\n");
  EXPECT_EQ(occurrences(r.page, "<div class=\"evidence\">"), 1u);
}

// The pass-rate cell shows the rate to three decimals and successes over successes plus failures.
// 0.8125 becomes 81.2% and 0.812 (13/16); the unclamped 1.2 still shows as 1.200, but the bar
// width stops at 100.0%.
TEST(ExplorePage, PassRateCell) {
  Doc a = named("a"), b = named("b");
  a.observed = "0.8125";
  a.successes = 13;
  a.failures = 3;
  b.observed = "1.2";
  b.successes = 1;
  b.failures = 0;
  Rendered r = render({a, b});
  EXPECT_HAS(r.page,
             "<td class=\"passrate\"><span class=\"bar-track\"><span class=\"bar-fill pass\" "
             "style=\"width:81.2%\"></span></span> 0.812 (13/16)</td>\n");
  EXPECT_HAS(r.page,
             "<td class=\"passrate\"><span class=\"bar-track\"><span class=\"bar-fill pass\" "
             "style=\"width:100.0%\"></span></span> 1.200 (1/1)</td>\n");
}

// Case a, judged with a delivery count of 2, reads "2 samples never answered". Case b's five
// skipped inputs collapse to a count. Case c lists its two inputs in ascending order, 5 before 7,
// with the stated excerpt for 5 escaped.
TEST(ExplorePage, EvidenceNotes) {
  Doc a = named("a"), b = named("b"), c = named("c");
  a.statistics = delivery(2) + judged_criteria();
  b.statistics = skipped_criteria({4, 1, 3, 2, 10});
  c.statistics = delivery(1) + skipped_criteria({7, 5});
  c.tail = "inputs:\n  - {inputIndex: 5, inputExcerpt: \"five & more\"}\n";
  Rendered r = render({a, b, c});
  EXPECT_HAS(r.page, " (5/10)<div class=\"evidence\">2 samples never answered</div></td>\n");
  EXPECT_HAS(r.page, " (5/10)<div class=\"evidence\">no result — 5 inputs</div></td>\n");
  EXPECT_HAS(r.page,
             " (5/10)<div class=\"evidence\">1 sample never answered — input 5 <span class=\"muted\">"
             "five &amp; more</span>, input 7</div></td>\n");
}

// Case a ran 4 of 10 samples, so its reason is the half-plan one, with the timing note nested
// inside it; its unstated latency shows "-". Case b's nothing-evaluated reason outranks its
// 2-sample shortfall, and its title keeps the apostrophe unescaped.
TEST(ExplorePage, DeclinedTimingSamplesAndTermination) {
  Doc a = named("a");
  a.executed = 4;
  a.planned = 10;
  a.tail = "cost:\n  avgTimePerSampleMs: 1249\n  avgTokensPerSample: 30\n";
  Doc b;
  b.executed = 2;
  b.planned = 10;
  b.statistics = skipped_criteria({0});
  b.head = "configurationName: b\nconfiguration: \"b's\"\n";
  Rendered r = render({a, b});
  EXPECT_HAS(r.page,
             "<tr class=\"declined\">\n<td class=\"rank\">—</td>\n<td><span class=\"config-name\"><span "
             "class=\"cfg-badge\">1</span>a</span><div class=\"declined-reason\">fewer than half the "
             "planned samples ran<div class=\"declined-timing\">each of its 4 samples ran 1.2 s on "
             "average before failing</div></div></td>\n");
  EXPECT_HAS(r.page,
             "<td class=\"latency muted\">-</td>\n<td class=\"cost\">1249ms · 30 tok</td>\n"
             "<td class=\"num\">4 of 10</td>\n<td><span class=\"badge ok\">COMPLETED</span></td>\n</tr>\n");
  EXPECT_HAS(r.page,
             "<td><span class=\"config-name\" title=\"b's\"><span class=\"cfg-badge\">2</span>b</span>"
             "<div class=\"declined-reason\">no sample was evaluated — the service returned nothing "
             "that could be judged</div></td>\n");
  EXPECT_HAS(r.page,
             "<td class=\"cost\">-</td>\n<td class=\"num\">2 of 10<span class=\"never-evaluated\">none "
             "evaluated</span></td>\n");
}

// Without medians the two are not near, so they rank 1 and 2 plainly and no divider or declined
// row appears.
TEST(ExplorePage, RankedOnlyHasNoDivider) {
  Rendered r = render({named("a"), named("b")});
  EXPECT_LACKS(r.page, "<tr class=\"declined");
  EXPECT_HAS(r.page, "</th></tr>\n</thead>\n<tbody>\n<tr>\n<td class=\"rank\">1</td>\n");
  EXPECT_HAS(r.page, "<td class=\"rank\">2</td>\n");
  EXPECT_HAS(r.page, "<td><span class=\"badge ok\">COMPLETED</span></td>\n</tr>\n</tbody>\n</table>\n");
}

// The scale is b's p99 of 400 and the NaN p95 is ignored, so 100 ms is 25% and 200 ms is 50%;
// latency widths carry no decimal, unlike pass-rate widths.
TEST(ExplorePage, LatencyScaleTakesEveryPercentile) {
  Doc a = named("a"), b = named("b");
  a.tail = "latency:\n  p50Ms: 100\n  sortedPassingLatenciesMs: []\n";
  b.tail = "latency:\n  p50Ms: 200\n  p99Ms: 400\n  p95Ms: .nan\n  sortedPassingLatenciesMs: []\n";
  Rendered r = render({a, b});
  EXPECT_HAS(r.page,
             "<td class=\"latency\"><span class=\"bar-track narrow\"><span class=\"bar-fill muted\" "
             "style=\"width:25%\"></span></span> 100ms</td>\n");
  EXPECT_HAS(r.page, "style=\"width:50%\"></span></span> 200ms</td>\n");
}

// The length of 1464 and the 20 " }" closings pin the stylesheet exactly; its rules are
// concatenated with no separator, and the page embeds it immediately before </style>.
TEST(ExplorePage, ExtraStyleRules) {
  const std::string_view css = explore::extra_style();
  EXPECT_EQ(css.size(), 1464u);
  EXPECT_EQ(occurrences(std::string(css), " }"), 20u);
  EXPECT_TRUE(css.starts_with(".config-name { font-weight: 600; }tr.declined { opacity: 0.82; }"));
  EXPECT_TRUE(css.ends_with("details.chip-details > summary::-webkit-details-marker { display: none; }"));
  Rendered r = render({named("a")});
  EXPECT_HAS(r.page, std::string(css) + "</style>");
}

// The bundled example has 7 configurations, and stderr must hold exactly the one summary line.
TEST(ExplorePage, BundledExampleRendersWhole) {
  TempDir dir;
  const auto out = dir.path() / "out.html";
  auto r = run_zintu({"explore", (testing_support::source_dir() / "examples/explore").string(), "-o",
                      out.string()},
                     {{"SOURCE_DATE_EPOCH", "0"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "report over 7 configurations written to " + out.string() + "\n");
  const std::string page = testing_support::read_file(out);
  EXPECT_HAS(page, "<title>Zintu Exploration Report</title>");
  EXPECT_HAS(page, "<table class=\"leaderboard\">");
}

}  // namespace
