// The verdict report: grouping by use case, the overview, run sections and the files it skips.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support.h"
#include "verdict/page.h"
#include "verdict/reader.h"

using testing_support::Into;

namespace {

using testing_support::read_file;
using testing_support::run_zintu;
using testing_support::TempDir;

// The namespace the tests put on their verdict-record roots. Files whose root has another
// namespace or none are skipped.
const std::string kNs = "http://zintu.dev/verdict/1.0";
// Fixture and example directories are found under the repository's source directory, which is
// given by source_dir.
const std::string kFixtures = testing_support::source_dir().string() + "/tests/fixtures";
const std::string kExamples = testing_support::source_dir().string() + "/examples";

// ---- helpers ----

verdict::CriterionRow criterion(std::string id, std::string verdict = "PASS",
                                std::string rate = "0.5") {
  // Every criterion row states 5 passes out of 10 and no threshold, so tests vary only the id, the
  // verdict and the rate. The Samples column then shows 10 and the Observed column ends in
  // "(5/10)".
  return verdict::CriterionRow{.id = std::move(id), .verdict = std::move(verdict), .pass = "5",
                               .total = "10", .observed_rate = std::move(rate), .threshold = {}};
}

// Gives a run of the given use case with one default criterion per id, in order. Duplicate ids are
// kept as separate rows.
verdict::VerdictRun run_of(std::string use_case, std::vector<std::string> ids = {}) {
  verdict::VerdictRun run;
  run.use_case_id = std::move(use_case);
  for (std::string& id : ids) run.criteria.push_back(criterion(std::move(id)));
  return run;
}

// Gives a standings row of criterion provenance keyed to input 0, with 3 passed and 1 failed. The
// optional flag marks it as an optional check, which the partial credit test relies on.
html::StandingsRowView standings_row(std::string check, bool optional = false) {
  html::StandingsRowView row;
  row.input_key = "0";
  row.check = std::move(check);
  row.passed = 3;
  row.failed = 1;
  row.optional = optional;
  row.provenance = html::Provenance::Criterion;
  return row;
}

// Into appends its page text to page when the full expression ends, so page is complete before the
// return.
std::string section(const verdict::VerdictRun& run, bool headed = false) {
  std::string page;
  verdict::append_run(Into(page), run, headed);
  return page;
}

// The page's main part, without the frame.
std::string body(const std::string& page) {
  // Both markers include their line feed. The 7 characters of "<main>\n" are skipped, and the
  // closing tag is left out of the result.
  auto start = page.find("<main>\n");
  auto end = page.find("</main>\n");
  if (start == std::string::npos || end == std::string::npos) return "(no main)";
  return page.substr(start + 7, end - start - 7);
}

// Wraps body in a verdict-record root in kNs whose use case is uc. Any root_attributes must begin
// with a space.
std::string record(const std::string& body, const std::string& root_attributes = "") {
  return "<verdict-record xmlns='" + kNs + "'" + root_attributes + "><identity use-case-id='uc'/>" +
         body + "</verdict-record>";
}

// SOURCE_DATE_EPOCH at 0 pins the time the program takes as now, so its output does not change
// from one run to the next.
const std::map<std::string, std::string> kFixedClock = {{"SOURCE_DATE_EPOCH", "0"}};

// ---- pure parts ----

TEST(VerdictPage, VerdictSpanClassIsExactAndCaseSensitive) {
  struct Case { std::string verdict, html; };
  // Only the exact words PASS and FAIL get their coloured classes. Text in another case, text with
  // a trailing space and empty text are muted, and markup characters are escaped.
  const std::vector<Case> cases = {
      {"PASS", "<span class=\"verdict-pass\">PASS</span>"},
      {"FAIL", "<span class=\"verdict-fail\">FAIL</span>"},
      {"pass", "<span class=\"muted\">pass</span>"},
      {"PASS ", "<span class=\"muted\">PASS </span>"},
      {"", "<span class=\"muted\"></span>"},
      {"<b>&\"", "<span class=\"muted\">&lt;b&gt;&amp;&quot;</span>"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict::verdict_html(c.verdict), c.html) << c.verdict;
}

TEST(VerdictPage, RateBarWidthIsClampedWithOneDecimal) {
  struct Case { std::string rate, width; };
  // The rate is read as a number, clamped to the range 0 to 1, and turned into a percentage with
  // one decimal: 0.95 gives 95.0, 1.5 gives 100.0, 1e-3 gives 0.1, and a leading plus sign or a
  // missing leading zero is accepted.
  const std::vector<Case> cases = {
      {"0.95", "95.0"}, {"1.5", "100.0"}, {"-0.2", "0.0"}, {"0", "0.0"},
      {"1e-3", "0.1"},  {"+0.5", "50.0"}, {"inf", "100.0"}, {"-Infinity", "0.0"},
      {"NaN", "0.0"},   {".25", "25.0"},
      // Exact ties go to the even digit; 0.35 lies just below its tie.
      {"0.0025", "0.2"}, {"0.1225", "12.2"}, {"0.0035", "0.4"},
      // A rate that is not a number, or a negative zero, draws an empty bar.
      {"-0", "0.0"}, {"-nan", "0.0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(verdict::rate_bar(c.rate),
              "<span class=\"bar-track\"><span class=\"bar-fill pass\" style=\"width:" + c.width +
                  "%\"></span></span>")
        << c.rate;
  // Text that does not parse as a whole number, such as one with a leading space, a decimal comma,
  // a percent sign or an unfinished exponent, gives no markup at all.
  for (const char* text : {"n/a", "", " 0.5", "0,5", "95%", "1e"})
    EXPECT_EQ(verdict::rate_bar(text), "") << text;
}

TEST(VerdictPage, GroupsByUseCaseInByteOrderKeepingDiscoveryOrder) {
  // Keys sort by bytes, so "B" comes before "a", and the two-byte é comes after all of ASCII.
  // Within a group the runs keep their input order.
  const std::vector<verdict::VerdictRun> runs = {run_of("b"), run_of("a"), run_of("b"),
                                                 run_of("B"), run_of("\xc3\xa9")};
  const verdict::Groups groups = verdict::group_by_use_case(runs);
  std::vector<std::string> keys;
  for (const auto& [key, list] : groups) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
  ASSERT_EQ(groups.at("b").size(), 2u);
  // Groups hold pointers into the runs vector, not copies, so that vector must outlive them.
  EXPECT_EQ(groups.at("b")[0], &runs[0]);
  EXPECT_EQ(groups.at("b")[1], &runs[2]);
}

TEST(VerdictPage, TitleNamesTheUseCaseOnlyWhenThereIsExactlyOne) {
  const std::vector<verdict::VerdictRun> none;
  // Two runs of the same use case still form a single group, so the title names it. The title text
  // itself is left unescaped.
  const std::vector<verdict::VerdictRun> one = {run_of("checkout <v2>"), run_of("checkout <v2>")};
  const std::vector<verdict::VerdictRun> two = {run_of("a"), run_of("b")};
  EXPECT_EQ(verdict::page_title(verdict::group_by_use_case(none)), "Zintu Verdict Report");
  EXPECT_EQ(verdict::page_title(verdict::group_by_use_case(one)), "Zintu Verdict: checkout <v2>");
  EXPECT_EQ(verdict::page_title(verdict::group_by_use_case(two)), "Zintu Verdict Report");
  // The frame escapes the title itself.
  std::string page;
  verdict::render(Into(page), one);
  EXPECT_NE(page.find("<title>Zintu Verdict: checkout &lt;v2&gt;</title>"),
            std::string::npos);
}

TEST(VerdictPage, StyleRulesFollowTheSharedStylesheet) {
  // 207 is the length in characters of the shared rules. A change to the stylesheet must update
  // this count.
  EXPECT_EQ(verdict::style_rules.size(), 207u);
  std::string page;
  verdict::render(Into(page), {});
  // The shared rules must be the last thing inside the style element.
  EXPECT_NE(page.find(std::string(verdict::style_rules) + "</style>\n"), std::string::npos);
}

TEST(VerdictPage, CriteriaCountsDistinctIdsOverTheGroup) {
  // beta appears three times over two runs but counts once, so alpha, beta and gamma give 3. A run
  // without criteria gives 0.
  const std::vector<verdict::VerdictRun> runs = {run_of("u", {"alpha", "beta"}),
                                                 run_of("u", {"beta", "gamma", "beta"})};
  const verdict::Groups groups = verdict::group_by_use_case(runs);
  EXPECT_EQ(verdict::distinct_criteria(groups.at("u")), 3u);
  const std::vector<verdict::VerdictRun> empty = {run_of("u")};
  EXPECT_EQ(verdict::distinct_criteria(verdict::group_by_use_case(empty).at("u")), 0u);
}

TEST(VerdictPage, OverviewShowsOnlyStatedCompositesInRunOrder) {
  // Rows come out in key order: a, then b, then c&d, with c&d escaped. Criteria counts distinct
  // ids, so b's two runs with x give 1. Only runs that state a composite verdict add a span, in
  // run order, joined by a single space.
  std::vector<verdict::VerdictRun> runs = {run_of("b", {"x"}), run_of("a", {"x", "y"}),
                                           run_of("b", {"x"}), run_of("c&d")};
  runs[0].composite_verdict = "FAIL";
  runs[2].composite_verdict = "PASS";
  std::string page;
  verdict::append_overview(Into(page), verdict::group_by_use_case(runs));
  EXPECT_EQ(page,
            "<h2>Overview</h2>\n<table>\n<thead>\n<tr><th>Service</th><th>Runs</th><th>Criteria</th>"
            "<th>Verdicts</th></tr>\n</thead>\n<tbody>\n"
            "<tr><td>a</td><td class=\"num\">1</td><td class=\"num\">2</td><td></td></tr>\n"
            "<tr><td>b</td><td class=\"num\">2</td><td class=\"num\">1</td><td><span "
            "class=\"verdict-fail\">FAIL</span> <span class=\"verdict-pass\">PASS</span></td></tr>\n"
            "<tr><td>c&amp;d</td><td class=\"num\">1</td><td class=\"num\">0</td><td></td></tr>\n"
            "</tbody>\n</table>\n");
}

TEST(VerdictPage, NothingDeliveredOnlyWhenEveryFailureIsADelivery) {
  using Entry = artefact::FailureDistributionEntry;
  // Gives a failure entry with condition c and the given count and kind.
  auto entry = [](std::uint32_t count, std::optional<std::string> kind) {
    return Entry{.condition = "c", .count = count, .kind = std::move(kind)};
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::optional<std::uint64_t> successes;
    std::optional<std::uint64_t> undelivered;
  };
  // The test expects a total only when four things hold: the lowercase delivery counts sum above
  // zero, every entry of any other kind counts zero, and successes is unset or zero. Two maximal
  // 32-bit counts sum to 8589934590, so the total is held in 64 bits.
  const std::vector<Case> cases = {
      {"all deliveries", {entry(3, "delivery"), entry(1, "delivery")}, std::nullopt, 4},
      {"successes 0", {entry(1, "delivery")}, 0, 1},
      {"successes 3", {entry(2, "delivery")}, 3, std::nullopt},
      {"one other kind", {entry(2, "delivery"), entry(1, std::nullopt)}, std::nullopt, std::nullopt},
      {"kind in another case", {entry(2, "Delivery")}, std::nullopt, std::nullopt},
      {"deliveries of zero", {entry(0, "delivery")}, std::nullopt, std::nullopt},
      {"other kind counting zero", {entry(2, "delivery"), entry(0, "other")}, std::nullopt, 2},
      {"no entries", {}, std::nullopt, std::nullopt},
      {"largest counts", {entry(4294967295u, "delivery"), entry(4294967295u, "delivery")}, std::nullopt,
       8589934590u},
  };
  for (const Case& c : cases) {
    verdict::VerdictRun run = run_of("u");
    run.failure_distribution = c.entries;
    run.successes = c.successes;
    EXPECT_EQ(verdict::undelivered_samples(run), c.undelivered) << c.name;
  }
  verdict::VerdictRun run = run_of("u");
  run.failure_distribution = {entry(1, "delivery")};
  // With no successes stated and one delivery failure, the notice appears and gives the count of 1
  // with the word "sample".
  EXPECT_NE(section(run).find(
                "<p class=\"nothing-delivered\"><b>Nothing was delivered.</b> Not one of the 1 sample "
                "received a response to judge, so what follows is a verdict on reaching the service "
                "rather than on what it answered. The breakdown below states what happened.</p>\n"),
            std::string::npos);
  // A stated count of successes above zero removes the notice.
  run.successes = 3;
  EXPECT_EQ(section(run).find("nothing-delivered"), std::string::npos);
}

TEST(VerdictPage, FactsAreTheStatedOnesInOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> samples, intent, reason;
    std::string facts;
  };
  // Facts come in the order samples, intent, reason, joined by a middle dot. The samples text
  // appears as given, even "1" or "abc", always followed by "samples". COMPLETED gets an ok badge,
  // while BUDGET is flagged. With nothing stated, no facts paragraph is written.
  const std::vector<Case> cases = {
      {"all", "40", "VERIFICATION", "COMPLETED",
       "<p class=\"run-facts\">40 samples \u00b7 VERIFICATION \u00b7 <span class=\"badge ok\">COMPLETED"
       "</span></p>\n"},
      {"one sample", "1", std::nullopt, std::nullopt, "<p class=\"run-facts\">1 samples</p>\n"},
      {"not a number", "abc", std::nullopt, std::nullopt, "<p class=\"run-facts\">abc samples</p>\n"},
      {"escaped", std::nullopt, "<i>", "BUDGET", "<p class=\"run-facts\">&lt;i&gt; \u00b7 <span "
       "class=\"badge flagged\">BUDGET</span></p>\n"},
      {"none", std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    verdict::VerdictRun run = run_of("u");
    run.samples_executed = c.samples;
    run.intent = c.intent;
    run.termination_reason = c.reason;
    const std::string page = section(run);
    // Each section must begin with its facts, if any, and then go straight to the criterion table.
    EXPECT_TRUE(page.starts_with(c.facts + "<table>\n")) << c.name << "\n" << page;
  }
}

TEST(VerdictPage, RunHeadingOnlyWhenTheGroupHoldsSeveralRuns) {
  verdict::VerdictRun run = run_of("u");
  // Without a timestamp the heading reads "Run run", and an unheaded section starts with its
  // table.
  EXPECT_TRUE(section(run, true).starts_with("<h3>Run run</h3>\n<table>\n"));
  EXPECT_TRUE(section(run, false).starts_with("<table>\n"));
  run.timestamp = "2025-03-14T02:10:07Z";
  // An ISO timestamp is shown as day.month.year hours:minutes UTC, dropping the seconds. Text that
  // does not parse is shown as given, escaped.
  EXPECT_TRUE(section(run, true).starts_with("<h3>Run 14.03.2025 02:10 UTC</h3>\n"));
  run.timestamp = "yesterday <night>";
  EXPECT_TRUE(section(run, true).starts_with("<h3>Run yesterday &lt;night&gt;</h3>\n"));
}

TEST(VerdictPage, CriterionRowsWithoutPostconditions) {
  verdict::VerdictRun run = run_of("u");
  // A rate that is not a number draws no bar but keeps the space before the rate. A missing
  // threshold shows a muted dash, and the pass text is escaped inside the parentheses.
  run.criteria = {criterion("a<b", "pass", "n/a"), criterion("c", "FAIL", "0.95")};
  run.criteria[1].threshold = "0.9";
  run.criteria[1].pass = "x&y";
  const std::string page = section(run);
  EXPECT_EQ(page,
            "<table>\n<thead>\n<tr><th>Criterion</th><th>Threshold</th><th>Observed</th><th>Samples"
            "</th><th>Verdict</th></tr>\n</thead>\n<tbody>\n"
            "<tr><td>a&lt;b</td><td class=\"num\"><span class=\"muted\">-</span></td><td "
            "class=\"cell\"> n/a (5/10)</td><td class=\"num\">10</td><td><span class=\"muted\">pass"
            "</span></td></tr>\n"
            "<tr><td>c</td><td class=\"num\">0.9</td><td class=\"cell\"><span class=\"bar-track\"><span "
            "class=\"bar-fill pass\" style=\"width:95.0%\"></span></span> 0.95 (x&amp;y/10)</td><td "
            "class=\"num\">10</td><td><span class=\"verdict-fail\">FAIL</span></td></tr>\n"
            "</tbody>\n</table>\n");
}

TEST(VerdictPage, CriterionTableWithStripsAndLegend) {
  verdict::VerdictRun run = run_of("u", {"a", "b"});
  // One standings block named after a criterion adds the Postconditions column to the whole table,
  // with a strip legend after it.
  run.standings.push_back(html::StandingsBlockView{.name = "a", .rows = {standings_row("holds")}});
  const std::string page = section(run);
  EXPECT_NE(page.find("<tr><th>Criterion</th><th>Threshold</th><th>Observed</th><th>Postconditions "
                      "<span class=\"muted\">(contract order)</span></th><th>Samples</th>"),
            std::string::npos);
  // A criterion without checks gets the muted dash of the strip widget.
  EXPECT_NE(page.find("(5/10)</td><td class=\"postconditions\"><span class=\"muted\">-</span></td><td "
                      "class=\"num\">10</td>"),
            std::string::npos);
  EXPECT_NE(page.find("(5/10)</td><td class=\"postconditions\"><span class=\"outcome-strip\"><a "
                      "class=\"sq-link\" href=\"#pc-1-1-panel\""),
            std::string::npos);
  EXPECT_NE(page.find("</tbody>\n</table>\n<p class=\"legend strip-legend\">One square per "
                      "postcondition, in the contract\u2019s order; its colour is the share of "
                      "samples the check held on.<span class=\"key\"><span class=\"ramp\"></span><span "
                      "class=\"ramp-ends\"><span>none held</span><span>all held</span></span></span>"
                      "<span class=\"key\"><span class=\"sq\" style=\"background:#f9a825\"></span> "
                      "nothing to judge \u2014 not a rate, and off the scale</span></p>\n"),
            std::string::npos);
  // The panels follow, with their own legend.
  EXPECT_NE(page.find("<summary id=\"pc-1-1\">"), std::string::npos);
}

TEST(VerdictPage, RepeatedCriterionIdsRepeatTheirStripWithinABound) {
  const std::string strip_cell = "<td class=\"postconditions\"><span class=\"outcome-strip\">";
  const std::string dash_cell = "<td class=\"postconditions\"><span class=\"muted\">-</span></td>";
  auto count = [](const std::string& page, const std::string& fragment) {
    std::size_t n = 0;
    // Matches may overlap, because each search restarts one byte past the last hit.
    for (auto at = page.find(fragment); at != std::string::npos; at = page.find(fragment, at + 1)) ++n;
    return n;
  };

  // A few repeats draw the same strip on every row.
  verdict::VerdictRun run = run_of("u", {"a", "b", "a", "a"});
  run.standings.push_back(html::StandingsBlockView{.name = "a", .rows = {standings_row("holds")}});
  std::string page = section(run);
  EXPECT_EQ(count(page, strip_cell + "<a class=\"sq-link\" href=\"#pc-1-1-panel\""), 3u);
  EXPECT_EQ(count(page, dash_cell), 1u);  // b has no checks

  // Many repeats of a criterion with many checks would multiply into gigabytes of squares.
  run = run_of("u", std::vector<std::string>(400, "a"));
  html::StandingsBlockView block{.name = "a"};
  for (int i = 0; i < 2000; ++i) block.rows.push_back(standings_row("check " + std::to_string(i)));
  run.standings = {block};
  page = section(run);
  const std::size_t strips = count(page, strip_cell);
  EXPECT_GT(strips, 10u);
  EXPECT_LT(strips, 400u);
  EXPECT_EQ(strips + count(page, dash_cell), 400u);
  EXPECT_LT(page.size(), std::size_t{40} << 20);
  // Once dashed, every later repeat is dashed too.
  EXPECT_EQ(page.find(strip_cell, page.find(dash_cell)), std::string::npos);
}

TEST(VerdictPage, PartialCreditFromAnyBlockOfTheCriterion) {
  struct Case {
    const char* name;
    std::vector<html::StandingsBlockView> blocks;
    bool badge;
  };
  // The badge appears when any block bearing the criterion's name states a slack, even an empty
  // one, or holds an optional row. Names match case-sensitively, so a block named A gives no
  // badge.
  const std::vector<Case> cases = {
      {"empty slack", {{.name = "a", .rows = {}, .optional_slack = ""}}, true},
      {"optional row", {{.name = "a", .rows = {standings_row("c"), standings_row("d", true)}}}, true},
      {"second block of the name", {{.name = "a", .rows = {standings_row("c")}},
                                    {.name = "a", .rows = {}, .optional_slack = "2"}}, true},
      {"plain block", {{.name = "a", .rows = {standings_row("c")}}}, false},
      {"another name", {{.name = "A", .rows = {}, .optional_slack = "1"}}, false},
  };
  const std::string badge = "<tr><td>a <span class=\"badge partial-credit\">partial credit</span></td>";
  for (const Case& c : cases) {
    verdict::VerdictRun run = run_of("u", {"a"});
    run.standings = c.blocks;
    EXPECT_EQ(section(run).find(badge) != std::string::npos, c.badge) << c.name;
  }
}

TEST(VerdictPage, FailureBreakdownNamesTheRun) {
  verdict::VerdictRun run = run_of("checkout");
  // Without a timestamp, the breakdown row's first cell names the use case; with one, it shows the
  // formatted time instead.
  run.failure_distribution = {{.condition = "timeout", .count = 2}};
  EXPECT_NE(section(run).find("<tr><td>checkout</td><td>timeout</td><td class=\"num\">2</td>"),
            std::string::npos);
  run.timestamp = "2025-03-14T02:10:07Z";
  EXPECT_NE(section(run).find("<tr><td>14.03.2025 02:10 UTC</td><td>timeout</td>"), std::string::npos);
}

TEST(VerdictPage, PanelColumnIsNamedByTheTimestampAsWritten) {
  verdict::VerdictRun run = run_of("checkout", {"a"});
  run.standings.push_back(html::StandingsBlockView{.name = "a", .rows = {standings_row("holds")}});
  // The panel column's title is the use case, or else the timestamp exactly as written in the
  // record, not the formatted heading.
  EXPECT_NE(section(run).find("<span class=\"pc-cell\" title=\"checkout\">Held</span>"), std::string::npos);
  run.timestamp = "2025-03-14T02:10:07Z";
  EXPECT_NE(section(run).find("<span class=\"pc-cell\" title=\"2025-03-14T02:10:07Z\">Held</span>"),
            std::string::npos);
}

// ---- the whole program ----

TEST(VerdictReport, SeveralUseCasesGetAnOverviewAndHeadings) {
  // Every fixture is valid, so standard error must stay empty, and the page goes to standard
  // output.
  auto r = run_zintu({"verdict", kFixtures + "/verdict-use-cases"}, kFixedClock);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("<title>Zintu Verdict Report</title>"), std::string::npos);
  const std::string main = body(r.out);
  // basket has two runs over three distinct criteria and no stated composite, while search has one
  // run with PASS. Each use case gets an h2, and inside basket each run gets an h3.
  EXPECT_TRUE(main.starts_with(
      "<h2>Overview</h2>\n<table>\n<thead>\n<tr><th>Service</th><th>Runs</th><th>Criteria</th>"
      "<th>Verdicts</th></tr>\n</thead>\n<tbody>\n"
      "<tr><td>basket</td><td class=\"num\">2</td><td class=\"num\">3</td><td></td></tr>\n"
      "<tr><td>search</td><td class=\"num\">1</td><td class=\"num\">1</td><td><span "
      "class=\"verdict-pass\">PASS</span></td></tr>\n</tbody>\n</table>\n"
      "<h2>basket</h2>\n<h3>Run run</h3>\n<table>\n"))
      << main;
  // The offset 30 lies past the start of basket's first run heading, so this search finds the
  // second one.
  auto second_run = main.find("<h3>Run run</h3>\n<table>\n", main.find("<h2>basket</h2>") + 30);
  auto search = main.find("<h2>search</h2>\n<table>\n");
  EXPECT_NE(second_run, std::string::npos);
  EXPECT_NE(search, std::string::npos);
  EXPECT_LT(second_run, search);
  EXPECT_EQ(main.find("<h3>Run 02.04.2025"), std::string::npos);  // a lone run has no heading
}

TEST(VerdictReport, OneUseCaseOverSeveralServicesIsOneGroup) {
  // Runs of one use case taken from several service directories form a single group. There is no
  // overview and no h2, the title names the use case, and the runs get h3 headings because there
  // are several.
  auto r = run_zintu({"verdict", kFixtures + "/verdict-one-use-case"}, kFixedClock);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("<title>Zintu Verdict: refunds</title>"), std::string::npos);
  const std::string main = body(r.out);
  EXPECT_TRUE(main.starts_with("<h3>Run 02.04.2025 08:00 UTC</h3>\n<table>\n")) << main;
  EXPECT_EQ(main.find("<h2>"), std::string::npos);
  EXPECT_NE(main.find("<h3>Run run</h3>\n<p class=\"run-facts\">4 samples</p>\n<p "
                      "class=\"nothing-delivered\"><b>Nothing was delivered.</b> Not one of the 4 "
                      "samples received"),
            std::string::npos);
  // Delivery failures get a "no delivery" badge before their condition.
  EXPECT_NE(main.find("<tr><td>refunds</td><td><span class=\"badge delivery\">no delivery</span> "
                      "connection refused</td><td class=\"num\">3</td>"),
            std::string::npos);
}

TEST(VerdictReport, ASingleRunStartsWithItsFacts) {
  TempDir dir;
  // A lone run gets neither overview nor heading, so its facts open the main part.
  dir.write("svc/r.xml", record("<execution intent='SMOKE'/><per-criterion/>"));
  auto r = run_zintu({"verdict", dir.path().string()}, kFixedClock);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("<title>Zintu Verdict: uc</title>"), std::string::npos);
  // No rows: the table's head and foot only.
  EXPECT_EQ(body(r.out),
            "<p class=\"run-facts\">SMOKE</p>\n<table>\n<thead>\n<tr><th>Criterion</th><th>Threshold"
            "</th><th>Observed</th><th>Samples</th><th>Verdict</th></tr>\n</thead>\n<tbody>\n</tbody>\n"
            "</table>\n");
}

TEST(VerdictReport, FilesThatAreNotVerdictRecordsAreSkipped) {
  TempDir dir;
  const std::string d = dir.path().string();
  // A file directly in the root, an upper-case .XML name and a .bak name all produce no line. Each
  // .xml file in a service directory that fails is reported with its reason, in the order of the
  // file names.
  dir.write("top.xml", record("<per-criterion/>"));  // not in a service directory
  dir.write("svc/a.XML", record("<per-criterion/>"));
  dir.write("svc/a.xml.bak", record("<per-criterion/>"));
  dir.write("svc/b-dtd.xml", "<!DOCTYPE verdict-record><verdict-record/>");
  dir.write("svc/c-empty.xml", "");
  dir.write("svc/d-bare.xml", "<verdict-record><identity use-case-id='u'/><per-criterion/></verdict-record>");
  dir.write("svc/e-other.xml", "<verdict-record xmlns='urn:other'/>");
  dir.write("svc/f-report.xml", "<r:report xmlns:r='" + kNs + "'/>");
  dir.write("svc/g-rejected.xml", record(""));
  dir.write("svc/h-bad-xml.xml", "<verdict-record>");
  dir.write("svc/i-latin1.xml", "<verdict-record a='\xe9'/>");
  dir.write("svc/k-ok.xml", record("<per-criterion/>"));
  // A directory with a record's name is reported as unreadable, not passed over.
  std::filesystem::create_directories(dir.path() / "svc" / "j-dir.xml");
  // -o writes the page to a file whose directory does not exist yet, and the summary line goes to
  // standard error. The one valid run is k-ok.xml.
  auto r = run_zintu({"verdict", d, "-o", d + "/out/page.html"});
  EXPECT_EQ(r.status, 0);
  const std::string s = d + "/svc/";
  EXPECT_EQ(r.err,
            "skipped (invalid XML: XML with DTD detected): " + s + "b-dtd.xml\n"
            "skipped (invalid XML: the document does not have a root node): " + s + "c-empty.xml\n"
            "skipped (not a verdict-record document): " + s + "d-bare.xml\n"
            "skipped (not a verdict-record document): " + s + "e-other.xml\n"
            "skipped (states report, not verdict-record): " + s + "f-report.xml\n"
            "skipped (invalid verdict-record document: per-criterion is missing): " + s + "g-rejected.xml\n"
            "skipped (invalid XML: the root node was opened but never closed): " + s + "h-bad-xml.xml\n"
            "skipped (unreadable: stream did not contain valid UTF-8): " + s + "i-latin1.xml\n"
            "skipped (unreadable: Is a directory (os error 21)): " + s + "j-dir.xml\n"
            "report over 1 runs written to " + d + "/out/page.html\n");
}

TEST(VerdictReport, NotesFollowTheSkipsInDiscoveryOrder) {
  TempDir dir;
  const std::string d = dir.path().string();
  // An unnamed criterion and a row without the needed attributes cost only a note; the run itself
  // is kept, so the report covers 2 runs.
  const std::string unnamed = "<postcondition-standings><criterion/></postcondition-standings>";
  const std::string bad_row =
      "<postcondition-standings><criterion name='lat\"ency'><row check='c'/></criterion>"
      "</postcondition-standings>";
  dir.write("a/1.xml", record("<per-criterion/>" + bad_row));
  dir.write("a/2.xml", "<report/>");
  dir.write("b/1.xml", record("<per-criterion/>" + unnamed));
  auto r = run_zintu({"verdict", d, "-o", d + "/page.html"});
  EXPECT_EQ(r.status, 0);
  // Every skip is printed before any note, even though a/1.xml is found first. The quote in the
  // criterion name appears with a backslash before it.
  EXPECT_EQ(r.err, "skipped (states report, not verdict-record): " + d + "/a/2.xml\n"
                   "ignoring a malformed standings row for \"lat\\\"ency\" in " + d + "/a/1.xml\n"
                   "ignoring an unnamed standings criterion in " + d + "/b/1.xml\n"
                   "report over 2 runs written to " + d + "/page.html\n");
}

TEST(VerdictReport, NothingRenderableWritesNoPage) {
  TempDir dir;
  const std::string d = dir.path().string();
  dir.write("svc/r.xml", "<report/>");
  auto r = run_zintu({"verdict", d, "-o", d + "/page.html"});
  // When no file yields a run, the exit status is 1 and no page file is created.
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(std::filesystem::exists(d + "/page.html"));
  // The page that was built for no run at all: the overview's head and foot only.
  std::string page;
  // With no runs at all, the page's main part is only the overview table's head and foot.
  verdict::render(Into(page), {});
  EXPECT_NE(page.find("<title>Zintu Verdict Report</title>"), std::string::npos);
  EXPECT_EQ(body(page),
            "<h2>Overview</h2>\n<table>\n<thead>\n<tr><th>Service</th><th>Runs</th><th>Criteria</th>"
            "<th>Verdicts</th></tr>\n</thead>\n<tbody>\n</tbody>\n</table>\n");
}

TEST(VerdictReport, TheExampleShowsEverySection) {
  // The shipped example must render with no messages and contain each fragment listed below.
  auto r = run_zintu({"verdict", kExamples + "/verdict"}, kFixedClock);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  for (const char* fragment : {
           "<title>Zintu Verdict: checkout-summary</title>",
           "<h3>Run 14.03.2025 02:10 UTC</h3>\n<p class=\"run-facts\">40 samples \u00b7 VERIFICATION",
           "<h3>Run 15.03.2025 02:09 UTC</h3>\n",
           "<span class=\"badge partial-credit\">partial credit</span>",
           "<p class=\"legend strip-legend\">One square per postcondition",
           "<h3>Failure breakdown</h3>",
           "<h3>Expected values</h3>",
       })
    EXPECT_NE(r.out.find(fragment), std::string::npos) << fragment;
}

}  // namespace
