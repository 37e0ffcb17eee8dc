/*
 * Turns stated optimize artefacts into runs of owned iteration rows, then orders the runs and
 * ranks each run's iterations. build_run copies the run-level fields and calls build_iteration
 * once per iteration. ranked sorts pointers into a run's iterations, best first in the objective's
 * direction, and hands them to html::competition_rank with is_near_tie as the tie test. best_cell
 * and hidden_score_notice read the run and its ranking. A ranking borrows from its run, so the run
 * must outlive it and must not be changed while the ranking is in use.
 */
#include "optimize/model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <limits>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "explore/standings.h"
#include "html/format.h"
#include "text/utf8.h"

namespace optimize {

namespace {

/// A key whose unsigned order is the IEEE 754 totalOrder of doubles: negatives (sign set) are
/// flipped whole so larger magnitudes sort lower, positives get the sign bit so they sort above.
std::uint64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  constexpr std::uint64_t sign = std::uint64_t{1} << 63;
  // Worked example: 1.0 has bits 0x3FF0… and gets the sign bit, giving 0xBFF0…. -1.0 has bits
  // 0xBFF0… and is flipped, giving 0x400F…. So -1.0 sorts below 1.0, and -0.0 sorts just below
  // +0.0.
  return (bits & sign) ? ~bits : (bits | sign);
}

// Every pair of doubles gets a definite order, NaNs included, so the sort comparators built on
// this stay consistent even when a score is NaN.
std::strong_ordering total_order(double a, double b) {
  return total_order_key(a) <=> total_order_key(b);
}

}  // namespace

// Factor values are stored as already formatted for display. explore::copy_stated fills the row
// from the execution, statistics, latency and cost sections.
IterationRow build_iteration(const artefact::OptimizeIteration& iteration) {
  IterationRow row;
  row.number = iteration.iteration;
  row.factors.reserve(iteration.factors.size());
  for (const auto& [name, value] : iteration.factors)
    row.factors.push_back(html::FactorPair{name, html::factor_display(value)});
  row.score = iteration.score;
  explore::copy_stated(row, iteration.execution, iteration.statistics, iteration.latency, iteration.cost);
  return row;
}

OptimizeRun build_run(const artefact::OptimizeArtefact& artefact) {
  OptimizeRun run;
  run.service_contract_id = artefact.service_contract_id;
  run.experiment_id = artefact.experiment_id;
  run.objective = artefact.objective;
  run.scorer = artefact.scorer;
  run.termination = artefact.termination;
  run.convergence_reason = artefact.convergence.termination_reason;
  run.total_iterations = artefact.convergence.total_iterations;
  run.best_iteration = artefact.convergence.best_iteration;
  run.best_score = artefact.convergence.best_score;
  run.stepper = artefact.stepper;
  run.iterations.reserve(artefact.iterations.size());
  for (const auto& iteration : artefact.iterations) run.iterations.push_back(build_iteration(iteration));
  run.inputs = artefact.inputs;
  return run;
}

std::string run_label(const OptimizeRun& run) {
  if (!run.experiment_id) return run.service_contract_id;
  return run.service_contract_id + " \u2014 " + *run.experiment_id;
}

std::string_view objective_word(Objective objective) {
  return objective == Objective::MINIMIZE ? "MINIMIZE" : "MAXIMIZE";
}

// The sort is stable, so runs with the same contract and experiment keep the order in which they
// were collected.
void sort_runs(std::vector<OptimizeRun>& runs) {
  // std::string compares bytes as unsigned chars, a proper prefix first; an absent experiment
  // sorts before every stated one, as std::optional orders.
  std::ranges::stable_sort(runs, [](const OptimizeRun& a, const OptimizeRun& b) {
    if (auto c = a.service_contract_id <=> b.service_contract_id; c != 0) return c < 0;
    return a.experiment_id < b.experiment_id;
  });
}

// Identical bits count as a tie first. Without that check, two equal infinities would give a NaN
// difference and fail the comparison below. Example: 0.80 and 0.78 differ by 0.02, which is below
// 0.04 (5% of 0.80), so they tie. 0.80 and 0.75 differ by 0.05, so they do not.
bool is_near_tie(const IterationRow& previous, const IterationRow& current) {
  if (std::bit_cast<std::uint64_t>(previous.score) == std::bit_cast<std::uint64_t>(current.score))
    return true;
  // fmax passes over a NaN, so m is the other magnitude; two NaNs give NaN and no tie.
  const double m = std::fmax(std::fabs(previous.score), std::fabs(current.score));
  return m > 0 && std::fabs(previous.score - current.score) < 0.05 * m;
}

// Among equal scores, the iteration with the lower stated p50 comes first, then the one with the
// lower average_ms. An absent value is replaced by the type's maximum, so it sorts after every
// stated one. The stable sort keeps the stated order for rows that are still equal.
std::vector<RankedIteration> ranked(const OptimizeRun& run) {
  std::vector<const IterationRow*> order;
  order.reserve(run.iterations.size());
  for (const IterationRow& row : run.iterations) order.push_back(&row);
  const bool minimize = run.objective == Objective::MINIMIZE;
  constexpr double absent_p50 = std::numeric_limits<double>::max();
  constexpr std::uint64_t absent_average = std::numeric_limits<std::uint64_t>::max();
  std::ranges::stable_sort(order, [&](const IterationRow* a, const IterationRow* b) {
    auto score = total_order(a->score, b->score);
    if (score != 0) return minimize ? score < 0 : score > 0;
    auto p50 = total_order(a->p50.value_or(absent_p50), b->p50.value_or(absent_p50));
    if (p50 != 0) return p50 < 0;
    return a->average_ms.value_or(absent_average) < b->average_ms.value_or(absent_average);
  });
  return html::competition_rank(std::move(order), is_near_tie);
}

// MINIMIZE is checked first, so a minimizing run with another scorer gets only the objective
// notice. A MAXIMIZE run with no stated scorer gets no notice.
std::optional<std::string> hidden_score_notice(const OptimizeRun& run) {
  if (run.objective == Objective::MINIMIZE)
    return fmt::format(FMT_COMPILE("scores hidden for {}: objective is MINIMIZE \u2014 the pass rate cannot stand in for the score"),
                       run_label(run));
  if (run.scorer && *run.scorer != "observed-pass-rate")
    return fmt::format(FMT_COMPILE("scores hidden for {}: stated scorer is {}, not {}"), run_label(run),
                       text::quoted(*run.scorer), "observed-pass-rate");
  return std::nullopt;
}

// If the stated best iteration is not ranked first, every first-ranked iteration is listed. The
// result is empty when no other iteration shares rank 1 with it.
std::vector<std::string> best_cell(const std::vector<RankedIteration>& ranking, const OptimizeRun& run) {
  std::vector<std::string> others;
  for (const RankedIteration& entry : ranking)
    if (entry.rank == 1 && entry.item.number != run.best_iteration)
      others.push_back(fmt::format(FMT_COMPILE("#{}"), entry.item.number));
  return others;
}

}  // namespace optimize
