/*
 * Holds a measurement artefact as it is read. A BaselineArtefact names its service, can carry an
 * Execution, and holds its criteria by name; each criterion is a BaselineCriterion with counts and
 * optional statistics.
 */
#pragma once
// The records of a measurement (baseline) artefact.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "artefact/records.h"

namespace measure {

struct Execution {
  std::optional<std::uint64_t> samples_executed;
  std::optional<std::string> termination_reason;
};

struct BaselineCriterion {
  std::optional<double> observed_pass_rate;
  // Nothing here keeps successes at or below trials. report.cc's failing() returns 0 when
  // successes exceed trials.
  std::uint64_t successes = 0;
  std::uint64_t trials = 0;
  std::optional<double> wilson_lower_bound;
  std::optional<artefact::StandingsBlock> standings;
  std::vector<artefact::FailureDistributionEntry> failure_distribution;
};

struct BaselineArtefact {
  std::string service_contract_id;
  std::string service_name;
  std::optional<std::string> generated_at;
  std::optional<double> confidence_level;
  std::optional<Execution> execution;
  artefact::NameMap<BaselineCriterion> criteria;
  std::vector<artefact::InputPresentation> inputs;
};

}  // namespace measure
