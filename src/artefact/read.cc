/*
 * Supplies the per-kind readers that read_table_into in read_table.h calls for each member, and
 * the key table of each record, then instantiates the table readers and read_record here, where
 * every Record specialisation is visible. The scalar readers look through tags via stripped(),
 * while FactorValue and Objective inspect the raw node. Each reader returns nullopt after filling
 * out, or a message, and a record read stops at its first failing field.
 */
#include "artefact/read.h"

#include <fmt/format.h>

#include "artefact/read_table.h"

namespace artefact::table {

namespace {

// Whether a tag appears anywhere in the node, aliases followed: a factor value may not carry one.
bool holds_tag(NodeRef node) {
  // A Tagged node answers true at once without looking inside. Sequences and mappings recurse into
  // every item, and since a mapping iterates keys and values alike, a tag on a key counts too.
  // Scalars and null end the search.
  switch (node.kind()) {
    case NodeKind::Tagged: return true;
    case NodeKind::Sequence:
    case NodeKind::Mapping:
      for (NodeRef item : node) {
        if (holds_tag(item)) return true;
      }
      return false;
    default: return false;
  }
}

}  // namespace

Error read(NodeRef node, std::string& out) {
  NodeRef b = node.stripped();
  // Only Text is accepted: no number or boolean is turned into a string, so a value of 42 fails
  // with a type error.
  if (b.kind() != NodeKind::Text) return yaml::invalid_type(b, "a string");
  out.assign(b.text());
  return std::nullopt;
}

Error read(NodeRef node, bool& out) {
  NodeRef b = node.stripped();
  if (b.kind() != NodeKind::Bool) return yaml::invalid_type(b, "a boolean");
  out = b.boolean();
  return std::nullopt;
}

Error read(NodeRef node, std::uint32_t& out) {
  NodeRef b = node.stripped();
  if (b.kind() == NodeKind::Unsigned) {
    // A value past the u32 range is an invalid value, not an invalid type: 4294967296 fails while
    // 4294967295 reads. Negatives get the same value error below, so a wrong number and a
    // non-number give different messages.
    if (b.unsigned_value() > 0xFFFFFFFFu) return yaml::invalid_value(b, "u32");
    out = static_cast<std::uint32_t>(b.unsigned_value());
    return std::nullopt;
  }
  if (b.kind() == NodeKind::Negative) return yaml::invalid_value(b, "u32");
  return yaml::invalid_type(b, "u32");
}

Error read(NodeRef node, std::uint64_t& out) {
  NodeRef b = node.stripped();
  if (b.kind() == NodeKind::Unsigned) {
    // Every unsigned value fits, so only negatives (value error) and non-numbers (type error)
    // fail.
    out = b.unsigned_value();
    return std::nullopt;
  }
  if (b.kind() == NodeKind::Negative) return yaml::invalid_value(b, "u64");
  return yaml::invalid_type(b, "u64");
}

Error read(NodeRef node, double& out) {
  NodeRef b = node.stripped();
  switch (b.kind()) {
    // Every numeric kind widens to double, and integers above 2^53 round: 9007199254740993 reads
    // as 9007199254740992. Booleans and text fail.
    case NodeKind::Unsigned: out = static_cast<double>(b.unsigned_value()); return std::nullopt;
    case NodeKind::Negative: out = static_cast<double>(b.negative_value()); return std::nullopt;
    case NodeKind::Float: out = b.float_value(); return std::nullopt;
    default: return yaml::invalid_type(b, "f64");
  }
}

Error read(NodeRef node, FactorValue& out) {
  // The tag check runs on the unstripped node first, so a tag anywhere fails before any kind is
  // tried. Past it the node cannot be Tagged, so its own kind() is already the bare one; integers
  // of either sign become doubles, and null, sequences and mappings fail.
  if (holds_tag(node)) return "untagged and internally tagged enums do not support enum input";
  switch (node.kind()) {
    case NodeKind::Text: out = std::string(node.text()); break;
    case NodeKind::Unsigned: out = static_cast<double>(node.unsigned_value()); break;
    case NodeKind::Negative: out = static_cast<double>(node.negative_value()); break;
    case NodeKind::Float: out = node.float_value(); break;
    case NodeKind::Bool: out = node.boolean(); break;
    default: return "data did not match any variant of untagged enum FactorValue";
  }
  return std::nullopt;
}

Error read(NodeRef node, Objective& out) {
  std::string_view word;
  std::optional<NodeRef> inner;
  // The word comes from text or from a tag. One leading '!' is dropped only when something
  // follows, so the tag !MAXIMIZE gives MAXIMIZE, while a lone ! stays ! and fails below as an
  // unknown variant.
  if (node.kind() == NodeKind::Text) {
    word = node.text();
  } else if (node.kind() == NodeKind::Tagged) {
    word = node.tag();
    if (word.size() > 1 && word[0] == '!') word.remove_prefix(1);
    inner = node.inner();
  } else {
    return yaml::invalid_type(node, "a Value::Tagged enum");
  }
  // Matching is exact and case sensitive: maximize fails as an unknown variant.
  if (word == "MAXIMIZE") {
    out = Objective::MAXIMIZE;
  } else if (word == "MINIMIZE") {
    out = Objective::MINIMIZE;
  } else {
    return fmt::format("unknown variant `{}`, expected `{}` or `{}`", word, "MAXIMIZE", "MINIMIZE");
  }
  // Only the tagged form has an inner node, and it must be null: MINIMIZE as a tag over null
  // reads, but over 3 it fails as not a unit.
  if (inner && !inner->is_null()) return yaml::invalid_type(*inner, "unit");
  return std::nullopt;
}

Error read(NodeRef node, yaml::YamlValue& out) {
  // The only reader with no failure path: any kind, null included, is accepted.
  out = node.to_value();
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// The record tables: keys in declaration order with their presence.

constexpr Presence Required = Presence::Required;
// Short names for the table rows below, alongside Required.
constexpr Presence Optional = Presence::Optional;
constexpr Presence Defaulted = Presence::Defaulted;

// In every table Optional must sit exactly on the std::optional members, or the static_assert in
// read_table_into stops the build, so changing a presence means changing the member's type too.
// Tuple order decides which missing Required key is reported: the first one in the table.
template <>
struct Record<Execution> {
  static constexpr std::string_view name = "Execution";
  // A mapping holding only samplesExecuted reads and leaves the two optional members empty. One
  // holding only samplesPlanned fails with missing field `samplesExecuted`, and so does a null
  // node, since null skips the key loop but not the required check.
  static constexpr auto fields = std::tuple{
      field<&Execution::samples_planned>("samplesPlanned", Optional),
      field<&Execution::samples_executed>("samplesExecuted", Required),
      field<&Execution::termination_reason>("terminationReason", Optional),
  };
};

template <>
struct Record<Statistics> {
  static constexpr std::string_view name = "Statistics";
  // A repeated key, such as observed given twice, fails as a duplicate field even when both values
  // agree. When failureDistribution is absent it keeps the value the member has in Statistics{}.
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
  // The three optional keys may each be absent or an untagged null, and either way the member
  // stays empty without being read.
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
  // Thirteen keys, each mapping key found by a linear scan of this table. The two Defaulted ones,
  // observed and elided, keep their initial values when absent, and the other seven non-optional
  // keys must all appear.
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
  // Keys outside this table are skipped without being read, so extra keys never fail a record; a
  // listed key that holds the wrong kind does.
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
  // objective goes through the Objective reader above, so it must be one of its two words, given
  // as text or as a tag.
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


// These explicit instantiations answer the extern template declarations in read_table.h. They come
// after every Record specialisation, so each table is visible when its reader is built.
#define ZINTU_RECORD_READERS(R)                 \
  template Error read_table_into(NodeRef, R&); \
  template std::expected<R, std::string> read_table(NodeRef);
ZINTU_FOR_EACH_RECORD(ZINTU_RECORD_READERS)
#undef ZINTU_RECORD_READERS

}  // namespace artefact::table

namespace artefact {

// Each read_record instance forwards to the read_table instantiated just above, one per record of
// ZINTU_FOR_EACH_RECORD.
template std::expected<Execution, std::string> read_record(yaml::NodeRef);
template std::expected<Statistics, std::string> read_record(yaml::NodeRef);
template std::expected<FailureDistributionEntry, std::string> read_record(yaml::NodeRef);
template std::expected<InputPresentation, std::string> read_record(yaml::NodeRef);
template std::expected<Latency, std::string> read_record(yaml::NodeRef);
template std::expected<Cost, std::string> read_record(yaml::NodeRef);
template std::expected<CriterionTally, std::string> read_record(yaml::NodeRef);
template std::expected<StandingsBlock, std::string> read_record(yaml::NodeRef);
template std::expected<StandingsRow, std::string> read_record(yaml::NodeRef);
template std::expected<ObservedExemplar, std::string> read_record(yaml::NodeRef);
template std::expected<ExploreArtefact, std::string> read_record(yaml::NodeRef);
template std::expected<OptimizeIteration, std::string> read_record(yaml::NodeRef);
template std::expected<Convergence, std::string> read_record(yaml::NodeRef);
template std::expected<OptimizeArtefact, std::string> read_record(yaml::NodeRef);

}  // namespace artefact
