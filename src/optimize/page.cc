/*
 * Writes the optimization report page as HTML into an html::Page. render writes the page start, an
 * overview table when there are several runs, and the legends, then calls append_run once per run.
 * append_run builds a RunView, which ranks the iterations once, also keeps them in
 * iteration-number order, and builds the postcondition columns and comparison from that number
 * order. The leaderboard rows are written in ranking order, but strips, diffs and latency rows
 * refer to positions in number order. With hide_scores set, the score column, the score in the
 * convergence line and the score in the overview are all left out.
 */
#include "optimize/page.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "html/diff.h"
#include "html/format.h"
#include "html/latency.h"
#include "html/page.h"
#include "postconditions/kit.h"
#include "postconditions/model.h"
#include "postconditions/panels.h"
#include "optimize/trajectory.h"

namespace optimize {

namespace {

// Style rules passed to html::append_page_start alongside the shared stylesheet.
constexpr std::string_view kExtraCss =
    ".bar-fill.score { background: var(--accent-color); }"
    ".convergence { font-size: 0.875rem; margin: 0.25rem 0 0.75rem; }"
    "tr.best-row td { background: #e8f5e9; }"
    ".badge.best { background: #e8f5e9; color: var(--pass-color); border: 1px solid var(--pass-color); }"
    ".trajectory-svg { overflow: visible; }"
    ".trajectory-line { fill: none; stroke: var(--accent-color); stroke-width: 2; }"
    ".trajectory-dot { fill: var(--accent-color); }"
    ".trajectory-best { fill: var(--pass-color); stroke: var(--bg-white); stroke-width: 1.5; }"
    ".trajectory-note { font-size: 0.75rem; color: var(--text-muted); }"
    ".mark-best { color: var(--pass-color); }"
    ".stated-block { background: var(--bg-white); border: 1px solid var(--border-color);padding: 0.5rem 0.75rem; "
    "font-size: 0.8rem; }"
    ".stated-block dl dl { margin-left: 1rem; }"
    ".stated-block dt { color: var(--text-muted); }"
    ".stated-block dd { margin: 0 0 0.25rem 1rem; }"
    ".stated-block ol { margin: 0 0 0.25rem 1.5rem; }";

// Written only when at least one run has a tied rank.
constexpr std::string_view kTieLegend =
    "<p class=\"legend\">\u2248 too close to call \u2014 scores within 5% on the objective share a rank. A "
    "presentational margin on the ordering, not a significance test: this report makes no claim that one "
    "iteration is statistically better than another.</p>\n";

// Written once whenever at least one run exists.
constexpr std::string_view kLatencyLegend =
    "<p class=\"legend\">Latency percentiles are shown exactly as the emitter stated them; a dash means the "
    "percentile was not stateable at that iteration's sample count \u2014 at optimization's typically small "
    "per-iteration counts, most are not. This report never computes a replacement.</p>\n";

constexpr std::string_view kStripSentence =
    "One square per postcondition, in the contract\u2019s order; its colour is the share of samples the check "
    "held on.";

// `width` is a percentage of the track. It goes through html::bar_percent with one decimal before
// it lands in the inline style.
std::string bar(std::string_view kind, double width) {
  return fmt::format(FMT_COMPILE("<span class=\"bar-track\"><span class=\"bar-fill {}\" style=\"width:{}%\"></span></span>"),
                     kind, html::bar_percent(width, 1));
}


/// Everything one run section derives from the run; borrows from it.
struct RunView {
  // Held by reference, so a RunView must not outlive the run it was built from.
  const OptimizeRun& run;
  std::vector<RankedIteration> ranking;
  // Points at the items inside `ranking`, which is never resized after construction. The stable
  // sort by number keeps ranking order among rows with equal numbers.
  std::vector<const IterationRow*> number_order;
  // try_emplace keeps the first position, so a repeated iteration number maps to its earliest
  // place in number order.
  std::unordered_map<std::uint32_t, std::size_t> first_position;  // by iteration number
  std::vector<std::string> labels;
  std::vector<postconditions::Column> columns;
  postconditions::Comparison comparison;
  bool has_checks = false;
  // The lowest-numbered iteration in stated order. On equal numbers the first one wins, because
  // the comparison is strict.
  const IterationRow* original = nullptr;
  // The largest absolute score. It stays 0 when every score is zero, and the score bars are then
  // drawn empty.
  double score_scale = 0;
  // The larger of all stated p50 and p95 values. Absent percentiles do not contribute.
  double latency_scale = 0;
  // Iterations often state the same long values again, so each pair of them is diffed once
  // for the whole run; filled while the rows are written, hence mutable.
  mutable html::DiffMemo diffs;

  // The ranking must be built first, because number_order, the labels and the columns are all
  // derived from it.
  explicit RunView(const OptimizeRun& r) : run(r), ranking(ranked(r)) {
    number_order.reserve(ranking.size());
    for (const RankedIteration& entry : ranking) number_order.push_back(&entry.item);
    std::ranges::stable_sort(number_order, {}, &IterationRow::number);
    labels.reserve(number_order.size());
    columns.reserve(number_order.size());
    for (std::size_t p = 0; p < number_order.size(); ++p) {
      const IterationRow& row = *number_order[p];
      // Labels are built in number order, so labels[p] names the iteration at number_order[p].
      first_position.try_emplace(row.number, p);
      labels.push_back(fmt::format(FMT_COMPILE("iteration {}"), row.number));
    }
    // Every iteration presents the run's inputs. The panels look an input's text up over all
    // columns, first match winning, so handing the list to the first column alone gives the
    // same texts without a lookup that grows with iterations times inputs.
    for (std::size_t p = 0; p < number_order.size(); ++p) {
      const IterationRow& row = *number_order[p];
      columns.push_back(postconditions::Column{
          .name = labels[p],
          .blocks = row.standings,
          .distribution = row.failure_distribution,
          .inputs = p == 0 ? std::span<const artefact::InputPresentation>(run.inputs)
                           : std::span<const artefact::InputPresentation>(),
          .ordinal = p + 1,
          .successes = row.successes,
          .failures = row.failures,
      });
    }
    // The comparison sees the columns in number order. Every later strip lookup uses position_of,
    // which gives that same index.
    comparison = postconditions::Comparison::build(columns);
    // Decides both whether the postconditions column appears and whether its legend is written.
    has_checks = std::ranges::any_of(comparison.criteria, [](const auto& c) { return !c.checks.empty(); });
    for (const IterationRow& row : run.iterations) {
      if (!original || row.number < original->number) original = &row;
      // fmax skips a NaN score, so one NaN does not turn the whole scale into NaN.
      score_scale = std::fmax(score_scale, std::fabs(row.score));
      if (row.p50) latency_scale = std::fmax(latency_scale, *row.p50);
      if (row.p95) latency_scale = std::fmax(latency_scale, *row.p95);
    }
  }

  // Every ranked row's number was inserted in the constructor, so at() finds an entry for rows of
  // this run.
  std::size_t position_of(const IterationRow& row) const { return first_position.at(row.number); }
};

bool has_tie(const std::vector<RankedIteration>& ranking) {
  return std::ranges::any_of(ranking, [](const RankedIteration& entry) { return entry.tied; });
}

// Example: best iteration 3 with score 0.8, where iterations 5 and 7 also rank first, gives "#3
// (score 0.8) ≈ #5 ≈ #7". The run is ranked again here rather than reusing a RunView.
std::string overview_best_cell(const OptimizeRun& run, bool hide_scores) {
  std::string cell = hide_scores ? fmt::format(FMT_COMPILE("#{}"), run.best_iteration)
                                 : fmt::format(FMT_COMPILE("#{} (score {})"), run.best_iteration, score_display(run.best_score));
  const std::vector<std::string> others = best_cell(ranked(run), run);
  if (!others.empty()) cell += fmt::format(FMT_COMPILE(" \u2248 {}"), fmt::join(others, " \u2248 "));
  return cell;
}

void append_overview(html::Page& page, const std::vector<OptimizeRun>& runs, bool hide_scores) {
  page +=
      "<section class=\"overview\">\n<h2>Overview</h2>\n<table>\n<thead>\n<tr><th>Service</th><th>Experiment</th>"
      "<th>Objective</th><th>Iterations</th><th>Best iteration</th></tr>\n</thead>\n<tbody>\n";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const OptimizeRun& run = runs[i];
    // The anchor index is the run's position in `runs`. append_run uses the same index in its
    // section id, so the link lands on the matching section.
    page.format(FMT_COMPILE(
        "<tr><td><a href=\"#run-{}\">{}</a></td><td>{}</td><td>{}</td><td class=\"num\">{}</td><td>{}</td></tr>\n"), i,
        html::escape(run.service_contract_id),
        run.experiment_id ? html::escape(*run.experiment_id) : std::string("<span class=\"muted\">-</span>"),
        objective_word(run.objective), run.total_iterations, overview_best_cell(run, hide_scores));
  }
  page += "</tbody>\n</table>\n</section>\n";
}

void append_convergence(html::Page& page, const OptimizeRun& run, bool hide_scores) {
  // The scorer, convergence reason and termination are each written only when stated, and each is
  // escaped.
  page.format(FMT_COMPILE("<p class=\"convergence\">Objective <strong>{}</strong>"), objective_word(run.objective));
  if (run.scorer) page.format(FMT_COMPILE(" \u00b7 scorer: {}"), html::escape(*run.scorer));
  page.format(FMT_COMPILE(" \u00b7 {} iterations \u00b7 best iteration <strong>#{}</strong>"), run.total_iterations,
                      run.best_iteration);
  if (!hide_scores) page.format(FMT_COMPILE(" (score {})"), score_display(run.best_score));
  if (run.convergence_reason) page.format(FMT_COMPILE(" \u00b7 convergence: {}"), html::escape(*run.convergence_reason));
  if (run.termination) page.format(FMT_COMPILE(" \u00b7 termination: {}"), html::escape(*run.termination));
  page += "</p>\n";
}

void append_base_line(html::Page& page, const RunView& view) {
  // The heading is written in every case. The base configuration follows only when an original
  // iteration exists and states at least one factor.
  page += "<h3>Overview</h3>\n";
  const IterationRow* original = view.original;
  if (!original || original->factors.empty()) return;
  const std::string summary = fmt::format(FMT_COMPILE(
      "<span class=\"base-tag\">original</span> configuration <span class=\"muted\">&middot; {} (iteration "
      "#{}{})</span>"),
      html::count_noun(original->factors.size(), "factor"), original->number,
      view.run.iterations.size() >= 2 ? "; later iterations diff against it" : "");
  html::append_base_config(page, summary, original->factors);
}

/// The pair named `name` in a list held in byte order of the names, if any.
const html::FactorPair* find_factor(const std::vector<html::FactorPair>& factors, std::string_view name) {
  // Relies on `factors` being sorted by name byte order. lower_bound lands on the first name not
  // below `name`, and the equality check rejects a near miss.
  auto found = std::ranges::lower_bound(factors, name, {},
                                        [](const html::FactorPair& f) { return std::string_view(f.name); });
  return found != factors.end() && found->name == name ? &*found : nullptr;
}

/// The pairs of `base` named in `named`. The diff widgets index their whole base on every call
/// but only look up the names they are given, so each row hands them just those: otherwise a
/// run whose original states many factors costs its factor count again for every iteration.
template <class Named>
std::vector<html::FactorPair> base_subset(const std::vector<Named>& named, const std::vector<html::FactorPair>& base) {
  // Names that are not present in `base` are skipped, so the subset can be shorter than `named`.
  std::vector<html::FactorPair> subset;
  for (const Named& item : named)
    if (const html::FactorPair* found = find_factor(base, item.name)) subset.push_back(*found);
  return subset;
}

// Writes the "what the stepper changed" cell's content straight into the page: with long
// values it runs to megabytes, and a string per row would be allocated and paged in anew.
void append_changed_cell(html::Page& page, const RunView& view, const IterationRow& row) {
  // Position 0 is the lowest iteration number, which has no predecessor to compare against.
  const std::size_t p = view.position_of(row);
  if (p == 0) {
    page += "<span class=\"muted\">the starting point every later attempt departs from</span>";
    return;
  }
  // The predecessor is the previous iteration by number, not the previous row in the ranking.
  const IterationRow& previous = *view.number_order[p - 1];
  // Factors hold unique names in byte order, so the predecessor's value is found by binary
  // search rather than by indexing its whole list again for each iteration that follows it.
  std::vector<html::Override> changes;
  for (const html::FactorPair& pair : row.factors) {
    const html::FactorPair* before = find_factor(previous.factors, pair.name);
    // A factor that is new in this row, or whose displayed value differs, counts as a change.
    // Factors that the predecessor had and this row dropped are not listed.
    if (!before || before->value != pair.value) changes.push_back({pair.name, pair.value});
  }
  if (changes.empty()) {
    page += "<span class=\"muted\">nothing \u2014 the attempt repeated its predecessor</span>";
    return;
  }
  html::append_change_chips(page, changes, base_subset(changes, previous.factors), &view.diffs);
}

void append_row(html::Page& page, const RunView& view, const RankedIteration& entry, bool hide_scores) {
  const IterationRow& row = entry.item;
  const OptimizeRun& run = view.run;
  // The best mark follows the stated best iteration, not the computed rank, so it can appear on a
  // row that is not ranked first.
  const bool best = row.number == run.best_iteration;
  // Non-null whenever a row is being written, because rows come from run.iterations and the
  // constructor sets original from those same iterations.
  const IterationRow& original = *view.original;
  page.format(FMT_COMPILE("<tr{}>\n<td class=\"rank\">{}{}</td>\n<td>"), best ? " class=\"best-row\"" : "",
              entry.rank, entry.tied ? " \u2248" : "");
  // The original row gets a tag instead of a diff against itself.
  if (row.number == original.number) {
    page.format(FMT_COMPILE("#{} <span class=\"base-tag\">= original</span>"), row.number);
  } else {
    html::append_factor_details_diffed(page, fmt::format(FMT_COMPILE("#{}"), row.number), row.factors,
                                       base_subset(row.factors, original.factors),
                                       fmt::format(FMT_COMPILE("#{}"), original.number), &view.diffs);
  }
  page.format(FMT_COMPILE("{}</td>\n<td class=\"differs\">"), best ? " <span class=\"badge best\">best</span>" : "");
  append_changed_cell(page, view, row);
  page += "</td>\n";
  if (!hide_scores) {
    // Bars are scaled against the largest absolute score. For example, scores 0.5 and 0.8 give
    // widths 62.5 and 100. Negative scores are drawn by their magnitude.
    const double width =
        view.score_scale > 0 ? std::fabs(row.score) / view.score_scale * 100 : 0.0;
    page.format(FMT_COMPILE("<td class=\"score\">{} {}</td>\n"), bar("score", width), score_display(row.score));
  }
  // The bar and the three-decimal figure use the stated pass rate. The total is summed in 64 bits
  // so that two large 32-bit counts cannot wrap.
  page.format(FMT_COMPILE("<td class=\"passrate\">{} {} ({}/{})</td>\n"), bar("pass", row.pass_rate * 100),
                      html::fixed_decimals(row.pass_rate, 3), row.successes,
                      std::uint64_t{row.successes} + row.failures);
  if (view.has_checks)
    page.format(FMT_COMPILE("<td class=\"postconditions\">{}</td>\n"),
                        postconditions::strip(view.comparison, view.position_of(row)));
  // p50 is scaled against the run's largest stated p50 or p95, so all rows share one scale.
  html::append_stated_latency_cell(page, row.p50, view.latency_scale);
  page.format(FMT_COMPILE("<td class=\"cost\">{}</td>\n<td class=\"num\">{}</td>\n<td>{}</td>\n</tr>\n"),
                      html::cost_cell(row.average_ms, row.average_tokens), row.samples_executed,
                      html::termination_badge(row.termination_reason));
}

// True only when there is at least one standings row and none of them has any passed or failed
// samples. A row with no standings at all gives false.
bool nothing_judged(const IterationRow& row) {
  bool any_row = false;
  for (const html::StandingsBlockView& block : row.standings) {
    for (const html::StandingsRowView& r : block.rows) {
      if (r.passed > 0 || r.failed > 0) return false;
      any_row = true;
    }
  }
  return any_row;
}

void append_run(html::Page& page, const OptimizeRun& run, std::size_t index, bool several, bool hide_scores) {
  RunView view(run);
  // The prefix is set before anything is written, so every id the postcondition panels emit is
  // unique to this run.
  view.comparison.id_prefix = postconditions::id_prefix(index + 1);
  page.format(FMT_COMPILE("<section class=\"run\" id=\"run-{}\">\n{}"), index,
                      several ? fmt::format(FMT_COMPILE("<h2>{}</h2>\n"), html::escape(run_label(run))) : std::string());
  append_convergence(page, run, hide_scores);
  append_base_line(page, view);

  page.format(FMT_COMPILE(
      "<table class=\"leaderboard\">\n<thead>\n<tr><th>#</th><th>Iteration</th><th>What the stepper "
      "changed</th>{}<th>Pass rate</th>{}<th>p50</th><th>Avg cost</th><th>Samples</th><th>Termination</th></tr>\n"
      "</thead>\n<tbody>\n"),
      hide_scores ? "" : "<th>Score</th>",
      view.has_checks ? "<th>Postconditions <span class=\"muted\">(contract order)</span></th>" : "");
  // Rows follow the ranking, while the strips inside them look up number-order positions.
  for (const RankedIteration& entry : view.ranking) append_row(page, view, entry, hide_scores);
  page += "</tbody>\n</table>\n";

  if (view.has_checks) postconditions::append_strip_legend(page, kStripSentence);
  postconditions::append_blocks(page, view.comparison, view.columns);
  postconditions::append_expected_values(page, view.comparison, view.columns);

  std::vector<html::LatencyRow> latency_rows;
  latency_rows.reserve(view.number_order.size());
  // Latency rows use the same labels and ordinals as the postcondition columns, so a given
  // iteration carries the same name and number in both blocks.
  for (std::size_t p = 0; p < view.number_order.size(); ++p) {
    const IterationRow& row = *view.number_order[p];
    latency_rows.push_back(html::LatencyRow{
        .label = view.labels[p],
        .ordinal = p + 1,
        .passing_latencies = row.passing_latencies,
        .p50 = row.p50,
        .p95 = row.p95,
        .p99 = row.p99,
        .average_ms = row.average_ms,
        .samples_stated = row.samples_executed,
        .no_sample_judged = nothing_judged(row),
    });
  }
  html::append_latency_block(page, latency_rows, "Iteration");

  std::vector<html::FailureGroup> groups;
  groups.reserve(view.ranking.size());
  // Failure groups follow the ranking order, not the number order.
  for (const RankedIteration& entry : view.ranking)
    groups.push_back(html::FailureGroup{fmt::format(FMT_COMPILE("#{}"), entry.item.number), entry.item.failure_distribution});
  html::append_failure_breakdown(page, "Iteration", groups);

  // The trajectory is drawn only when there are iterations, and the stepper block only when a
  // stepper is stated.
  if (!run.iterations.empty()) append_trajectory(page, run, hide_scores);
  if (run.stepper) {
    page += "<h3>Stepper</h3>\n<div class=\"stated-block\">\n";
    append_stated_value(page, *run.stepper);
    page += "</div>\n";
  }
  page += "</section>\n";
}

}  // namespace

std::string score_display(double score) {
  // Example: "0.800" becomes "0.8" and "2.000" becomes "2". Text with no decimal point, such as
  // NaN, is returned unchanged.
  std::string text = html::fixed_decimals(score, 3);
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

void render(html::Page& page, const std::vector<OptimizeRun>& runs, bool hide_scores) {
  const std::string title =
      runs.size() == 1 ? fmt::format(FMT_COMPILE("Zintu Optimization: {}"), run_label(runs.front())) : "Zintu Optimization Report";
  html::append_page_start(page, title, kExtraCss);
  if (runs.empty()) {
    page +=
        "<p class=\"empty\">No optimize runs found. Run an optimize experiment to produce an iteration history, "
        "then regenerate this report.</p>\n";
  } else {
    if (runs.size() >= 2) append_overview(page, runs, hide_scores);
    // Every run is ranked again here just to decide whether the tie legend is needed.
    if (std::ranges::any_of(runs, [](const OptimizeRun& run) { return has_tie(ranked(run)); })) page += kTieLegend;
    page += kLatencyLegend;
    // The `several` flag is true only when there are two or more runs; it controls the per-section
    // headings and the overview.
    for (std::size_t i = 0; i < runs.size(); ++i) append_run(page, runs[i], i, runs.size() >= 2, hide_scores);
  }
  html::append_page_end(page);
}

}  // namespace optimize
