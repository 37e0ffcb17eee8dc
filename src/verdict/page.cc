/*
 * Renders the verdict report page. render groups the runs by use case, adds an overview table when
 * there is not exactly one group, and gives each run a section through append_run. Each run
 * becomes the only column of its own postcondition Comparison, whose id prefix comes from the
 * run's ordinal on the page so that element ids of different runs stay apart. That comparison
 * feeds the criterion table's strips, the postcondition panels and the expected-values section,
 * while the failure distribution goes only to the breakdown.
 */
#include "verdict/page.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "html/format.h"
#include "html/latency.h"
#include "html/page.h"
#include "postconditions/kit.h"
#include "postconditions/model.h"
#include "postconditions/panels.h"

namespace verdict {

namespace {

constexpr std::string_view kFactSeparator = " \u00b7 ";

// The names of the run's standings blocks that grant partial credit: a stated slack (even an
// empty one) or an optional row on any block of that name. Worked out once per run so that
// the criterion rows look names up instead of rescanning every block.
std::unordered_set<std::string_view> partial_credit_names(const VerdictRun& run) {
  // Views borrow block names from run.standings, so the set must not outlive the run.
  std::unordered_set<std::string_view> names;
  for (const html::StandingsBlockView& block : run.standings) {
    // Tests has_value rather than the slack's text, so an empty stated slack still counts.
    bool partial = block.optional_slack.has_value() ||
                   std::any_of(block.rows.begin(), block.rows.end(),
                               [](const html::StandingsRowView& row) { return row.optional; });
    if (partial) names.insert(block.name);
  }
  return names;
}

void append_facts(html::Page& page, const VerdictRun& run) {
  std::vector<std::string> facts;
  // Stated texts are escaped; the termination badge goes in as returned.
  if (run.samples_executed) facts.push_back(html::escape(*run.samples_executed) + " samples");
  if (run.intent) facts.push_back(html::escape(*run.intent));
  if (run.termination_reason) facts.push_back(html::termination_badge(*run.termination_reason));
  if (facts.empty()) return;
  page += "<p class=\"run-facts\">";
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (i > 0) page += kFactSeparator;
    page += facts[i];
  }
  page += "</p>\n";
}

// A run states one verdict per criterion, so its ids should not repeat. When one does, every
// repeat draws that criterion's whole strip again, and a few megabytes of record would ask for
// gigabytes of squares; repeats are drawn until they have added this many bytes, then dashed.
constexpr std::size_t kRepeatedStripBudget = std::size_t{1} << 24;

constexpr std::string_view kMutedDash = "<span class=\"muted\">-</span>";

void append_criterion_table(html::Page& page, const VerdictRun& run,
                            const postconditions::Comparison& comparison, bool has_postconditions) {
  // The postconditions header appears only when some criterion has checks, and each row then adds
  // a matching cell, so the columns line up.
  page.format(FMT_COMPILE(
      "<table>\n<thead>\n<tr><th>Criterion</th><th>Threshold</th><th>Observed</th>{}"
      "<th>Samples</th><th>Verdict</th></tr>\n</thead>\n<tbody>\n"),
      has_postconditions ? "<th>Postconditions <span class=\"muted\">(contract order)</span></th>"
                         : "");
  const std::unordered_set<std::string_view> partial = partial_credit_names(run);
  // Keys view the rows' ids, which stay valid while run.criteria lives.
  std::unordered_map<std::string_view, std::string> strips;  // by criterion id, drawn once
  std::size_t repeat_budget = kRepeatedStripBudget;
  for (const CriterionRow& row : run.criteria) {
    std::string cell;
    if (has_postconditions) {
      // try_emplace inserts an empty string for a new id, so a strip is drawn only on its id's
      // first appearance and repeats reuse the stored copy.
      auto [drawn, first] = strips.try_emplace(row.id);
      std::string_view strip = drawn->second;
      if (first) {
        // Column 0, because the run is the only column of its comparison.
        drawn->second = postconditions::strip_for_criterion(comparison, 0, row.id);
        strip = drawn->second;
      } else if (strip.size() <= repeat_budget) {
        repeat_budget -= strip.size();
      } else {
        strip = kMutedDash;
      }
      cell = fmt::format(FMT_COMPILE("<td class=\"postconditions\">{}</td>"), strip);
    }
    // Argument 6, the total, appears twice: as the denominator of the observed cell and in the
    // Samples column.
    page.format(FMT_COMPILE(
        "<tr><td>{0}{1}</td><td class=\"num\">{2}</td><td class=\"cell\">{3} {4} ({5}/{6})</td>{7}"
        "<td class=\"num\">{6}</td><td>{8}</td></tr>\n"),
        html::escape(row.id),
        partial.contains(row.id) ? " <span class=\"badge partial-credit\">partial credit</span>" : "",
        row.threshold ? html::escape(*row.threshold) : std::string(kMutedDash),
        rate_bar(row.observed_rate), html::escape(row.observed_rate), html::escape(row.pass),
        html::escape(row.total), cell, verdict_html(row.verdict));
  }
  page += "</tbody>\n</table>\n";
}

}  // namespace

Groups group_by_use_case(std::span<const VerdictRun> runs) {
  Groups groups;
  // The map orders use-case ids by bytes and keeps each list in run order; the pointers need the
  // runs to outlive the groups.
  for (const VerdictRun& run : runs) groups[run.use_case_id].push_back(&run);
  return groups;
}

std::string page_title(const Groups& groups) {
  // With one group its id goes in the title, and render then leaves out the overview and the group
  // heading.
  if (groups.size() == 1) return "Zintu Verdict: " + groups.begin()->first;
  return "Zintu Verdict Report";
}

std::string verdict_html(std::string_view verdict) {
  // Only these two exact strings get a verdict colour; any other text, other casing included, is
  // muted.
  std::string_view klass = verdict == "PASS" ? "verdict-pass" : verdict == "FAIL" ? "verdict-fail" : "muted";
  return fmt::format(FMT_COMPILE("<span class=\"{}\">{}</span>"), klass, html::escape(verdict));
}

std::size_t distinct_criteria(std::span<const VerdictRun* const> runs) {
  std::unordered_set<std::string_view> ids;
  for (const VerdictRun* run : runs)
    for (const CriterionRow& row : run->criteria) ids.insert(row.id);
  return ids.size();
}

void append_overview(html::Page& page, const Groups& groups) {
  page +=
      "<h2>Overview</h2>\n<table>\n<thead>\n<tr><th>Service</th><th>Runs</th><th>Criteria</th>"
      "<th>Verdicts</th></tr>\n</thead>\n<tbody>\n";
  for (const auto& [use_case, runs] : groups) {
    std::string verdicts;
    for (const VerdictRun* run : runs) {
      // Runs without a composite verdict are left out, so the cell can be empty.
      if (!run->composite_verdict) continue;
      if (!verdicts.empty()) verdicts += ' ';
      verdicts += verdict_html(*run->composite_verdict);
    }
    page.format(FMT_COMPILE(
        "<tr><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td>{}</td></tr>\n"),
        html::escape(use_case), runs.size(), distinct_criteria(runs), verdicts);
  }
  page += "</tbody>\n</table>\n";
}

std::string rate_bar(std::string_view observed_rate) {
  std::optional<double> rate = parse_float(observed_rate);
  // When the rate does not parse, an empty string comes back and the rate's text stands alone in
  // its cell.
  if (!rate) return {};
  return fmt::format(FMT_COMPILE(
      "<span class=\"bar-track\"><span class=\"bar-fill pass\" style=\"width:{}%\"></span></span>"),
      html::bar_percent(*rate * 100, 1));
}

std::optional<std::uint64_t> undelivered_samples(const VerdictRun& run) {
  // Counts are 32-bit, so these sums cannot reach 64 bits in any list that fits in memory.
  std::uint64_t delivery = 0;
  std::uint64_t all = 0;
  for (const artefact::FailureDistributionEntry& entry : run.failure_distribution) {
    all += entry.count;
    // An entry without a kind adds to all but not to delivery, so the result stays empty.
    if (entry.kind && *entry.kind == "delivery") delivery += entry.count;
  }
  // A count comes back only when there is at least one failure and every failure is a delivery
  // failure: deliveries of 3 and 2 give 5, and one entry of any other kind gives nothing, as does
  // any stated success.
  if (delivery == 0 || delivery != all) return std::nullopt;
  if (run.successes && *run.successes != 0) return std::nullopt;
  return delivery;
}

void append_run(html::Page& page, const VerdictRun& run, bool headed, std::size_t ordinal) {
  if (headed) {
    page += "<h3>Run ";
    page += run.timestamp ? html::escape(html::stated_instant(*run.timestamp)) : "run";
    page += "</h3>\n";
  }
  append_facts(page, run);
  if (std::optional<std::uint64_t> undelivered = undelivered_samples(run))
    page.format(FMT_COMPILE(
        "<p class=\"nothing-delivered\"><b>Nothing was delivered.</b> Not one of the {} received a "
        "response to judge, so what follows is a verdict on reaching the service rather than on "
        "what it answered. The breakdown below states what happened.</p>\n"),
        html::count_noun(*undelivered, "sample"));

  // The run is the only column of its own comparison; its failure distribution goes only to
  // the breakdown, so the panels draw from the standings alone.
  const postconditions::Column column{
      .name = run.timestamp ? std::string_view(*run.timestamp) : std::string_view(run.use_case_id),
      .blocks = run.standings,
      .distribution = {},
      .inputs = {},
      .ordinal = 1,
      .successes = 0,
      .failures = 0,
  };
  // The column lives in this call and borrows run.standings, so the comparison built from it is
  // used only here.
  const std::span<const postconditions::Column> columns(&column, 1);
  postconditions::Comparison comparison = postconditions::Comparison::build(columns);
  // The ordinal keeps this run's panel ids and strip links apart from other runs' on the same
  // page.
  comparison.id_prefix = postconditions::id_prefix(ordinal);
  // Any check counts here, expected values included.
  const bool has_postconditions =
      std::any_of(comparison.criteria.begin(), comparison.criteria.end(),
                  [](const postconditions::CriterionView& c) { return !c.checks.empty(); });

  append_criterion_table(page, run, comparison, has_postconditions);
  if (has_postconditions)
    postconditions::append_strip_legend(
        page,
        "One square per postcondition, in the contract\u2019s order; its colour is the share of "
        "samples the check held on.");

  const std::vector<html::FailureGroup> breakdown{html::FailureGroup{
      .label = run.timestamp ? html::stated_instant(*run.timestamp) : run.use_case_id,
      .entries = run.failure_distribution,
  }};
  html::append_failure_breakdown(page, "Run", breakdown);
  // Neither call depends on has_postconditions; append_blocks returns at once when the comparison
  // has no check.
  postconditions::append_blocks(page, comparison, columns);
  postconditions::append_expected_values(page, comparison, columns);
}

void render(html::Page& page, std::span<const VerdictRun> runs) {
  std::size_t ordinal = 0;  // of the run on the page, for its element ids
  const Groups groups = group_by_use_case(runs);
  html::append_page_start(page, page_title(groups), style_rules);
  // With no runs at all the page still shows the overview, with an empty table.
  if (groups.size() != 1) append_overview(page, groups);
  for (const auto& [use_case, group] : groups) {
    if (groups.size() != 1) page.format(FMT_COMPILE("<h2>{}</h2>\n"), html::escape(use_case));
    // Pre-increment numbers the first run 1; a run gets its own heading only when its group holds
    // more than one run.
    for (const VerdictRun* run : group) append_run(page, *run, group.size() > 1, ++ordinal);
  }
  html::append_page_end(page);
}

}  // namespace verdict
