#pragma once
// What a configuration or iteration states, as the exploration and optimization reports hold it.

#include <optional>
#include <vector>

#include "artefact/records.h"
#include "html/standings.h"

namespace explore {

/// One view per tally that states standings, in stated order, with the tally's pass and fail
/// counts and no bound; none when `criteria` is absent.
std::vector<html::StandingsBlockView> stated_standings(
    const std::optional<artefact::StatedOrder<artefact::CriterionTally>>& criteria);

/// Copies what a configuration or iteration states about its outcome, latency and cost into a
/// report's row (an exploration variant or an optimization iteration, whose fields share names).
template <class Row>
void copy_stated(Row& row, const artefact::Execution& execution, const artefact::Statistics& statistics,
                 const std::optional<artefact::Latency>& latency, const std::optional<artefact::Cost>& cost) {
  row.pass_rate = statistics.observed;
  row.successes = statistics.successes;
  row.failures = statistics.failures;
  row.samples_executed = execution.samples_executed;
  row.termination_reason = execution.termination_reason.value_or("UNKNOWN");
  if (latency) {
    row.p50 = latency->p50_ms;
    row.p95 = latency->p95_ms;
    row.p99 = latency->p99_ms;
    row.passing_latencies = latency->sorted_passing_latencies_ms;
  }
  if (cost) {
    row.average_ms = cost->avg_time_per_sample_ms;
    row.average_tokens = cost->avg_tokens_per_sample;
  }
  row.failure_distribution = statistics.failure_distribution;
  row.standings = stated_standings(statistics.criteria);
}

}  // namespace explore
