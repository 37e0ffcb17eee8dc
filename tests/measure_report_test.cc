// The measurement report: distilling records, grouping, rate drawings and the rendered page.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "artefact/read.h"
#include "measure/records.h"
#include "measure/report.h"
#include "support.h"
#include "yaml/value.h"

namespace {

using measure::MeasurementRecord;
using measure::ObservationRow;
using measure::RateDrawing;
using testing_support::run_zintu;
using testing_support::TempDir;

// Each run gets this environment, which pins the reproducible-builds clock to zero, so any time
// the page takes from the clock is the same on every run.
const std::map<std::string, std::string> kFixedClock = {{"SOURCE_DATE_EPOCH", "0"}};

// Builds the three header keys a record needs and ends with a newline, so tests can append more
// YAML straight after it; a record missing serviceName is skipped (see SkipsAndCountsRecords).
std::string head(const std::string& service, const std::string& contract) {
  return "schemaVersion: zintu-baseline-1\nserviceContractId: " + contract +
         "\nserviceName: " + service + "\n";
}

/// Renders the measure report over a directory and expects success.
std::string render(const TempDir& dir, std::string* err = nullptr) {
  // Runs the measure command over the whole directory and writes no output file, so the rendered
  // page comes back on stdout; any nonzero status fails the calling test.
  auto r = run_zintu({"measure", dir.path().string()}, kFixedClock);
  EXPECT_EQ(r.status, 0) << r.err;
  // Callers that need to check warnings or skips pass a pointer to get stderr; the others leave it
  // null.
  if (err) *err = r.err;
  return r.out;
}

// Plain substring test; most page assertions match exact HTML fragments, newlines included, so a
// change of markup fails loudly.
bool has(const std::string& page, const std::string& fragment) {
  return page.find(fragment) != std::string::npos;
}

// The search resumes one byte after each hit, so overlapping matches are counted: "aa" occurs
// twice in "aaa". The tag fragments counted here cannot overlap themselves.
std::size_t occurrences(const std::string& page, const std::string& fragment) {
  std::size_t n = 0;
  for (auto at = page.find(fragment); at != std::string::npos; at = page.find(fragment, at + 1)) ++n;
  return n;
}

// Parses the YAML text and reads it into the artefact type that distil consumes; a parse failure
// or a read failure is reported through EXPECT, with the reader's error text in the second case.
measure::BaselineArtefact read_baseline(const std::string& text) {
  auto parsed = yaml::YamlValue::parse(text);
  EXPECT_TRUE(parsed.has_value());
  auto record = artefact::read_record<measure::BaselineArtefact>(std::move(*parsed));
  EXPECT_TRUE(record.has_value()) << (record ? "" : record.error());
  return std::move(*record);
}

// Builds an observation for one criterion, always named "c", with only the four fields that
// rate_drawing and rate_cell are tested on; every other field keeps its default.
ObservationRow row(std::optional<double> observed, std::optional<double> bound,
                   std::uint64_t successes, std::uint64_t trials) {
  return ObservationRow{.name = "c",
                        .observed_pass_rate = observed,
                        .wilson_lower_bound = bound,
                        .successes = successes,
                        .trials = trials};
}

// ---- Pure parts ----

TEST(MeasureDistil, CriteriaInByteOrderWithStandingsCountsAndBound) {
  // The criteria are written as b, a, Z in that order, and criterion a has 9 successes against
  // only 4 trials, so the test covers both sorting and the underflow case.
  auto artefact = read_baseline(head("svc", "c.v1") +
                                "generatedAt: '2026-12-01T09:30:00Z'\n"
                                "confidenceLevel: 0.9\n"
                                "execution: {samplesExecuted: 12, terminationReason: TIMEOUT}\n"
                                "criteria:\n"
                                "  b:\n    successes: 3\n    trials: 10\n    wilsonLowerBound: 0.1\n"
                                "    standings: {rows: []}\n"
                                "  a:\n    successes: 9\n    trials: 4\n    standings: {rows: []}\n"
                                "  Z:\n    successes: 1\n    trials: 1\n"
                                "    failureDistribution: [{condition: x, count: 2}]\n"
                                "inputs: [{inputIndex: 3, inputExcerpt: hello}]\n");
  // distil takes the artefact by value and copies nothing back, so the artefact is moved in.
  MeasurementRecord record = measure::distil(std::move(artefact));
  EXPECT_EQ(record.service.service_name, "svc");
  EXPECT_EQ(record.service.service_contract_id, "c.v1");
  EXPECT_EQ(record.samples_executed, 12u);
  EXPECT_EQ(record.termination_reason, "TIMEOUT");
  EXPECT_EQ(record.confidence_level, 0.9);
  EXPECT_EQ(record.generated_at, "2026-12-01T09:30:00Z");
  // Observations follow byte order, so uppercase Z (0x5A) comes before lowercase a (0x61) and b.
  ASSERT_EQ(record.observations.size(), 3u);
  EXPECT_EQ(record.observations[0].name, "Z");
  EXPECT_EQ(record.observations[1].name, "a");
  EXPECT_EQ(record.observations[2].name, "b");
  EXPECT_EQ(record.observations[0].failure_distribution.size(), 1u);
  // Only a and b have a standings map; Z has none, so it gives an observation but no standing,
  // which leaves two standings where there are three observations.
  ASSERT_EQ(record.standings.size(), 2u);
  // More successes than trials leave nothing failing.
  EXPECT_EQ(record.standings[0].name, "a");
  ASSERT_TRUE(record.standings[0].counts);
  // held is taken from successes and not_held from trials minus successes, floored at zero: 9
  // successes of 4 trials give 9 held and 0 not held, not a wrapped unsigned value.
  EXPECT_EQ(record.standings[0].counts->held, 9u);
  EXPECT_EQ(record.standings[0].counts->not_held, 0u);
  // Criterion a gives no wilsonLowerBound, so its standing has no bound at all, not a bound of
  // zero.
  EXPECT_FALSE(record.standings[0].bound);
  EXPECT_EQ(record.standings[1].name, "b");
  EXPECT_EQ(record.standings[1].counts->held, 3u);
  // For b, 10 trials minus 3 successes leave 7 not held.
  EXPECT_EQ(record.standings[1].counts->not_held, 7u);
  ASSERT_TRUE(record.standings[1].bound);
  EXPECT_EQ(record.standings[1].bound->lower_bound, 0.1);
  // The bound carries the record-wide confidenceLevel, not a per-criterion value.
  EXPECT_EQ(record.standings[1].bound->confidence, 0.9);
  ASSERT_EQ(record.inputs.size(), 1u);
  EXPECT_EQ(record.inputs[0].input_excerpt, "hello");
}

TEST(MeasureDistil, HugeCountsAreCappedAndNoExecutionLeavesFactsOut) {
  // The successes value exceeds the 32-bit range and trials is the largest 64-bit value, so both
  // counts must be cut down to fit.
  auto artefact = read_baseline(head("s", "c") +
                                "criteria:\n  a:\n    successes: 5000000000\n"
                                "    trials: 18446744073709551615\n    wilsonLowerBound: 0.5\n"
                                "    standings: {rows: []}\n");
  MeasurementRecord record = measure::distil(std::move(artefact));
  // Without an execution map or a confidenceLevel, these facts stay empty; they are not set to
  // zero or to an empty string.
  EXPECT_FALSE(record.samples_executed);
  EXPECT_FALSE(record.termination_reason);
  EXPECT_FALSE(record.confidence_level);
  ASSERT_EQ(record.standings.size(), 1u);
  // Both counts are capped at the 32-bit maximum. The difference of the raw values is also far
  // past that range, so not_held lands on the same cap.
  EXPECT_EQ(record.standings[0].counts->held, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(record.standings[0].counts->not_held, std::numeric_limits<std::uint32_t>::max());
  ASSERT_TRUE(record.standings[0].bound);
  // The bound itself survives, but it has no confidence to carry, because the record states none.
  EXPECT_FALSE(record.standings[0].bound->confidence);
}

// The helper adds records in a known order and tags each with a marker in generated_at, so the
// output shows both how the groups are sorted and the order inside each group.
TEST(MeasureGroups, OrderedByServiceThenContractBytewiseKeepingDiscoveryOrder) {
  std::vector<MeasurementRecord> records;
  auto add = [&](std::string service, std::string contract, std::string at) {
    MeasurementRecord r;
    r.service = {std::move(service), std::move(contract)};
    r.generated_at = std::move(at);
    records.push_back(std::move(r));
  };
  add("b", "x", "1");
  add("ab", "x", "2");
  add("a", "y", "3");
  add("b", "x", "4");
  add("a", "x", "5");
  add("B", "x", "6");
  add("\xc3\xa9", "x", "7");  // bytes above 0x7f sort after every ASCII letter
  // Groups are keyed by service and then by contract and compared bytewise: "B" (0x42) sorts
  // before "a" (0x61), "a" before "ab" because a prefix sorts first, and "a/x" before "a/y". Both
  // b/x records stay in the order they were added, 1 before 4.
  auto groups = measure::group_records(std::move(records));
  std::vector<std::string> seen;
  for (const auto& [key, group] : groups)
    for (const auto& r : group) seen.push_back(key.service_name + "/" + key.service_contract_id + "@" + *r.generated_at);
  EXPECT_EQ(seen, (std::vector<std::string>{"B/x@6", "a/x@5", "a/y@3", "ab/x@2", "b/x@1", "b/x@4",
                                            "\xc3\xa9/x@7"}));
}

// The input is already a percentage, not a fraction. A value within five hundredths of a whole
// number prints whole, for example 94.97 as "95%" and 3.04 as "3%". A value farther off keeps one
// decimal, so 99.94 (0.06 from 100) prints as "99.9%" and 3.06 as "3.1%".
TEST(MeasurePercentage, WholeWhenWithinFiveHundredthsElseOneDecimal) {
  struct Case { double value; const char* text; };
  for (const Case& c : std::vector<Case>{{95.0, "95%"}, {94.97, "95%"}, {87.5, "87.5%"},
                                         {99.94, "99.9%"}, {0.0, "0%"}, {100.0, "100%"},
                                         {3.04, "3%"}, {3.06, "3.1%"}, {2.96, "3%"},
                                         {-0.5, "-0.5%"}}) {
    EXPECT_EQ(measure::percentage_text(c.value), c.text) << c.value;
  }
  // NaN falls through to the stream's own spelling, followed by the percent sign.
  EXPECT_EQ(measure::percentage_text(std::numeric_limits<double>::quiet_NaN()), "NaN%");
}

// The gap is the observed rate minus the bound. With no rate the cell shows counts. With no bound,
// no trials, a gap of zero or less, or NaN, it shows plain. A gap up to 0.2 inclusive draws a
// band. A wider gap draws a tick only when some but not all trials passed: 90/100 gets a tick,
// while 100/100 and 0/100 stay plain.
TEST(MeasureRateDrawing, ChosenFromGapTrialsAndSuccesses) {
  struct Case { const char* what; ObservationRow row; RateDrawing drawing; };
  const std::vector<Case> cases = {
      {"no rate", row(std::nullopt, 0.5, 3, 10), RateDrawing::Counts},
      {"no bound", row(0.9, std::nullopt, 9, 10), RateDrawing::Plain},
      {"no trials", row(0.9, 0.8, 0, 0), RateDrawing::Plain},
      {"narrow gap", row(0.95, 0.85, 100, 100), RateDrawing::Band},
      {"gap exactly 0.2 is a band", row(0.5, 0.3, 5, 10), RateDrawing::Band},
      {"wide gap", row(0.9, 0.6, 90, 100), RateDrawing::Tick},
      {"wide gap, all passed", row(0.9, 0.6, 100, 100), RateDrawing::Plain},
      {"wide gap, none passed", row(0.9, 0.6, 0, 100), RateDrawing::Plain},
      {"no gap", row(0.9, 0.9, 9, 10), RateDrawing::Plain},
      {"bound above rate", row(0.5, 0.7, 5, 10), RateDrawing::Plain},
      {"not a number", row(std::numeric_limits<double>::quiet_NaN(), 0.5, 5, 10), RateDrawing::Plain},
  };
  // The case name is streamed into each failure message, so a failing case can be found among the
  // eleven.
  for (const Case& c : cases) EXPECT_EQ(measure::rate_drawing(c.row), c.drawing) << c.what;
}

// Each expected cell is the complete HTML fragment, so any change to a class name, the number
// format or the order of the spans shows up here.
TEST(MeasureRateCell, ExactFragments) {
  struct Case { const char* what; ObservationRow row; std::string cell; };
  // In the band case the fill runs to the bound (85.0%), the hatched span starts there and spans
  // the 10.0% gap, and the observed mark sits at 95.0%. The tick case fills to the observed 90.0%
  // and marks the bound at 60.0%. The title keeps the raw numbers, while the text uses
  // percentage_text.
  const std::vector<Case> cases = {
      {"bare counts", row(std::nullopt, std::nullopt, 3, 10), "3/10"},
      {"band", row(0.95, 0.85, 100, 100),
       "<span class=\"bar-track varied\" title=\"observed 0.95 · at least 0.85\"><span "
       "class=\"bar-fill pass\" style=\"width:85.0%\"></span><span class=\"ordinary-variation\" "
       "style=\"left:85.0%;width:10.0%\"></span><span class=\"observed-mark\" "
       "style=\"left:95.0%\"></span></span> 95% (100/100) · <span class=\"at-least\">at least "
       "85%</span>"},
      {"tick", row(0.9, 0.6, 90, 100),
       "<span class=\"bar-track varied\" title=\"observed 0.9 · at least 0.6\"><span "
       "class=\"bar-fill pass\" style=\"width:90.0%\"></span><span class=\"bound-mark\" "
       "style=\"left:60.0%\"></span></span> 90% (90/100) · <span class=\"at-least\">at least "
       "60%</span>"},
      {"plain", row(0.875, std::nullopt, 7, 8),
       "<span class=\"bar-track\"><span class=\"bar-fill pass\" style=\"width:87.5%\"></span>"
       "</span> 87.5% (7/8)"},
      {"plain rate above one is clamped in the bar only", row(1.5, std::nullopt, 3, 2),
       "<span class=\"bar-track\"><span class=\"bar-fill pass\" style=\"width:100.0%\"></span>"
       "</span> 150% (3/2)"},
      {"band with a negative bound", row(0.1, -0.05, 1, 10),
       "<span class=\"bar-track varied\" title=\"observed 0.1 · at least -0.05\"><span "
       "class=\"bar-fill pass\" style=\"width:0.0%\"></span><span class=\"ordinary-variation\" "
       "style=\"left:0.0%;width:10.0%\"></span><span class=\"observed-mark\" "
       "style=\"left:10.0%\"></span></span> 10% (1/10) · <span class=\"at-least\">at least "
       "-5%</span>"},
  };
  for (const Case& c : cases) EXPECT_EQ(measure::rate_cell(c.row), c.cell) << c.what;
}

TEST(MeasureStyle, SixRulesOnOneLine) {
  // Byte for byte, including the places where a declaration follows a semicolon directly.
  const std::vector<std::string> rules = {
      ".record-facts { color: var(--text-muted); font-size: 0.8rem; margin: 0.25rem 0 0.5rem; }",
      "h2 .measured-under { color: var(--text-muted); font-size: 0.8rem; font-weight: 400; }",
      ".bar-track.varied { position: relative; width: 120px; }",
      ".ordinary-variation { position: absolute; top: 0; bottom: 0;background: "
      "repeating-linear-gradient(45deg, var(--pass-color) 0 2px, transparent 2px 5px);"
      "border-top: 1px solid var(--border-color); border-bottom: 1px solid var(--border-color); }",
      ".observed-mark, .bound-mark { position: absolute; top: -3px; bottom: -3px; width: "
      "2px;background: var(--text-color); }",
      ".at-least { color: var(--text-muted); }",
  };
  // The rules are joined with no separator at all, so the expected value is one long line.
  std::string expected;
  for (const std::string& rule : rules) expected += rule;
  EXPECT_EQ(measure::extra_style(), expected);
  // The length check pins the exact byte count, so even a stray space or an added rule fails the
  // test.
  EXPECT_EQ(measure::extra_style().size(), 626u);
}

// ---- The page ----

TEST(MeasurePage, OneServiceUnderTwoContractsGetsAnOverview) {
  // Three records, one service, two contracts. Two groups are enough to turn on the overview table
  // and the generic title.
  TempDir dir;
  // The ampersand in the service name must come out as &amp; in every cell and heading.
  dir.write("s/1.yaml", head("ticket & co", "c.v1") +
                            "criteria:\n  a: {successes: 1, trials: 2}\n  b: {successes: 1, trials: 2}\n");
  dir.write("s/2.yaml", head("ticket & co", "c.v2") + "criteria:\n  a: {successes: 1, trials: 2}\n");
  dir.write("s/3.yaml", head("ticket & co", "c.v1") +
                            "criteria:\n  b: {successes: 1, trials: 2}\n  c: {successes: 1, trials: 2}\n");
  std::string err;
  const std::string page = render(dir, &err);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(has(page, "<title>Zintu Measurement Report</title>"));
  // Records counts the files in each group. Criteria counts distinct criterion names across them:
  // for c.v1, {a, b} and {b, c} merge to 3, not 4.
  EXPECT_TRUE(has(page,
                  "<h2>Overview</h2>\n<table>\n<thead>\n<tr><th>Service</th><th>Contract</th>"
                  "<th>Records</th><th>Criteria</th></tr>\n</thead>\n<tbody>\n"
                  "<tr><td>ticket &amp; co</td><td>c.v1</td><td class=\"num\">2</td>"
                  "<td class=\"num\">3</td></tr>\n"
                  "<tr><td>ticket &amp; co</td><td>c.v2</td><td class=\"num\">1</td>"
                  "<td class=\"num\">1</td></tr>\n</tbody>\n</table>\n"));
  const auto first = page.find("<h2>ticket &amp; co <span class=\"measured-under\">c.v1</span></h2>\n");
  const auto second = page.find("<h2>ticket &amp; co <span class=\"measured-under\">c.v2</span></h2>\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  // Group headings follow the group order, so c.v1 comes before c.v2.
  EXPECT_LT(first, second);
  // With several groups the contract moves into each heading's span, and the single-group
  // "measured under" legend is left out.
  EXPECT_FALSE(has(page, "measured under"));
  // The two records of c.v1 have headings; the lone record of c.v2 has none.
  EXPECT_EQ(occurrences(page, "<h3>Measured record</h3>\n"), 2u);
}

// With exactly one group, the page drops the overview and all headings; the title names the
// service and the legend names the contract.
TEST(MeasurePage, SingleGroupNamesServiceInTitleAndContractInLegend) {
  TempDir dir;
  dir.write("s/1.yaml", head("ticket-summary", "support.v2") + "criteria:\n  a: {successes: 3, trials: 10}\n");
  const std::string page = render(dir);
  EXPECT_TRUE(has(page, "<title>Zintu Measurement: ticket-summary</title>"));
  EXPECT_TRUE(has(page, "<main>\n<p class=\"legend\">measured under <span "
                        "class=\"measured-under\">support.v2</span></p>\n"));
  EXPECT_FALSE(has(page, "<h2>"));
  EXPECT_FALSE(has(page, "<h3>Measured"));
  // The record states no time, samples, confidence or termination reason, so no facts paragraph is
  // written.
  EXPECT_FALSE(has(page, "record-facts\">"));
  // Without standings there is no Postconditions column. Without observedPassRate the rate cell
  // falls back to bare counts.
  EXPECT_TRUE(has(page,
                  "<table>\n<thead>\n<tr><th>Criterion</th><th>Observed rate</th><th>Samples</th>"
                  "</tr>\n</thead>\n<tbody>\n<tr><td>a</td><td class=\"cell\">3/10</td>"
                  "<td class=\"num\">10</td></tr>\n</tbody>\n</table>\n"));
  // No bar drawn with a band or tick, so no bar legend.
  EXPECT_FALSE(has(page, "The solid bar"));
  // The extra rules are embedded in the page exactly as extra_style returns them.
  EXPECT_TRUE(has(page, std::string(measure::extra_style())));
}

// Two records of one group, each with a standings row, so each gets a heading and a one-column
// postcondition panel.
TEST(MeasurePage, GroupOfTwoRecordsHeadsEachWithTheRawTime) {
  TempDir dir;
  const std::string standings =
      "criteria:\n  a:\n    successes: 1\n    trials: 2\n    standings:\n      rows:\n"
      "        - {inputIndex: 0, check: has a summary, optional: false, passed: 1, failed: 1, skipped: 0, "
      "observedFraction: 0.5, provenance: criterion}\n";
  dir.write("s/1.yaml", head("s", "c") + "generatedAt: '2026-12-01T09:30:00+01:00'\n" + standings);
  dir.write("s/2.yaml", head("s", "c") + standings);
  const std::string page = render(dir);
  // The h3 shows generatedAt as written, offset included; a record without it is headed "Measured
  // record". The test expects file 1 before file 2.
  const auto timed = page.find("<h3>Measured 2026-12-01T09:30:00+01:00</h3>\n");
  const auto untimed = page.find("<h3>Measured record</h3>\n");
  ASSERT_NE(timed, std::string::npos);
  ASSERT_NE(untimed, std::string::npos);
  EXPECT_LT(timed, untimed);
  // In the facts paragraph the same instant is reformatted as day.month.year hour:minute, followed
  // by its offset.
  EXPECT_TRUE(has(page, "<p class=\"record-facts\">measured 01.12.2026 09:30 +01:00</p>\n"));
  // Each record's one column is named after its time, or "record" without one.
  EXPECT_TRUE(has(page.substr(timed, untimed - timed),
                  "<span class=\"pc-cell\" title=\"01.12.2026 09:30 +01:00\">Held</span>"));
  EXPECT_TRUE(has(page.substr(untimed), "<span class=\"pc-cell\" title=\"record\">Held</span>"));
}

// Each case renders a record holding only the given facts, and the facts paragraph must appear
// exactly once.
TEST(MeasurePage, Facts) {
  struct Case { const char* what; std::string yaml; std::string facts; };
  // The order is samples, measured time, confidence, then the reason badge, joined by " · ". The
  // word stays "samples" even for 1. Confidence goes through percentage formatting, so 0.95 gives
  // "95%".
  const std::vector<Case> cases = {
      {"one sample stays plural", "execution: {samplesExecuted: 1}\n",
       "<p class=\"record-facts\">1 samples</p>\n"},
      {"confidence", "confidenceLevel: 0.95\n", "<p class=\"record-facts\">95% confidence</p>\n"},
      {"completed adds nothing", "execution: {samplesExecuted: 5, terminationReason: COMPLETED}\n",
       "<p class=\"record-facts\">5 samples</p>\n"},
      {"all facts in order",
       "generatedAt: '2025-12-13T22:04:59Z'\nconfidenceLevel: 0.9\n"
       "execution: {samplesExecuted: 40, terminationReason: TIMEOUT}\n",
       "<p class=\"record-facts\">40 samples · measured 13.12.2025 22:04 UTC · 90% confidence · "
       "<span class=\"badge flagged\">TIMEOUT</span></p>\n"},
      {"reason escaped", "execution: {terminationReason: '<b>'}\n",
       "<p class=\"record-facts\"><span class=\"badge flagged\">&lt;b&gt;</span></p>\n"},
      {"time that is no instant", "generatedAt: 'next <Tuesday>'\n",
       "<p class=\"record-facts\">measured next &lt;Tuesday&gt;</p>\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("s/1.yaml", head("s", "c") + c.yaml);
    const std::string page = render(dir);
    EXPECT_TRUE(has(page, c.facts)) << c.what;
    EXPECT_EQ(occurrences(page, "record-facts\">"), 1u) << c.what;
  }
  // A record whose only fact is COMPLETED contributes nothing, so no paragraph is written at all.
  TempDir none;
  none.write("s/1.yaml", head("s", "c") + "execution: {terminationReason: COMPLETED}\n");
  EXPECT_FALSE(has(render(none), "record-facts\">"));
}

TEST(MeasurePage, NothingDelivered) {
  // Criterion a has 4 trials and b has 6, which is 10 in all. Each has a delivery count set by the
  // case, and a also carries a timing count of 3, which does not count as a delivery failure.
  auto criteria = [](int successes, int first_delivery, int second_delivery) {
    return "criteria:\n  a:\n    successes: " + std::to_string(successes) +
           "\n    trials: 4\n    failureDistribution:\n"
           "      - {condition: refused, count: " + std::to_string(first_delivery) +
           ", kind: delivery}\n      - {condition: slow, count: 3, kind: timing}\n"
           "  b:\n    successes: 0\n    trials: 6\n    failureDistribution:\n"
           "      - {condition: refused, count: " + std::to_string(second_delivery) +
           ", kind: delivery}\n";
  };
  struct Case { const char* what; std::string yaml; bool shown; };
  // The notice appears only with zero successes and delivery counts that cover all 10 trials. A
  // split of 7 + 3 still qualifies, 3 + 6 = 9 does not, one success blocks it, and so do counts of
  // zero.
  const std::vector<Case> cases = {
      {"every failure a delivery", criteria(0, 4, 6), true},
      {"split differently", criteria(0, 7, 3), true},
      {"nine of ten", criteria(0, 3, 6), false},
      {"one success", criteria(1, 4, 6), false},
      {"nothing delivered and nothing failing", criteria(0, 0, 0), false},
  };
  // The 10 in the text is the total of trials, 4 + 6.
  const std::string paragraph =
      "<p class=\"nothing-delivered\"><b>Nothing was delivered.</b> Not one of the 10 samples "
      "recorded here received a response, so this record describes the attempt to reach the "
      "service and not the service itself. The breakdown below states what happened; the counts "
      "are of trials, as they always are.</p>\n";
  // Both the full paragraph and its class are checked, so a partial or altered notice cannot pass.
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("s/1.yaml", head("s", "c") + c.yaml);
    const std::string page = render(dir);
    EXPECT_EQ(has(page, paragraph), c.shown) << c.what;
    EXPECT_EQ(has(page, "nothing-delivered\">"), c.shown) << c.what;
  }
}

TEST(MeasurePage, BarLegendPieces) {
  // The legend is assembled as opening, confidence phrase and rest. The confidence phrase is the
  // record's level as a percentage, or "the stated confidence" without one.
  const std::string opening =
      "<p class=\"legend\">The solid bar is the rate this many samples actually support: at ";
  const std::string rest =
      " the true rate is <b>at least</b> that percentage. The hatched band runs from there to the "
      "rate observed — the ordinary variation of a run this size, not a range of equally likely "
      "answers. More samples narrow it; nothing else does.";
  const std::string tick =
      " Where the band would be too wide to say anything useful, the bar shows the observed rate "
      "and marks the supported rate with a tick instead.";
  const std::string plain =
      " A criterion showing neither recorded too few samples, or every sample alike, for a "
      "supported rate to mean much at this size.";
  // Band row: gap 0.1, so a band. Tick row: gap 0.3 with 90 of 100 passed, so a tick. Plain row:
  // no bound. Counts row: no rate at all.
  const std::string band_row =
      "  band: {observedPassRate: 0.95, wilsonLowerBound: 0.85, successes: 100, trials: 100}\n";
  const std::string tick_row =
      "  tick: {observedPassRate: 0.9, wilsonLowerBound: 0.6, successes: 90, trials: 100}\n";
  const std::string plain_row = "  plain: {observedPassRate: 0.9, successes: 9, trials: 10}\n";
  const std::string counts_row = "  counts: {successes: 3, trials: 10}\n";
  struct Case { const char* what; std::string yaml; std::optional<std::string> legend; };
  // The tick sentence is added when a tick is drawn, and the plain sentence follows in the case
  // that also has a plain row. A record with only plain and bare-count cells gets no bar legend.
  const std::vector<Case> cases = {
      {"band without level", "criteria:\n" + band_row,
       opening + "the stated confidence" + rest + "</p>\n"},
      {"band at 90%", "confidenceLevel: 0.9\ncriteria:\n" + band_row,
       opening + "90% confidence" + rest + "</p>\n"},
      {"tick", "criteria:\n" + tick_row, opening + "the stated confidence" + rest + tick + "</p>\n"},
      {"tick and plain", "confidenceLevel: 0.95\ncriteria:\n" + tick_row + plain_row,
       opening + "95% confidence" + rest + tick + plain + "</p>\n"},
      {"band and bare counts", "criteria:\n" + band_row + counts_row,
       opening + "the stated confidence" + rest + "</p>\n"},
      {"plain alone", "criteria:\n" + plain_row + counts_row, std::nullopt},
  };
  // A fresh directory per case keeps each page to a single record.
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("s/1.yaml", head("s", "c") + c.yaml);
    const std::string page = render(dir);
    if (c.legend)
      EXPECT_TRUE(has(page, *c.legend)) << c.what;
    else
      EXPECT_FALSE(has(page, "The solid bar")) << c.what;
  }
}

// Four criteria: bare has no standings, slack has optionalSlack, optional has an optional check,
// and strict has neither plus one failure. Sorted, they are bare, optional, slack, strict.
TEST(MeasurePage, PostconditionsColumnStripsPanelsAndPartialCredit) {
  TempDir dir;
  dir.write("s/1.yaml",
            head("s", "c") +
                "criteria:\n"
                "  bare: {successes: 2, trials: 2}\n"
                "  slack:\n    successes: 1\n    trials: 2\n"
                "    standings:\n      optionalSlack: '0.1'\n      rows:\n"
                "        - {inputIndex: 0, check: is short, optional: false, passed: 1, failed: 1, skipped: 0, "
                "observedFraction: 0.5, provenance: criterion}\n"
                "  optional:\n    successes: 2\n    trials: 2\n"
                "    standings:\n      rows:\n"
                "        - {inputIndex: 0, check: is polite, optional: true, passed: 2, failed: 0, "
                "skipped: 0, observedFraction: 1, provenance: criterion}\n"
                "  strict:\n    successes: 2\n    trials: 2\n"
                "    failureDistribution: [{condition: 'odd & wrong', count: 1}]\n"
                "    standings:\n      rows:\n"
                "        - {inputIndex: 0, check: is kind, optional: false, passed: 2, failed: 0, skipped: 0, "
                "observedFraction: 1, provenance: criterion}\n");
  const std::string page = render(dir);
  // One criterion with checks is enough to add the column, with its contract-order note, to the
  // whole table.
  EXPECT_TRUE(has(page,
                  "<tr><th>Criterion</th><th>Observed rate</th><th>Postconditions <span "
                  "class=\"muted\">(contract order)</span></th><th>Samples</th></tr>\n"));
  // A criterion without checks still gets the cell, showing a muted dash.
  EXPECT_TRUE(has(page, "<tr><td>bare</td><td class=\"cell\">2/2</td><td class=\"postconditions\">"
                        "<span class=\"muted\">-</span></td><td class=\"num\">2</td></tr>\n"));
  const std::string badge = " <span class=\"badge partial-credit\">partial credit</span>";
  // The partial-credit badge comes either from an optional check or from an optionalSlack value.
  // strict and bare get none.
  EXPECT_TRUE(has(page, "<tr><td>optional" + badge + "</td>"));
  EXPECT_TRUE(has(page, "<tr><td>slack" + badge + "</td>"));
  EXPECT_TRUE(has(page, "<tr><td>strict</td>"));
  EXPECT_TRUE(has(page, "<tr><td>bare</td>"));
  // Every strip square links to a panel row of its criterion (criteria numbered from 1).
  EXPECT_TRUE(has(page, "#pc-1-1"));
  EXPECT_TRUE(has(page, "#pc-3-1"));
  EXPECT_TRUE(has(page, "id=\"pc-3-1\""));
  // Both legends end with the same key: a colour ramp from none held to all held, plus the amber
  // square for "nothing to judge".
  const std::string keys =
      "<span class=\"key\"><span class=\"ramp\"></span><span class=\"ramp-ends\"><span>none "
      "held</span><span>all held</span></span></span><span class=\"key\"><span class=\"sq\" "
      "style=\"background:#f9a825\"></span> nothing to judge — not a rate, and off the "
      "scale</span></p>\n";
  const auto strip_legend = page.find(
      "<p class=\"legend strip-legend\">One square per postcondition, in the contract’s order; its "
      "colour is the share of samples the check held on." + keys);
  const auto breakdown = page.find("<h3>Failure breakdown</h3>");
  const auto panel_legend = page.find(
      "<p class=\"legend strip-legend\">A criterion states postconditions the response must "
      "satisfy whatever input drove it. A sample passes the criterion when every one of them "
      "holds on that sample; a cell states the samples it held on, coloured by that share. "
      "Postconditions appear in the order the contract declares them." + keys);
  const auto counts_note = page.find(
      "<p class=\"legend\">Counts are out of every sample: a postcondition judged once and "
      "skipped five times reads 1/6, not 1/1.</p>\n");
  // The strip legend must come before the failure breakdown, and the panel legend and counts note
  // after it, in that order.
  ASSERT_NE(strip_legend, std::string::npos);
  ASSERT_NE(breakdown, std::string::npos);
  ASSERT_NE(panel_legend, std::string::npos);
  ASSERT_NE(counts_note, std::string::npos);
  EXPECT_LT(strip_legend, breakdown);
  EXPECT_LT(breakdown, panel_legend);
  EXPECT_LT(panel_legend, counts_note);
  // The failure condition text is escaped in the breakdown row.
  EXPECT_TRUE(has(page, "<tr><td>strict</td><td>odd &amp; wrong</td><td class=\"num\">1</td>"));
}

// Standings with an empty rows list count as no checks, so every postcondition part is left out.
TEST(MeasurePage, WithoutChecksNoPostconditionParts) {
  TempDir dir;
  dir.write("s/1.yaml", head("s", "c") +
                            "criteria:\n  a:\n    successes: 1\n    trials: 2\n"
                            "    standings: {optionalSlack: '0.5', rows: []}\n"
                            "    failureDistribution: [{condition: late, count: 1, inputIndex: 4}]\n");
  const std::string page = render(dir);
  EXPECT_FALSE(has(page, "Postconditions"));
  EXPECT_FALSE(has(page, "<p class=\"legend strip-legend\">"));
  EXPECT_FALSE(has(page, "Counts are out of every sample"));
  EXPECT_FALSE(has(page, "class=\"postconditions\""));
  // optionalSlack alone still earns the partial-credit badge.
  EXPECT_TRUE(has(page, "<tr><td>a <span class=\"badge partial-credit\">partial credit</span></td>"));
  EXPECT_TRUE(has(page, "<h3>Failure breakdown</h3>"));
  // A failure with an inputIndex names that input in the last breakdown column.
  EXPECT_TRUE(has(page, "<tr><td>a</td><td>late</td><td class=\"num\">1</td><td>input 4</td></tr>\n"));
}

// The only row comes from an input and carries an expected value. This is enough to add the
// Postconditions column, even though the strip in it has no squares.
TEST(MeasurePage, ExpectedValuesAloneStillCountAsChecks) {
  TempDir dir;
  dir.write("s/1.yaml", head("s", "c") +
                            "criteria:\n  a:\n    successes: 1\n    trials: 2\n    standings:\n      rows:\n"
                            "        - {inputIndex: 7, check: names the order, optional: false, passed: 1, "
                            "failed: 1, skipped: 0, observedFraction: 0.5, provenance: input, "
                            "path: $.order, form: equals, expected: '4471'}\n");
  const std::string page = render(dir);
  EXPECT_TRUE(has(page, "<tr><td>a</td><td class=\"cell\">1/2</td><td class=\"postconditions\">"
                        "<span class=\"outcome-strip\"></span></td><td class=\"num\">2</td></tr>\n"));
  // Such rows are listed under an Expected values section, where each gets an anchor id built from
  // the row.
  EXPECT_TRUE(has(page, "<h3>Expected values</h3>"));
  EXPECT_TRUE(has(page, "id=\"exp-7-1-1\""));
}

// File 1 is a bare valid header, file 2 lacks serviceName, and file 3 has a criterion without
// trials. Only file 1 is reported.
TEST(MeasurePage, SkipsAndCountsRecords) {
  TempDir dir;
  dir.write("s/1.yaml", head("s", "c"));
  dir.write("s/2.yaml", "schemaVersion: zintu-baseline-1\nserviceContractId: c\n");
  dir.write("s/3.yaml", head("s", "c") + "criteria: {a: {successes: 1}}\n");
  // With -o the page goes to the file, and stderr gets one line per skipped record followed by a
  // summary line.
  auto r = run_zintu({"measure", dir.path().string(), "-o", (dir.path() / "out.html").string()},
                     kFixedClock);
  // Skipped records do not make the run fail.
  EXPECT_EQ(r.status, 0);
  const auto err = testing_support::lines(r.err);
  ASSERT_EQ(err.size(), 3u) << r.err;
  EXPECT_TRUE(err[0].starts_with("skipped ")) << err[0];
  EXPECT_TRUE(has(err[0], "serviceName")) << err[0];
  EXPECT_TRUE(has(err[1], "trials")) << err[1];
  // The summary counts only the records that were read, so 1.
  EXPECT_TRUE(err[2].starts_with("report over 1 records written to ")) << err[2];
}

// Two contracts of one service give three h2 headings: the overview plus one per contract.
TEST(MeasurePage, TwoContractsFixture) {
  auto r = run_zintu({"measure", (testing_support::source_dir() / "tests/fixtures/measure-two-contracts").string()},
                     kFixedClock);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(has(r.out, "<title>Zintu Measurement Report</title>"));
  EXPECT_EQ(occurrences(r.out, "<h2>"), 3u);
  EXPECT_TRUE(has(r.out, "<tr><td>checkout</td><td>pay.v1</td><td class=\"num\">1</td>"
                         "<td class=\"num\">2</td></tr>\n"));
  EXPECT_TRUE(has(r.out, "<tr><td>checkout</td><td>pay.v2</td><td class=\"num\">1</td>"
                         "<td class=\"num\">1</td></tr>\n"));
  // The fixture's full facts line also checks how a non-completed reason is shown on a real
  // record.
  EXPECT_TRUE(has(r.out, "<p class=\"record-facts\">120 samples · measured 02.03.2026 10:15 UTC · "
                         "95% confidence · <span class=\"badge flagged\">BUDGET_EXHAUSTED</span></p>\n"));
}

// Empty stderr means that every record in the bundled example was read and none was skipped.
TEST(MeasurePage, BundledExampleRendersWithoutSkips) {
  auto r = run_zintu({"measure", (testing_support::source_dir() / "examples/measure").string()},
                     kFixedClock);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(has(r.out, "<title>Zintu Measurement: ticket-summary</title>"));
  EXPECT_TRUE(has(r.out, "measured under <span class=\"measured-under\">support.ticket-summary.v2</span>"));
  EXPECT_TRUE(has(r.out, "Expected values"));
}

}  // namespace
