#include "artefact/read.h"

#include <fmt/format.h>

#include "artefact/read_table.h"

namespace artefact::table {

using yaml::YamlValue;

namespace {

const YamlValue& bare(const YamlValue& node) { return YamlValue::strip_tags(node); }

// Whether a tag appears anywhere in the node: a factor value may not carry one.
bool holds_tag(const YamlValue& node) {
  if (std::holds_alternative<yaml::Tagged>(node.value)) return true;
  if (const auto* items = std::get_if<yaml::Sequence>(&node.value)) {
    for (const YamlValue& item : *items) {
      if (holds_tag(item)) return true;
    }
  } else if (const auto* entries = std::get_if<yaml::Mapping>(&node.value)) {
    for (const auto& [key, value] : *entries) {
      if (holds_tag(key) || holds_tag(value)) return true;
    }
  }
  return false;
}

}  // namespace

Error read(const YamlValue& node, std::string& out) {
  const YamlValue& b = bare(node);
  const auto* s = std::get_if<std::string>(&b.value);
  if (!s) return yaml::invalid_type(b, "a string");
  out = *s;
  return std::nullopt;
}

Error read(const YamlValue& node, bool& out) {
  const YamlValue& b = bare(node);
  const bool* v = std::get_if<bool>(&b.value);
  if (!v) return yaml::invalid_type(b, "a boolean");
  out = *v;
  return std::nullopt;
}

Error read(const YamlValue& node, std::uint32_t& out) {
  const YamlValue& b = bare(node);
  if (const auto* u = std::get_if<std::uint64_t>(&b.value)) {
    if (*u > 0xFFFFFFFFu) return yaml::invalid_value(b, "u32");
    out = static_cast<std::uint32_t>(*u);
    return std::nullopt;
  }
  if (std::holds_alternative<std::int64_t>(b.value)) return yaml::invalid_value(b, "u32");
  return yaml::invalid_type(b, "u32");
}

Error read(const YamlValue& node, std::uint64_t& out) {
  const YamlValue& b = bare(node);
  if (const auto* u = std::get_if<std::uint64_t>(&b.value)) {
    out = *u;
    return std::nullopt;
  }
  if (std::holds_alternative<std::int64_t>(b.value)) return yaml::invalid_value(b, "u64");
  return yaml::invalid_type(b, "u64");
}

Error read(const YamlValue& node, double& out) {
  const YamlValue& b = bare(node);
  if (const auto* u = std::get_if<std::uint64_t>(&b.value)) {
    out = static_cast<double>(*u);
  } else if (const auto* i = std::get_if<std::int64_t>(&b.value)) {
    out = static_cast<double>(*i);
  } else if (const auto* f = std::get_if<double>(&b.value)) {
    out = *f;
  } else {
    return yaml::invalid_type(b, "f64");
  }
  return std::nullopt;
}

Error read(const YamlValue& node, FactorValue& out) {
  if (holds_tag(node)) return "untagged and internally tagged enums do not support enum input";
  if (const auto* s = std::get_if<std::string>(&node.value)) {
    out = *s;
  } else if (const auto* u = std::get_if<std::uint64_t>(&node.value)) {
    out = static_cast<double>(*u);
  } else if (const auto* i = std::get_if<std::int64_t>(&node.value)) {
    out = static_cast<double>(*i);
  } else if (const auto* f = std::get_if<double>(&node.value)) {
    out = *f;
  } else if (const bool* b = std::get_if<bool>(&node.value)) {
    out = *b;
  } else {
    return "data did not match any variant of untagged enum FactorValue";
  }
  return std::nullopt;
}

Error read(const YamlValue& node, Objective& out) {
  std::string word;
  const YamlValue* inner = nullptr;
  if (const auto* s = std::get_if<std::string>(&node.value)) {
    word = *s;
  } else if (const auto* t = std::get_if<yaml::Tagged>(&node.value)) {
    word = t->tag;
    if (word.size() > 1 && word[0] == '!') word.erase(0, 1);
    inner = t->node.get();
  } else {
    return yaml::invalid_type(node, "a Value::Tagged enum");
  }
  if (word == "MAXIMIZE") {
    out = Objective::MAXIMIZE;
  } else if (word == "MINIMIZE") {
    out = Objective::MINIMIZE;
  } else {
    return fmt::format("unknown variant `{}`, expected `{}` or `{}`", word, "MAXIMIZE", "MINIMIZE");
  }
  if (inner && !inner->is_null()) return yaml::invalid_type(*inner, "unit");
  return std::nullopt;
}

Error read(const YamlValue& node, YamlValue& out) {
  out = node;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// The record tables: keys in declaration order with their presence.

constexpr Presence Required = Presence::Required;
constexpr Presence Optional = Presence::Optional;
constexpr Presence Defaulted = Presence::Defaulted;

template <>
struct Record<Execution> {
  static constexpr std::string_view name = "Execution";
  static constexpr auto fields = std::tuple{
      field<&Execution::samples_planned>("samplesPlanned", Optional),
      field<&Execution::samples_executed>("samplesExecuted", Required),
      field<&Execution::termination_reason>("terminationReason", Optional),
  };
};

template <>
struct Record<Statistics> {
  static constexpr std::string_view name = "Statistics";
  static constexpr auto fields = std::tuple{
      field<&Statistics::observed>("observed", Required),
      field<&Statistics::successes>("successes", Required),
      field<&Statistics::failures>("failures", Required),
      field<&Statistics::failure_distribution>("failureDistribution", Defaulted),
      field<&Statistics::criteria>("criteria", Optional),
  };
};

template <>
struct Record<FailureDistributionEntry> {
  static constexpr std::string_view name = "FailureDistributionEntry";
  static constexpr auto fields = std::tuple{
      field<&FailureDistributionEntry::condition>("condition", Required),
      field<&FailureDistributionEntry::count>("count", Required),
      field<&FailureDistributionEntry::kind>("kind", Optional),
      field<&FailureDistributionEntry::input_index>("inputIndex", Optional),
      field<&FailureDistributionEntry::input_excerpt>("inputExcerpt", Optional),
  };
};

template <>
struct Record<InputPresentation> {
  static constexpr std::string_view name = "InputPresentation";
  static constexpr auto fields = std::tuple{
      field<&InputPresentation::input_index>("inputIndex", Required),
      field<&InputPresentation::input_excerpt>("inputExcerpt", Required),
  };
};

template <>
struct Record<Latency> {
  static constexpr std::string_view name = "Latency";
  static constexpr auto fields = std::tuple{
      field<&Latency::p50_ms>("p50Ms", Optional),
      field<&Latency::p95_ms>("p95Ms", Optional),
      field<&Latency::p99_ms>("p99Ms", Optional),
      field<&Latency::sorted_passing_latencies_ms>("sortedPassingLatenciesMs", Required),
  };
};

template <>
struct Record<Cost> {
  static constexpr std::string_view name = "Cost";
  static constexpr auto fields = std::tuple{
      field<&Cost::avg_time_per_sample_ms>("avgTimePerSampleMs", Optional),
      field<&Cost::avg_tokens_per_sample>("avgTokensPerSample", Optional),
  };
};

template <>
struct Record<CriterionTally> {
  static constexpr std::string_view name = "CriterionTally";
  static constexpr auto fields = std::tuple{
      field<&CriterionTally::observed_pass_rate>("observedPassRate", Required),
      field<&CriterionTally::pass>("pass", Required),
      field<&CriterionTally::fail>("fail", Required),
      field<&CriterionTally::standings>("standings", Optional),
  };
};

template <>
struct Record<StandingsBlock> {
  static constexpr std::string_view name = "StandingsBlock";
  static constexpr auto fields = std::tuple{
      field<&StandingsBlock::optional_slack>("optionalSlack", Optional),
      field<&StandingsBlock::rows>("rows", Required),
  };
};

template <>
struct Record<StandingsRow> {
  static constexpr std::string_view name = "StandingsRow";
  static constexpr auto fields = std::tuple{
      field<&StandingsRow::input_index>("inputIndex", Required),
      field<&StandingsRow::check>("check", Required),
      field<&StandingsRow::optional>("optional", Required),
      field<&StandingsRow::passed>("passed", Required),
      field<&StandingsRow::failed>("failed", Required),
      field<&StandingsRow::skipped>("skipped", Required),
      field<&StandingsRow::observed_fraction>("observedFraction", Required),
      field<&StandingsRow::provenance>("provenance", Optional),
      field<&StandingsRow::path>("path", Optional),
      field<&StandingsRow::form>("form", Optional),
      field<&StandingsRow::expected>("expected", Optional),
      field<&StandingsRow::observed>("observed", Defaulted),
      field<&StandingsRow::elided>("elided", Defaulted),
  };
};

template <>
struct Record<ObservedExemplar> {
  static constexpr std::string_view name = "ObservedExemplar";
  static constexpr auto fields = std::tuple{
      field<&ObservedExemplar::excerpt>("excerpt", Required),
      field<&ObservedExemplar::count>("count", Required),
      field<&ObservedExemplar::held>("held", Required),
  };
};

template <>
struct Record<ExploreArtefact> {
  static constexpr std::string_view name = "ExploreArtefact";
  static constexpr auto fields = std::tuple{
      field<&ExploreArtefact::service_contract_id>("serviceContractId", Required),
      field<&ExploreArtefact::configuration>("configuration", Optional),
      field<&ExploreArtefact::configuration_name>("configurationName", Optional),
      field<&ExploreArtefact::base_configuration>("baseConfiguration", Defaulted),
      field<&ExploreArtefact::factors>("factors", Defaulted),
      field<&ExploreArtefact::execution>("execution", Required),
      field<&ExploreArtefact::statistics>("statistics", Required),
      field<&ExploreArtefact::latency>("latency", Optional),
      field<&ExploreArtefact::cost>("cost", Optional),
      field<&ExploreArtefact::inputs>("inputs", Defaulted),
  };
};

template <>
struct Record<OptimizeIteration> {
  static constexpr std::string_view name = "OptimizeIteration";
  static constexpr auto fields = std::tuple{
      field<&OptimizeIteration::iteration>("iteration", Required),
      field<&OptimizeIteration::factors>("factors", Defaulted),
      field<&OptimizeIteration::score>("score", Required),
      field<&OptimizeIteration::execution>("execution", Required),
      field<&OptimizeIteration::statistics>("statistics", Required),
      field<&OptimizeIteration::latency>("latency", Optional),
      field<&OptimizeIteration::cost>("cost", Optional),
  };
};

template <>
struct Record<Convergence> {
  static constexpr std::string_view name = "Convergence";
  static constexpr auto fields = std::tuple{
      field<&Convergence::total_iterations>("totalIterations", Required),
      field<&Convergence::best_iteration>("bestIteration", Required),
      field<&Convergence::best_score>("bestScore", Required),
      field<&Convergence::termination_reason>("terminationReason", Optional),
  };
};

template <>
struct Record<OptimizeArtefact> {
  static constexpr std::string_view name = "OptimizeArtefact";
  static constexpr auto fields = std::tuple{
      field<&OptimizeArtefact::service_contract_id>("serviceContractId", Required),
      field<&OptimizeArtefact::experiment_id>("experimentId", Optional),
      field<&OptimizeArtefact::objective>("objective", Required),
      field<&OptimizeArtefact::scorer>("scorer", Optional),
      field<&OptimizeArtefact::termination>("termination", Optional),
      field<&OptimizeArtefact::stepper>("stepper", Optional),
      field<&OptimizeArtefact::iterations>("iterations", Required),
      field<&OptimizeArtefact::convergence>("convergence", Required),
      field<&OptimizeArtefact::inputs>("inputs", Defaulted),
  };
};

}  // namespace artefact::table

namespace artefact {

template std::expected<Execution, std::string> read_record(const yaml::YamlValue&);
template std::expected<Statistics, std::string> read_record(const yaml::YamlValue&);
template std::expected<FailureDistributionEntry, std::string> read_record(const yaml::YamlValue&);
template std::expected<InputPresentation, std::string> read_record(const yaml::YamlValue&);
template std::expected<Latency, std::string> read_record(const yaml::YamlValue&);
template std::expected<Cost, std::string> read_record(const yaml::YamlValue&);
template std::expected<CriterionTally, std::string> read_record(const yaml::YamlValue&);
template std::expected<StandingsBlock, std::string> read_record(const yaml::YamlValue&);
template std::expected<StandingsRow, std::string> read_record(const yaml::YamlValue&);
template std::expected<ObservedExemplar, std::string> read_record(const yaml::YamlValue&);
template std::expected<ExploreArtefact, std::string> read_record(const yaml::YamlValue&);
template std::expected<OptimizeIteration, std::string> read_record(const yaml::YamlValue&);
template std::expected<Convergence, std::string> read_record(const yaml::YamlValue&);
template std::expected<OptimizeArtefact, std::string> read_record(const yaml::YamlValue&);

}  // namespace artefact
