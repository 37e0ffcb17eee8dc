// The optimization report: run order, ranking with near ties, notices, and the page.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "optimize/model.h"
#include "optimize/page.h"
#include "optimize/trajectory.h"
#include "support.h"

using testing_support::Into;

namespace {

using optimize::IterationRow;
using optimize::Objective;
using optimize::OptimizeRun;
using testing_support::run_zintu;
using testing_support::TempDir;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const std::map<std::string, std::string> kFixedTime = {{"SOURCE_DATE_EPOCH", "0"}};

IterationRow row(std::uint32_t number, double score, std::optional<double> p50 = std::nullopt,
                 std::optional<std::uint64_t> average_ms = std::nullopt) {
  IterationRow r;
  r.number = number;
  r.score = score;
  r.p50 = p50;
  r.average_ms = average_ms;
  return r;
}

OptimizeRun run_of(Objective objective, std::vector<IterationRow> rows, std::uint32_t best = 0) {
  OptimizeRun run;
  run.service_contract_id = "svc";
  run.objective = objective;
  run.iterations = std::move(rows);
  run.best_iteration = best;
  return run;
}

struct RankedView {
  std::uint32_t number;
  std::uint64_t rank;
  bool tied;
  friend bool operator==(const RankedView&, const RankedView&) = default;
};

void PrintTo(const RankedView& v, std::ostream* os) {
  *os << "#" << v.number << " rank " << v.rank << (v.tied ? " tied" : "");
}

std::vector<RankedView> ranking_of(const OptimizeRun& run) {
  std::vector<RankedView> out;
  for (const auto& entry : optimize::ranked(run)) out.push_back({entry.item.number, entry.rank, entry.tied});
  return out;
}

// ---- Runs, labels and notices ----

TEST(OptimizeModel, RunsSortByServiceThenExperimentAbsentFirst) {
  auto make = [](std::string service, std::optional<std::string> experiment, std::uint32_t tag) {
    OptimizeRun run;
    run.service_contract_id = std::move(service);
    run.experiment_id = std::move(experiment);
    run.best_iteration = tag;  // tells discovery order apart
    return run;
  };
  // Expected order 3, 5, 2, 6, 1, 4 traced: service "a" before "ab" before "b"; within "b" the
  // absent experiment (2) precedes the empty one (6), which precedes "x" (1, 4). Absent and empty
  // are therefore distinct keys.
  std::vector<OptimizeRun> runs = {make("b", "x", 1), make("b", std::nullopt, 2), make("a", "z", 3),
                                   make("b", "x", 4),  make("ab", std::nullopt, 5), make("b", "", 6)};
  // Only the order of runs changes; the test reads each run's tag back to see where it landed.
  optimize::sort_runs(runs);
  std::vector<std::uint32_t> order;
  for (const auto& run : runs) order.push_back(run.best_iteration);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{3, 5, 2, 6, 1, 4}));
}

// Without an experiment the label is the service id alone; with one it is service, space, em dash,
// space, experiment.
TEST(OptimizeModel, LabelAddsTheExperimentAfterAnEmDash) {
  OptimizeRun run;
  run.service_contract_id = "svc";
  EXPECT_EQ(optimize::run_label(run), "svc");
  run.experiment_id = "exp";
  EXPECT_EQ(optimize::run_label(run), "svc \u2014 exp");
}

// The cases fix the rule: MAXIMIZE with no scorer or exactly "observed-pass-rate" yields no
// notice, and MINIMIZE is always hidden whatever the scorer. Any other scorer is quoted with its
// quote, backslash, newline and tab escaped. The comparison is case-sensitive, so
// "Observed-Pass-Rate" is still hidden.
TEST(OptimizeModel, HiddenScoreNotices) {
  struct Case {
    Objective objective;
    std::optional<std::string> scorer;
    std::optional<std::string> notice;
  };
  const Case cases[] = {
      {Objective::MAXIMIZE, std::nullopt, std::nullopt},
      {Objective::MAXIMIZE, "observed-pass-rate", std::nullopt},
      {Objective::MINIMIZE, "observed-pass-rate",
       "scores hidden for svc \u2014 e: objective is MINIMIZE \u2014 the pass rate cannot stand in for the score"},
      {Objective::MINIMIZE, std::nullopt,
       "scores hidden for svc \u2014 e: objective is MINIMIZE \u2014 the pass rate cannot stand in for the score"},
      {Objective::MAXIMIZE, "latency",
       "scores hidden for svc \u2014 e: stated scorer is \"latency\", not observed-pass-rate"},
      {Objective::MAXIMIZE, "my \"best\"\\scorer\n\t",
       "scores hidden for svc \u2014 e: stated scorer is \"my \\\"best\\\"\\\\scorer\\n\\t\", not observed-pass-rate"},
      {Objective::MAXIMIZE, "Observed-Pass-Rate",
       "scores hidden for svc \u2014 e: stated scorer is \"Observed-Pass-Rate\", not observed-pass-rate"},
  };
  // Each case sets experiment "e" on a run of service "svc", so the notice names the run as "svc —
  // e".
  for (const auto& c : cases) {
    OptimizeRun run = run_of(c.objective, {});
    run.experiment_id = "e";
    run.scorer = c.scorer;
    // The scorer text is streamed on failure so a wrong case is easy to spot, with "(none)" for an
    // absent scorer.
    EXPECT_EQ(optimize::hidden_score_notice(run), c.notice) << c.scorer.value_or("(none)");
  }
}

// ---- Ranking ----

TEST(OptimizeModel, RankingFollowsTheObjectiveAndItsTieBreaks) {
  // Each case gives the objective and rows in stated order, and the ranking expected from
  // optimize::ranked.
  struct Case {
    const char* name;
    Objective objective;
    std::vector<IterationRow> rows;
    std::vector<RankedView> expected;
  };
  // Near ties chain: in the third case 0.97 is within 5% of 1.0 and 0.93 within 5% of 0.97 (but
  // not of 1.0), so all three share rank 1. Among equal scores a stated p50 sorts first (lower
  // first, absent last), then average_ms the same way, then stated order. NaN sorts above infinity
  // when maximizing and last when minimizing. Positive zero outranks negative zero with no tie.
  const std::vector<Case> cases = {
      {"maximize: highest first", Objective::MAXIMIZE, {row(1, 0.2), row(2, 0.8), row(3, 0.5)},
       {{2, 1, false}, {3, 2, false}, {1, 3, false}}},
      {"minimize: lowest first", Objective::MINIMIZE, {row(1, 0.2), row(2, 0.8), row(3, 0.5)},
       {{1, 1, false}, {3, 2, false}, {2, 3, false}}},
      {"ties chain along the ranking", Objective::MAXIMIZE, {row(1, 0.93), row(2, 1.0), row(3, 0.97)},
       {{2, 1, true}, {3, 1, true}, {1, 1, true}}},
      {"zero and negative zero are no tie", Objective::MAXIMIZE, {row(1, -0.0), row(2, 0.0)},
       {{2, 1, false}, {1, 2, false}}},
      {"equal zeros tie", Objective::MAXIMIZE, {row(1, 0.0), row(2, 0.0)}, {{1, 1, true}, {2, 1, true}}},
      {"outside 5% is a new rank", Objective::MAXIMIZE, {row(1, 1.0), row(2, 0.9), row(3, 0.9)},
       {{1, 1, false}, {2, 2, true}, {3, 2, true}}},
      {"equal scores: stated p50 first, absent last", Objective::MAXIMIZE,
       {row(1, 0.5), row(2, 0.5, 300.0), row(3, 0.5, 100.0)}, {{3, 1, true}, {2, 1, true}, {1, 1, true}}},
      {"then average time, absent last, then stated order", Objective::MAXIMIZE,
       {row(1, 0.5, 10.0), row(2, 0.5, 10.0, 50), row(3, 0.5, 10.0, 20), row(4, 0.5, 10.0)},
       {{3, 1, true}, {2, 1, true}, {1, 1, true}, {4, 1, true}}},
      {"a NaN score ranks above every number when maximizing", Objective::MAXIMIZE,
       {row(1, kInf), row(2, kNaN), row(3, 1.0)}, {{2, 1, false}, {1, 2, false}, {3, 3, false}}},
      {"a NaN score ranks last when minimizing", Objective::MINIMIZE, {row(1, kNaN), row(2, -kInf), row(3, 1.0)},
       {{2, 1, false}, {3, 2, false}, {1, 3, false}}},
      {"repeated numbers are all kept", Objective::MAXIMIZE, {row(4, 0.1), row(4, 0.9)},
       {{4, 1, false}, {4, 2, false}}},
      {"no iterations", Objective::MAXIMIZE, {}, {}},
  };
  // SCOPED_TRACE attaches the case name to any failure inside this iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ranking_of(run_of(c.objective, c.rows)), c.expected);
  }
}

// Pairs are previous then current in ranking order. 1.0 against 0.96 ties and against 0.94 does
// not; the boundary 0.95 also counts as no tie.
TEST(OptimizeModel, NearTie) {
  struct Case {
    double previous;
    double current;
    bool tie;
  };
  // Signs and specials matter: 0.0 and -0.0 differ, a tiny nonzero value never ties zero, NaN ties
  // only NaN, and infinity ties only infinity, not 1e308.
  const Case cases[] = {
      {1.0, 0.96, true},    {1.0, 0.94, false},  {1.0, 0.95, false}, {-1.0, -0.97, true},
      {0.0, -0.0, false},   {0.0, 0.0, true},    {kNaN, kNaN, true}, {kNaN, 1.0, false},
      {kInf, kInf, true},   {kInf, 1e308, false}, {1e-300, 0.0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(optimize::is_near_tie(row(1, c.previous), row(2, c.current)), c.tie)
        << c.previous << " then " << c.current;
  }
}

// Traced: 0.91, 0.9, 0.9 and 0.89 chain within 5% into first rank while 0.5 does not. The cell
// lists the others in ranking order, skipping every row numbered like the stated best #3.
TEST(OptimizeModel, BestCellNamesTheOtherFirstRankedIterations) {
  // Stated best #3 shares first rank with #5 and #7; a second #3 is left out too.
  OptimizeRun run = run_of(Objective::MAXIMIZE,
                           {row(3, 0.9), row(5, 0.91), row(3, 0.9), row(7, 0.89), row(8, 0.5)}, 3);
  EXPECT_EQ(optimize::best_cell(optimize::ranked(run), run), (std::vector<std::string>{"#5", "#7"}));

  // 0.5 is far from 0.9, so the stated best shares its rank with no one and the cell is empty.
  OptimizeRun alone = run_of(Objective::MAXIMIZE, {row(3, 0.9), row(5, 0.5)}, 3);
  EXPECT_TRUE(optimize::best_cell(optimize::ranked(alone), alone).empty());

  // With no iterations the cell is empty even though a best number is stated.
  OptimizeRun empty = run_of(Objective::MAXIMIZE, {}, 3);
  EXPECT_TRUE(optimize::best_cell(optimize::ranked(empty), empty).empty());
}

// Only the number, two factors and the observed rate are set, so every optional record is absent.
TEST(OptimizeModel, IterationDefaultsWithoutOptionalRecords) {
  artefact::OptimizeIteration iteration;
  iteration.iteration = 9;
  // The factors are given out of name order and hold an integer and a string.
  iteration.factors = {{"b", std::int64_t{2}}, {"a", std::string("x")}};
  iteration.statistics.observed = 0.25;
  IterationRow r = optimize::build_iteration(iteration);
  EXPECT_EQ(r.termination_reason, "UNKNOWN");
  EXPECT_FALSE(r.p50 || r.p95 || r.p99 || r.average_ms || r.average_tokens);
  EXPECT_TRUE(r.passing_latencies.empty());
  EXPECT_TRUE(r.standings.empty());
  ASSERT_EQ(r.factors.size(), 2u);
  // Factors come out sorted by name, so "a" leads although it was stated second.
  EXPECT_EQ(r.factors[0].name, "a");
  // The integer 2 is turned into the text "2".
  EXPECT_EQ(r.factors[1].value, "2");
  // The row's pass rate is taken straight from statistics.observed.
  EXPECT_EQ(r.pass_rate, 0.25);
}

// ---- Numbers, chart and stepper ----

TEST(OptimizePage, ScoreDisplay) {
  // Each case pairs a score with the exact text score_display must produce.
  struct Case {
    double value;
    const char* text;
  };
  // Up to three significant digits with trailing zeros dropped: 0.12345 reads 0.123, 100.0 reads
  // 100, 0.9995 rounds to 1, and 0.0625 reads 0.062. A tiny negative keeps its sign as "-0".
  const Case cases[] = {
      {0.8, "0.8"},  {2.0, "2"},      {0.12345, "0.123"}, {-0.0001, "-0"}, {kNaN, "NaN"}, {kInf, "inf"},
      {-kInf, "-inf"}, {100.0, "100"}, {0.0625, "0.062"}, {0.0, "0"},      {0.9995, "1"}, {1.5, "1.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(optimize::score_display(c.value), c.text) << c.value;
}

// Builds a MAXIMIZE run from (score, pass rate) pairs, numbered 1..n unless numbers are given, and
// renders only its trajectory section. hide picks pass rates over scores.
std::string trajectory(const std::vector<std::pair<double, double>>& score_and_rate, std::uint32_t best,
                       bool hide, std::vector<std::uint32_t> numbers = {}) {
  OptimizeRun run = run_of(Objective::MAXIMIZE, {}, best);
  for (std::size_t i = 0; i < score_and_rate.size(); ++i) {
    IterationRow r = row(numbers.empty() ? static_cast<std::uint32_t>(i + 1) : numbers[i], score_and_rate[i].first);
    r.pass_rate = score_and_rate[i].second;
    run.iterations.push_back(r);
  }
  std::string page;
  optimize::append_trajectory(Into(page), run, hide);
  return page;
}

// A lone point has no range to span, so it sits at the chart's centre (160, 32). Its tip is 7
// units above it and anchored in the middle. The stated best #7 matches no row, so the dot is
// plain, yet the legend still names the stated best.
TEST(OptimizeTrajectory, OneIterationSitsInTheMiddle) {
  const std::string page = trajectory({{0.5, 0.5}}, 7, false);
  EXPECT_EQ(page,
            "<h3>Score trajectory</h3>\n<div class=\"trajectory\">\n"
            "<svg class=\"trajectory-svg\" width=\"320\" height=\"64\" viewBox=\"0 0 320 64\" role=\"img\">"
            "<g class=\"pt\"><circle class=\"trajectory-dot\" cx=\"160.0\" cy=\"32.0\" r=\"3\"/><text class=\"tip\" "
            "x=\"160.0\" y=\"25.0\" text-anchor=\"middle\">#1 \u00b7 0.5</text></g></svg>\n"
            "<p class=\"trajectory-note\">score per iteration, left\u2192right = iteration order \u00b7 "
            "<span class=\"mark-best\">\u25cf stated best</span></p>\n</div>\n");
}

// x runs from 16 to 304 in even steps of 144. y maps the lowest value 0.5 to 52 and the highest
// 0.9 to 12, so 0.7 lands at 32. The first tip anchors at start and the last at end. The stated
// best #2 gets the larger 4.5 marker with its tip 4 units above rather than 7.
TEST(OptimizeTrajectory, ThreeIterationsSpanTheChart) {
  const std::string page = trajectory({{0.5, 0}, {0.9, 0}, {0.7, 0}}, 2, false);
  EXPECT_NE(page.find("<polyline class=\"trajectory-line\" points=\"16.0,52.0 160.0,12.0 304.0,32.0\"/>"),
            std::string::npos);
  EXPECT_NE(page.find("<circle class=\"trajectory-dot\" cx=\"16.0\" cy=\"52.0\" r=\"3\"/><text class=\"tip\" "
                      "x=\"16.0\" y=\"45.0\" text-anchor=\"start\">#1 \u00b7 0.5</text>"),
            std::string::npos);
  EXPECT_NE(page.find("<circle class=\"trajectory-best\" cx=\"160.0\" cy=\"12.0\" r=\"4.5\"/><text class=\"tip\" "
                      "x=\"160.0\" y=\"8.0\" text-anchor=\"middle\">#2 \u00b7 0.9</text>"),
            std::string::npos);
  EXPECT_NE(page.find("<circle class=\"trajectory-dot\" cx=\"304.0\" cy=\"32.0\" r=\"3\"/><text class=\"tip\" "
                      "x=\"304.0\" y=\"25.0\" text-anchor=\"end\">#3 \u00b7 0.7</text>"),
            std::string::npos);
}

// With no spread between values, or only NaNs, every point stays on y = 32.
TEST(OptimizeTrajectory, EqualValuesAndNaNsStayOnTheMiddleLine) {
  EXPECT_NE(trajectory({{0.4, 0}, {0.4, 0}}, 0, false).find("points=\"16.0,32.0 304.0,32.0\""), std::string::npos);
  EXPECT_NE(trajectory({{kNaN, 0}, {kNaN, 0}}, 0, false).find("points=\"16.0,32.0 304.0,32.0\""),
            std::string::npos);
}

// With hiding on, the heading, labels and y positions come from pass rates: 0.95 goes to 12 and
// 0.5 to 52. Labels still use the given numbers #4 and #5. The score 10 must not appear anywhere
// on the page.
TEST(OptimizeTrajectory, HiddenScoresPlotPassRates) {
  const std::string page = trajectory({{10, 0.95}, {20, 0.5}}, 0, true, {4, 5});
  EXPECT_NE(page.find("<h3>Pass-rate trajectory</h3>"), std::string::npos);
  EXPECT_NE(page.find(">#4 \u00b7 0.95</text>"), std::string::npos);
  EXPECT_NE(page.find("points=\"16.0,12.0 304.0,52.0\""), std::string::npos);
  EXPECT_NE(page.find("<p class=\"trajectory-note\">pass rate per iteration,"), std::string::npos);
  EXPECT_EQ(page.find("10"), std::string::npos);
}

// Number 6 appears twice among {6, 2, 6}, and both rows carrying it get the best marker.
TEST(OptimizeTrajectory, EveryIterationWithTheBestNumberIsMarked) {
  const std::string page = trajectory({{0.1, 0}, {0.2, 0}, {0.3, 0}}, 6, false, {6, 2, 6});
  std::size_t count = 0;
  // Counts each occurrence of the best-marker class by searching on from one past the last hit.
  for (std::size_t at = page.find("trajectory-best"); at != std::string::npos; at = page.find("trajectory-best", at + 1))
    ++count;
  EXPECT_EQ(count, 2u);
}

// Parses the YAML and renders it as the stepper's stated block. On a parse failure the expectation
// fails and an empty page is returned, so an empty parse is never dereferenced.
std::string stated(const std::string& yaml_text) {
  auto parsed = yaml::YamlValue::parse(yaml_text);
  EXPECT_TRUE(parsed.has_value());
  if (!parsed) return {};
  std::string page;
  optimize::append_stated_value(Into(page), *parsed);
  return page;
}

TEST(OptimizeStepper, StatedValues) {
  // An 81-character string is expected inside a pre block instead of as plain text.
  const std::string long_text(81, 'x');
  struct Case {
    std::string yaml;
    std::string html;
  };
  const std::vector<Case> cases = {
      {"{rate: 0.5, steps: [1, 2]}", "<dl><dt>rate</dt><dd>0.5</dd><dt>steps</dt><dd><ol><li>1</li><li>2</li></ol></dd></dl>"},
      {"[2, 2.0, .inf, -.inf, .nan, -3, true, null, \"a<b\"]",
       "<ol><li>2</li><li>2.0</li><li>.inf</li><li>-.inf</li><li>.nan</li><li>-3</li><li>true</li><li>-</li>"
       "<li>a&lt;b</li></ol>"},
      {"{a: null, [1]: x, !t b: 1}", "<dl><dt>a</dt><dd>-</dd><dt>-</dt><dd>x</dd><dt>-</dt><dd>1</dd></dl>"},
      {"!custom {a: 1}", "-"},
      {"\"" + long_text + "\"", "<pre>" + long_text + "</pre>"},
  };
  for (const auto& c : cases) EXPECT_EQ(stated(c.yaml), c.html) << c.yaml;
}

// ---- Whole pages ----

struct It {
  // The defaults describe a complete iteration, so each test overrides only the fields it
  // exercises through designated initializers.
  std::uint32_t number = 1;
  std::string score = "0.5";
  std::string factors = "{}";
  // These defaults appear on the page as the pass rate "0.500 (5/10)".
  std::string statistics = "{observed: 0.5, successes: 5, failures: 5}";
  std::string execution = "{samplesExecuted: 10, terminationReason: COMPLETED}";
  std::string extra;  // latency, cost lines, already indented
};

// Writes an optimize run file: the schema line, then head, then each iteration as a block item of
// flow-style values at two and four spaces of indent. extra must carry its own indent, and tail
// adds further top-level keys such as inputs or stepper after the list. An empty list is written
// as "iterations: []".
std::string run_yaml(const std::string& head, const std::vector<It>& iterations, const std::string& tail = "") {
  std::string text = "schemaVersion: zintu-optimize-1\n" + head;
  text += iterations.empty() ? "iterations: []\n" : "iterations:\n";
  for (const It& it : iterations) {
    text += fmt::format("  - iteration: {}\n    factors: {}\n    score: {}\n    execution: {}\n    statistics: {}\n",
                        it.number, it.factors, it.score, it.execution, it.statistics);
    text += it.extra;
  }
  return text + tail;
}

// Pages take the stated convergence (best #2, score 0.9) even when the iterations say otherwise;
// the empty run still shows "(score 0.9)".
const std::string kMax =
    "serviceContractId: svc\nobjective: MAXIMIZE\n"
    "convergence: {totalIterations: 3, bestIteration: 2, bestScore: 0.9}\n";

// Runs the optimize command on the temporary directory with any extra arguments and the fixed-time
// environment, returning status, stdout and stderr.
testing_support::RunResult render(const TempDir& dir, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"optimize", dir.path().string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_zintu(args, kFixedTime);
}

TEST(OptimizeReport, ExampleRendersWithItsSections) {
  // The bundled temperature sweep on its own, so the page keeps the layout of a single run.
  const std::string run = "ticket-summary/temperature-sweep.yaml";
  TempDir dir;
  // The example keeps its relative path under the temporary directory, so it is the only run
  // found.
  dir.write(run, testing_support::read_file(testing_support::source_dir() / "examples/optimize" / run));
  auto r = run_zintu({"optimize", dir.path().string()}, kFixedTime);
  ASSERT_EQ(r.status, 0);
  // A clean run writes nothing to stderr.
  EXPECT_EQ(r.err, "");
  const std::string& page = r.out;
  // Each fragment must appear somewhere in the page; order between fragments is not checked.
  for (const char* fragment : {
           "<title>Zintu Optimization: support.ticket-summary.v2 \u2014 temperature-sweep</title>",
           "<section class=\"run\" id=\"run-0\">\n<p class=\"convergence\">Objective <strong>MAXIMIZE</strong> \u00b7 "
           "scorer: observed-pass-rate \u00b7 5 iterations \u00b7 best iteration <strong>#4</strong> (score 0.875) "
           "\u00b7 convergence: PATIENCE_EXHAUSTED \u00b7 termination: COMPLETED</p>\n<h3>Overview</h3>\n",
           "<tr class=\"best-row\">\n<td class=\"rank\">1 \u2248</td>\n",
           "<td class=\"rank\">5</td>\n<td>#1 <span class=\"base-tag\">= original</span></td>\n<td "
           "class=\"differs\"><span class=\"muted\">the starting point every later attempt departs from</span></td>\n",
           "<p class=\"legend strip-legend\">One square per postcondition, in the contract\u2019s order;",
           "<h3>Latency distribution</h3>", "<h3>Failure breakdown</h3>", "<h3>Score trajectory</h3>",
           "<h3>Stepper</h3>\n<div class=\"stated-block\">\n<dl><dt>kind</dt><dd>grid</dd>",
       }) {
    EXPECT_NE(page.find(fragment), std::string::npos) << fragment;
  }
  // A single run gets neither per-run h2 headings nor the overview table.
  EXPECT_EQ(page.find("<h2>"), std::string::npos);
  EXPECT_EQ(page.find("class=\"overview\""), std::string::npos);
}

// One iteration with default fields is enough to render the page with its stylesheet.
TEST(OptimizeReport, ExtraRulesFollowTheSharedStylesheet) {
  TempDir dir;
  dir.write("svc/run.yaml", run_yaml(kMax, {{}}));
  auto r = render(dir);
  ASSERT_EQ(r.status, 0);
  // The extra rules must appear as one unbroken string with no separators, in this order.
  EXPECT_NE(
      r.out.find(
          ".bar-fill.score { background: var(--accent-color); }.convergence { font-size: 0.875rem; margin: 0.25rem 0 "
          "0.75rem; }tr.best-row td { background: #e8f5e9; }.badge.best { background: #e8f5e9; color: "
          "var(--pass-color); border: 1px solid var(--pass-color); }.trajectory-svg { overflow: visible; "
          "}.trajectory-line { fill: none; stroke: var(--accent-color); stroke-width: 2; }.trajectory-dot { fill: "
          "var(--accent-color); }.trajectory-best { fill: var(--pass-color); stroke: var(--bg-white); stroke-width: "
          "1.5; }.trajectory-note { font-size: 0.75rem; color: var(--text-muted); }.mark-best { color: "
          "var(--pass-color); }.stated-block { background: var(--bg-white); border: 1px solid "
          "var(--border-color);padding: 0.5rem 0.75rem; font-size: 0.8rem; }.stated-block dl dl { margin-left: 1rem; "
          "}.stated-block dt { color: var(--text-muted); }.stated-block dd { margin: 0 0 0.25rem 1rem; }.stated-block "
          "ol { margin: 0 0 0.25rem 1.5rem; }"),
      std::string::npos);
}

TEST(OptimizeReport, SeveralRunsGetAnOverviewInRunOrder) {
  // The fixture directory holds several services and experiments plus one file of another kind.
  const std::string dir = testing_support::source_dir().string() + "/tests/fixtures/optimize-runs";
  auto r = run_zintu({"optimize", dir}, kFixedTime);
  ASSERT_EQ(r.status, 0);
  // One file in the fixture is of another kind.
  EXPECT_EQ(r.err, "skipped (states zintu-explore-1, not zintu-optimize-1): " + dir + "/b-svc/0-explore.yaml\n");
  const std::string& page = r.out;
  // Overview rows follow sort_runs: "a<svc" before "b-svc", and b-svc without an experiment before
  // b-svc with exp-1. Service ids are HTML-escaped, absent experiments show a muted dash, and best
  // cells join near-tied iterations with ≈.
  const char* fragments[] = {
      "<title>Zintu Optimization Report</title>",
      "<section class=\"overview\">\n<h2>Overview</h2>\n<table>\n<thead>\n<tr><th>Service</th><th>Experiment</th>"
      "<th>Objective</th><th>Iterations</th><th>Best iteration</th></tr>\n</thead>\n<tbody>\n"
      "<tr><td><a href=\"#run-0\">a&lt;svc</a></td><td><span class=\"muted\">-</span></td><td>MINIMIZE</td>"
      "<td class=\"num\">9</td><td>#1 (score 0.2) \u2248 #2</td></tr>\n"
      "<tr><td><a href=\"#run-1\">b-svc</a></td><td><span class=\"muted\">-</span></td><td>MAXIMIZE</td>"
      "<td class=\"num\">4</td><td>#3 (score 0.9) \u2248 #5 \u2248 #7</td></tr>\n"
      "<tr><td><a href=\"#run-2\">b-svc</a></td><td>exp-1</td><td>MAXIMIZE</td>"
      "<td class=\"num\">1</td><td>#1 (score 1)</td></tr>\n"
      "</tbody>\n</table>\n</section>\n<p class=\"legend\">\u2248 too close to call",
      "<section class=\"run\" id=\"run-0\">\n<h2>a&lt;svc</h2>\n<p class=\"convergence\">Objective "
      "<strong>MINIMIZE</strong> \u00b7 9 iterations \u00b7 best iteration <strong>#1</strong> (score 0.2)</p>\n",
      "<section class=\"run\" id=\"run-2\">\n<h2>b-svc \u2014 exp-1</h2>\n",
  };
  for (const char* fragment : fragments) EXPECT_NE(page.find(fragment), std::string::npos) << fragment;
  // The tie legend is written once although two runs have ties.
  EXPECT_EQ(page.find("too close to call"), page.rfind("too close to call"));
}

TEST(OptimizeReport, HiddenScoresLeaveOutEveryScoreAndNoteWhy) {
  const std::string dir = testing_support::source_dir().string() + "/tests/fixtures/optimize-runs";
  auto r = run_zintu({"optimize", "--hide-scores", dir}, kFixedTime);
  ASSERT_EQ(r.status, 0);
  // Hiding reports on stderr each run whose score cannot be replaced, with the stated scorer's
  // quote escaped. No notice is expected for the exp-1 run.
  EXPECT_EQ(r.err,
            "skipped (states zintu-explore-1, not zintu-optimize-1): " + dir + "/b-svc/0-explore.yaml\n"
            "scores hidden for a<svc: objective is MINIMIZE \u2014 the pass rate cannot stand in for the score\n"
            "scores hidden for b-svc: stated scorer is \"q\\\"score\", not observed-pass-rate\n");
  const std::string& page = r.out;
  // Best cells keep the ≈ chain but drop "(score ...)".
  EXPECT_NE(page.find("<td class=\"num\">4</td><td>#3 \u2248 #5 \u2248 #7</td></tr>\n"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"num\">9</td><td>#1 \u2248 #2</td></tr>\n"), std::string::npos);
  EXPECT_NE(page.find("best iteration <strong>#1</strong></p>\n"), std::string::npos);
  EXPECT_NE(page.find("<h3>Pass-rate trajectory</h3>"), std::string::npos);
  // No score column, score cell or score text may remain anywhere on the page.
  EXPECT_EQ(page.find("<th>Score</th>"), std::string::npos);
  EXPECT_EQ(page.find("class=\"score\""), std::string::npos);
  EXPECT_EQ(page.find("(score "), std::string::npos);
  // Ranks and near ties stay as without hiding.
  EXPECT_NE(page.find("<p class=\"legend\">\u2248 too close to call"), std::string::npos);
  // Ranking is computed exactly as without hiding, so tie marks remain.
  EXPECT_NE(page.find("<td class=\"rank\">1 \u2248</td>"), std::string::npos);
}

TEST(OptimizeReport, OneIterationIsItsOwnOriginal) {
  TempDir dir;
  // A single iteration with two factors, stated in reverse name order.
  dir.write("svc/run.yaml", run_yaml(kMax, {{.number = 2, .score = "0.9", .factors = "{temperature: 0.5, model: m}"}}));
  auto r = render(dir);
  ASSERT_EQ(r.status, 0);
  const std::string& page = r.out;
  // The lone iteration is its own original, with factors listed by name. It carries the best badge
  // because kMax states best #2. Its 0.9 fills the score bar to 100.0%, the pass bar shows 50.0%
  // with "0.500 (5/10)", and the absent p50 reads "-".
  for (const char* fragment : {
           "<h3>Overview</h3>\n<details class=\"factor-list base-config\"><summary><span class=\"base-tag\">original"
           "</span> configuration <span class=\"muted\">&middot; 2 factors (iteration #2)</span></summary><dl><dt>model"
           "</dt><dd>m</dd><dt>temperature</dt><dd>0.5</dd></dl></details>\n<table class=\"leaderboard\">\n",
           "<tr><th>#</th><th>Iteration</th><th>What the stepper changed</th><th>Score</th><th>Pass rate</th>"
           "<th>p50</th><th>Avg cost</th><th>Samples</th><th>Termination</th></tr>\n",
           "<tr class=\"best-row\">\n<td class=\"rank\">1</td>\n<td>#2 <span class=\"base-tag\">= original</span> "
           "<span class=\"badge best\">best</span></td>\n<td class=\"differs\"><span class=\"muted\">the starting "
           "point every later attempt departs from</span></td>\n<td class=\"score\"><span class=\"bar-track\"><span "
           "class=\"bar-fill score\" style=\"width:100.0%\"></span></span> 0.9</td>\n<td class=\"passrate\"><span "
           "class=\"bar-track\"><span class=\"bar-fill pass\" style=\"width:50.0%\"></span></span> 0.500 "
           "(5/10)</td>\n<td class=\"latency muted\">-</td>\n<td class=\"cost\">",
       }) {
    EXPECT_NE(page.find(fragment), std::string::npos) << fragment;
  }
  // Nothing ties, so the tie legend is left out.
  EXPECT_EQ(page.find("too close to call"), std::string::npos);
}

TEST(OptimizeReport, RunWithoutIterations) {
  TempDir dir;
  dir.write("svc/run.yaml", run_yaml(kMax, {}));
  auto r = render(dir);
  ASSERT_EQ(r.status, 0);
  // The convergence line and the leaderboard header still render from the head alone.
  EXPECT_NE(r.out.find("(score 0.9)</p>\n<h3>Overview</h3>\n<table class=\"leaderboard\">\n<thead>\n"),
            std::string::npos);
  // The table body is empty and the section closes normally.
  EXPECT_NE(r.out.find("</thead>\n<tbody>\n</tbody>\n</table>\n</section>\n</main>"), std::string::npos);
}

TEST(OptimizeReport, ChangesCompareWithTheNextLowerNumber) {
  // Iterations 1, 2, 3 ranked 3, 1, 2; #3 drops a factor and repeats the rest of #2.
  TempDir dir;
  // Stated order is 2, 3, 1, with scores 0.5, 0.9 and 0.1.
  dir.write("svc/run.yaml",
            run_yaml(kMax, {{.number = 2, .score = "0.5", .factors = "{a: 1, b: 2}"},
                            {.number = 3, .score = "0.9", .factors = "{a: 1}"},
                            {.number = 1, .score = "0.1", .factors = "{a: 0, b: 2}"}}));
  auto r = render(dir);
  ASSERT_EQ(r.status, 0);
  const std::string& page = r.out;
  // #3 against #2 has a dropped factor but no changed value, which reads as a repeat, so dropping
  // a factor is not a change. #2 against #1 changes a from 0 to 1, one change. #1, the lowest
  // number, is the original. #2 carries the best badge from kMax.
  for (const char* fragment : {
           "<td class=\"rank\">1</td>\n<td><details class=\"factor-list\"><summary>#3</summary><dl><dt>a</dt><dd>1</dd>"
           "</dl></details></td>\n<td class=\"differs\"><span class=\"muted\">nothing \u2014 the attempt repeated its "
           "predecessor</span></td>\n",
           "<td class=\"rank\">2</td>\n<td><details class=\"factor-list\"><summary>#2</summary>",
           "</details> <span class=\"badge best\">best</span></td>\n<td class=\"differs\"><span "
           "class=\"override-count\">1 change</span> <span class=\"chip\"><span class=\"chip-key\">a</span> "
           "1</span></td>\n",
           "<td class=\"rank\">3</td>\n<td>#1 <span class=\"base-tag\">= original</span></td>\n",
           "(iteration #1; later iterations diff against it)",
           // The chart keeps stated order.
           "points=\"16.0,32.0 160.0,12.0 304.0,52.0\"",
       }) {
    EXPECT_NE(page.find(fragment), std::string::npos) << fragment;
  }
}

TEST(OptimizeReport, LongFactorsDiffAgainstTheOriginalAndThePredecessor) {
  // #3 ranks below #2: its factor list diffs against the original #1, its changed cell against
  // #2; factors the original states beyond an iteration's own play no part.
  const std::string rows =
      "criteria: {{c: {{observedPassRate: 0, pass: {0}, fail: {1}, standings: {{rows: [{{inputIndex: 7, check: ok, "
      "optional: false, passed: {0}, failed: {1}, skipped: 0, observedFraction: 0, provenance: criterion}}]}}}}}}";
  TempDir dir;
  // #1 states a and z, which #3 lacks; these are the original's extra factors that must not show
  // in #3's list.
  dir.write("svc/run.yaml",
            run_yaml(kMax,
                     {{.number = 1, .score = "0.1", .factors = "{a: 0, prompt: \"one\\ntwo\\nthree\\n\", t: 1, z: 0}",
                       .statistics = "{observed: 0, successes: 0, failures: 2, " + fmt::format(fmt::runtime(rows), 0, 2) + "}"},
                      {.number = 2, .score = "0.9", .factors = "{prompt: \"one\\n2\\nthree\\n\", t: 1}",
                       .statistics = "{observed: 1, successes: 2, failures: 0, " + fmt::format(fmt::runtime(rows), 2, 0) + "}"},
                      {.number = 3, .score = "0.5", .factors = "{prompt: \"one\\n3\\nthree\\n\", t: 1}"}},
                     "inputs:\n  - {inputIndex: 7, inputExcerpt: \"seven's text\"}\n"));
  auto r = render(dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& page = r.out;
  // The rank-2 row belongs to #3 (0.5 lies between 0.9 and 0.1), so the fragments are searched
  // only after it.
  const std::size_t third = page.find("<td class=\"rank\">2</td>");
  ASSERT_NE(third, std::string::npos);
  // #3's prompt diffs against #1 (two replaced by 3), and its changed cell diffs against #2 (2
  // replaced by 3). Each diff counts one line added and one removed; t is unchanged and shown
  // plainly.
  for (const char* fragment : {
           "<td><details class=\"factor-list\"><summary>#3</summary><dl><dt>prompt</dt><dd><details "
           "class=\"long-value\"><summary>differs from #1 <span class=\"muted\">&middot; +1 \u22121</span></summary>"
           "<pre class=\"diff\">  one\n<span class=\"del\">\u2212 two</span>\n<span class=\"add\">+ 3</span>\n  three"
           "</pre></details></dd><dt>t</dt><dd>1</dd></dl></details></td>\n",
           "<td class=\"differs\"><span class=\"override-count\">1 change</span> <details class=\"chip-details\"><summary>"
           "<span class=\"chip long\"><span class=\"chip-key\">prompt</span> differs \u00b7 +1 \u22121 <span "
           "class=\"caret\">\u25b8</span></span></summary><pre class=\"diff\">  one\n<span class=\"del\">\u2212 "
           "2</span>\n<span class=\"add\">+ 3</span>\n  three</pre></details></td>\n",
       }) {
    EXPECT_NE(page.find(fragment, third), std::string::npos) << fragment;
  }
  // The run's input text is found for every iteration's cell, not just the first column's.
  const std::string where = "<span class=\"class-where\">seven's text</span>";
  const std::size_t first_where = page.find(where);
  ASSERT_NE(first_where, std::string::npos);
  // A second match after the first shows that both iterations with standings found input 7's
  // excerpt.
  EXPECT_NE(page.find(where, first_where + 1), std::string::npos);
}

TEST(OptimizeReport, StripsLatencyRowsAndFailureGroupsFollowTheirOwnOrders) {
  // #2 ranks above #1; the strip of each row is its own column's, the latency block follows
  // numbers and the failure breakdown the ranking.
  auto statistics = [](int passed, int failed, const char* condition) {
    // Builds statistics with one failure condition carrying every failure and one criterion row at
    // input 0. {0} is passed, {1} failed and {2} the condition name.
    return fmt::format(
        "{{observed: 0.5, successes: {0}, failures: {1}, failureDistribution: [{{condition: {2}, count: {1}}}], "
        "criteria: {{c: {{observedPassRate: 0.5, pass: {0}, fail: {1}, standings: {{rows: [{{inputIndex: 0, "
        "check: ok, optional: false, passed: {0}, failed: {1}, skipped: 0, observedFraction: 0.5, provenance: "
        "criterion}}]}}}}}}}}",
        passed, failed, condition);
  };
  TempDir dir;
  dir.write("svc/run.yaml",
            run_yaml(kMax, {{.number = 1, .score = "0.1", .statistics = statistics(0, 2, "first-cond"),
                             .extra = "    latency: {sortedPassingLatenciesMs: [5]}\n"},
                            {.number = 2, .score = "0.9", .statistics = statistics(2, 0, "second-cond"),
                             .extra = "    latency: {sortedPassingLatenciesMs: [7]}\n"}}));
  auto r = render(dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& page = r.out;
  // #2 (0.9) ranks first, so the rank-1 row is #2's and the rank-2 row is #1's.
  const std::size_t second_row = page.find("<td class=\"rank\">1</td>");
  const std::size_t first_row = page.find("<td class=\"rank\">2</td>");
  ASSERT_NE(second_row, std::string::npos);
  ASSERT_NE(first_row, std::string::npos);
  // #2's row shows its own strip: 2 of 2 held.
  EXPECT_NE(page.find("title=\"ok \u2014 held on 2 of 2 samples \u2014 open it below\"", second_row), std::string::npos);
  // The first "2 of 2" text comes before #1's row, so it belongs to #2's row and not to #1's.
  EXPECT_LT(page.find("held on 2 of 2 samples"), first_row);
  EXPECT_NE(page.find("title=\"ok \u2014 held on 0 of 2 samples \u2014 open it below\"", first_row), std::string::npos);
  // The latency block lists iteration 1 before iteration 2, following numbers rather than ranking.
  EXPECT_LT(page.find("<span class=\"cfg-badge\">1</span>iteration 1"), page.find("<span class=\"cfg-badge\">2</span>iteration 2"));
  EXPECT_NE(page.find("<tr><td>#2</td><td>second-cond</td>"), std::string::npos);
  // The failure breakdown follows the ranking, putting #2 before #1.
  EXPECT_LT(page.find("<tr><td>#2</td><td>second-cond</td>"), page.find("<tr><td>#1</td><td>first-cond</td>"));
}

TEST(OptimizePage, NoRunsSaysSo) {
  std::string page;
  // Rendering with no runs and no hiding must still produce a full page.
  optimize::render(Into(page), {}, false);
  EXPECT_NE(page.find("<title>Zintu Optimization Report</title>"), std::string::npos);
  EXPECT_NE(page.find("<main>\n<p class=\"empty\">No optimize runs found. Run an optimize experiment to produce an "
                      "iteration history, then regenerate this report.</p>\n</main>"),
            std::string::npos);
}

TEST(OptimizeReport, BarsAndScales) {
  TempDir dir;
  // Iteration 1 states an observed rate of 1.2 and p50 100 ms; iteration 2 keeps the defaults with
  // p50 50 ms.
  dir.write("svc/run.yaml",
            run_yaml(kMax, {{.number = 1, .score = "0", .statistics = "{observed: 1.2, successes: 6, failures: 0}",
                             .extra = "    latency: {p50Ms: 100, p99Ms: 400, sortedPassingLatenciesMs: []}\n"},
                            {.number = 2, .score = "0", .extra = "    latency: {p50Ms: 50, sortedPassingLatenciesMs: []}\n"}}));
  auto r = render(dir);
  ASSERT_EQ(r.status, 0);
  const std::string& page = r.out;
  // A zero score draws a 0.0% bar. The rate 1.2 fills its bar only to 100.0% while the text keeps
  // "1.200 (6/6)". p50 bars scale to the largest p50, so 100 ms is 100% and 50 ms is 50%, written
  // without decimals.
  for (const char* fragment : {
           "<td class=\"score\"><span class=\"bar-track\"><span class=\"bar-fill score\" style=\"width:0.0%\"></span>"
           "</span> 0</td>\n<td class=\"passrate\"><span class=\"bar-track\"><span class=\"bar-fill pass\" "
           "style=\"width:100.0%\"></span></span> 1.200 (6/6)</td>\n",
           "style=\"width:100%\"></span></span> 100ms</td>",
           "style=\"width:50%\"></span></span> 50ms</td>",
       }) {
    EXPECT_NE(page.find(fragment), std::string::npos) << fragment;
  }
}

TEST(OptimizeReport, RatesAndScoresThatAreNotNumbersDrawEmptyBars) {
  TempDir dir;
  // Iteration 1 states a NaN score and rate; iteration 2 states a score of 2 and a negative-zero
  // rate.
  dir.write("svc/run.yaml",
            run_yaml(kMax, {{.number = 1, .score = ".nan", .statistics = "{observed: .nan, successes: 1, failures: 1}"},
                            {.number = 2, .score = "2", .statistics = "{observed: -0.0, successes: 0, failures: 2}"}}));
  auto r = render(dir);
  ASSERT_EQ(r.status, 0);
  // Bars built from NaN or -0.0 must not carry those values into their widths.
  EXPECT_EQ(r.out.find("NaN%"), std::string::npos);
  EXPECT_EQ(r.out.find("-0.0%"), std::string::npos);
  // The stated texts stay as they are.
  EXPECT_NE(r.out.find("style=\"width:0.0%\"></span></span> NaN (1/2)</td>"), std::string::npos);
  // A negative-zero rate still draws a 0.0% bar, with the text "-0.000".
  EXPECT_NE(r.out.find("style=\"width:0.0%\"></span></span> -0.000 (0/2)</td>"), std::string::npos);
  EXPECT_NE(r.out.find("<td class=\"score\"><span class=\"bar-track\"><span class=\"bar-fill score\" "
                       "style=\"width:0.0%\"></span></span> NaN</td>"),
            std::string::npos);
}

TEST(OptimizeReport, IterationWithoutTerminationReadsUnknown) {
  TempDir dir;
  // The execution record states a sample count but no terminationReason.
  dir.write("svc/run.yaml", run_yaml(kMax, {{.execution = "{samplesExecuted: 3}"}}));
  auto r = render(dir);
  ASSERT_EQ(r.status, 0);
  // The missing reason renders as a flagged UNKNOWN badge next to the sample count of 3.
  EXPECT_NE(r.out.find("<td class=\"num\">3</td>\n<td><span class=\"badge flagged\">UNKNOWN</span></td>\n</tr>\n"),
            std::string::npos);
}

TEST(OptimizeReport, StepperIsShownAsStated) {
  struct Case {
    const char* stepper;
    const char* section;  // nullptr: no stepper section at all
  };
  // A stated map or null is shown inside the stated block and closes the run's section; a null
  // stepper drops the section entirely.
  const Case cases[] = {
      {"stepper: {rate: 2.0, plan: [1, x]}\n",
       "<h3>Stepper</h3>\n<div class=\"stated-block\">\n<dl><dt>rate</dt><dd>2.0</dd><dt>plan</dt>"
       "<dd><ol><li>1</li><li>x</li></ol></dd></dl></div>\n</section>\n"},
      {"stepper: {window: null}\n",
       "<h3>Stepper</h3>\n<div class=\"stated-block\">\n<dl><dt>window</dt><dd>-</dd></dl></div>\n</section>\n"},
      {"stepper: null\n", nullptr},
  };
  // Each case writes its own directory so no run carries over into the next.
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("svc/run.yaml", run_yaml(kMax, {{}}, c.stepper));
    auto r = render(dir);
    ASSERT_EQ(r.status, 0) << c.stepper;
    if (c.section)
      EXPECT_NE(r.out.find(c.section), std::string::npos) << c.stepper;
    else
      EXPECT_EQ(r.out.find("<h3>Stepper</h3>"), std::string::npos) << c.stepper;
  }
}

}  // namespace
