#pragma once
// Optimization runs as the report shows them: their iterations, order, ranking and notices.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "artefact/records.h"
#include "html/diff.h"
#include "html/rank.h"
#include "html/standings.h"
#include "yaml/value.h"

namespace optimize {

using artefact::Objective;

/// One iteration as ranked and shown; owns copies of everything it shows.
struct IterationRow {
  std::uint32_t number = 0;
  std::vector<html::FactorPair> factors;  // byte order of the names, values as displayed
  double score = 0;
  double pass_rate = 0;  // as stated, never worked out from the counts
  std::uint32_t successes = 0;
  std::uint32_t failures = 0;
  std::uint32_t samples_executed = 0;
  std::string termination_reason;  // "UNKNOWN" when not stated
  std::optional<double> p50;
  std::optional<double> p95;
  std::optional<double> p99;
  std::vector<std::uint64_t> passing_latencies;
  std::optional<std::uint64_t> average_ms;
  std::optional<std::uint64_t> average_tokens;
  std::vector<artefact::FailureDistributionEntry> failure_distribution;
  std::vector<html::StandingsBlockView> standings;
};

/// One optimization run: a service and, when stated, an experiment.
struct OptimizeRun {
  std::string service_contract_id;
  std::optional<std::string> experiment_id;
  Objective objective = Objective::MAXIMIZE;
  std::optional<std::string> scorer;
  std::optional<std::string> termination;
  std::optional<std::string> convergence_reason;
  std::uint32_t total_iterations = 0;
  std::uint32_t best_iteration = 0;
  double best_score = 0;
  std::optional<yaml::YamlValue> stepper;
  std::vector<IterationRow> iterations;  // stated order
  std::vector<artefact::InputPresentation> inputs;
};

using RankedIteration = html::Ranked<IterationRow>;

IterationRow build_iteration(const artefact::OptimizeIteration& iteration);
OptimizeRun build_run(const artefact::OptimizeArtefact& artefact);

/// The service contract id, followed by " — {experiment}" when the run names one.
std::string run_label(const OptimizeRun& run);
/// "MAXIMIZE" or "MINIMIZE".
std::string_view objective_word(Objective objective);

/// Stable sort by service contract id, then experiment id (absent first), both by bytes.
void sort_runs(std::vector<OptimizeRun>& runs);

/// Whether `current` scores within 5% of `previous` (or bit for bit the same).
bool is_near_tie(const IterationRow& previous, const IterationRow& current);
/// The run's iterations best first in the objective's direction, competition-ranked;
/// the items borrow from `run`.
std::vector<RankedIteration> ranked(const OptimizeRun& run);

/// Why the run's scores cannot be replaced by pass rates when they are hidden; none when they can.
std::optional<std::string> hidden_score_notice(const OptimizeRun& run);
/// "#{n}" of every first-ranked iteration other than the stated best, in ranking order.
std::vector<std::string> best_cell(const std::vector<RankedIteration>& ranking, const OptimizeRun& run);

}  // namespace optimize
