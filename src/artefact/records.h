/*
 * Plain data records for the two artefact kinds, with no behaviour of their own. An explore
 * artefact describes one configuration's run, and an optimize artefact describes a sequence of
 * scored iterations closed by a convergence summary. Both reuse the Execution, Statistics,
 * Latency, Cost and InputPresentation records, and optional members stand for keys a document may
 * leave out. Default-constructed records start with zero counts, empty text, absent optionals and
 * the maximize objective.
 */
#pragma once
// The records of the exploration and optimization artefacts and their shared sub-records.
// Fields follow the YAML keys in declaration order; reading is in artefact/read.h.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "yaml/value.h"

namespace artefact {

/// Values keyed by text, ordered by the byte order of the keys.
template <class K> using NameMap = std::map<std::string, K>;
/// (name, value) pairs in the order the document states them; names may repeat.
template <class K> using StatedOrder = std::vector<std::pair<std::string, K>>;

/// Text, Float, Integer, Bool, in that order.
using FactorValue = std::variant<std::string, double, std::int64_t, bool>;

struct Execution {
  std::optional<std::uint32_t> samples_planned;
  // samples_executed is always present while samples_planned is optional; the explore model
  // compares the two and declines a configuration that ran fewer than half of its planned samples.
  std::uint32_t samples_executed = 0;
  std::optional<std::string> termination_reason;
};

struct FailureDistributionEntry {
  std::string condition;
  std::uint32_t count = 0;
  std::optional<std::string> kind;
  std::optional<std::uint32_t> input_index;
  std::optional<std::string> input_excerpt;
};

struct InputPresentation {
  std::uint32_t input_index = 0;
  std::string input_excerpt;
};

struct ObservedExemplar {
  std::string excerpt;
  std::uint64_t count = 0;
  bool held = false;
};

struct StandingsRow {
  std::uint32_t input_index = 0;
  std::string check;
  bool optional = false;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  double observed_fraction = 0;
  std::optional<std::string> provenance;
  std::optional<std::string> path;
  std::optional<std::string> form;
  std::optional<std::string> expected;
  std::vector<ObservedExemplar> observed;
  std::uint64_t elided = 0;
};

struct StandingsBlock {
  std::optional<std::string> optional_slack;
  std::vector<StandingsRow> rows;
};

struct CriterionTally {
  // observed_pass_rate is stored as stated beside the pass and fail counts; nothing here
  // recomputes it from them.
  double observed_pass_rate = 0;
  std::uint32_t pass = 0;
  std::uint32_t fail = 0;
  std::optional<StandingsBlock> standings;
};

struct Statistics {
  double observed = 0;
  std::uint32_t successes = 0;
  std::uint32_t failures = 0;
  std::vector<FailureDistributionEntry> failure_distribution;
  // Absent and empty differ: nullopt means no criteria were stated, while an empty vector means
  // the list was stated with no entries. Repeated names stay as separate entries.
  std::optional<StatedOrder<CriterionTally>> criteria;
};

struct Latency {
  std::optional<double> p50_ms;
  std::optional<double> p95_ms;
  std::optional<double> p99_ms;
  std::vector<std::uint64_t> sorted_passing_latencies_ms;
};

struct Cost {
  std::optional<std::uint64_t> avg_time_per_sample_ms;
  std::optional<std::uint64_t> avg_tokens_per_sample;
};

struct ExploreArtefact {
  std::string service_contract_id;
  std::optional<std::string> configuration;
  std::optional<std::string> configuration_name;
  bool base_configuration = false;
  // Kept in a NameMap, so iterating yields names in byte order; explore/model.cc copies them in
  // that order and binary-searches the copies by name.
  NameMap<FactorValue> factors;
  Execution execution;
  Statistics statistics;
  std::optional<Latency> latency;
  std::optional<Cost> cost;
  std::vector<InputPresentation> inputs;
};

enum class Objective { MAXIMIZE, MINIMIZE };

struct OptimizeIteration {
  std::uint32_t iteration = 0;
  NameMap<FactorValue> factors;
  double score = 0;
  Execution execution;
  Statistics statistics;
  std::optional<Latency> latency;
  std::optional<Cost> cost;
};

struct Convergence {
  std::uint32_t total_iterations = 0;
  std::uint32_t best_iteration = 0;
  double best_score = 0;
  std::optional<std::string> termination_reason;
};

struct OptimizeArtefact {
  std::string service_contract_id;
  std::optional<std::string> experiment_id;
  Objective objective = Objective::MAXIMIZE;
  std::optional<std::string> scorer;
  std::optional<std::string> termination;
  std::optional<yaml::YamlValue> stepper;  // as stated, tags kept
  std::vector<OptimizeIteration> iterations;
  Convergence convergence;
  std::vector<InputPresentation> inputs;
};

}  // namespace artefact
