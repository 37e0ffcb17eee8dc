// The record tables of the measurement artefact.

#include "artefact/read_table.h"
#include "html/collect.h"
#include "measure/records.h"

namespace artefact::table {

// Each entry in the fields tuple ties a member of measure::Execution to its key in the artefact,
// with a Presence. Both members are std::optional, and both keys are marked Optional.
template <>
struct Record<measure::Execution> {
  // The same name as the exploration's execution: messages do not tell the two apart.
  static constexpr std::string_view name = "Execution";
  // The pattern across these tables: std::optional members are Optional, vectors and name maps are
  // Defaulted, and plain strings and counts are Required.
  static constexpr auto fields = std::tuple{
      field<&measure::Execution::samples_executed>("samplesExecuted", Presence::Optional),
      field<&measure::Execution::termination_reason>("terminationReason", Presence::Optional),
  };
};

template <>
struct Record<measure::BaselineCriterion> {
  static constexpr std::string_view name = "BaselineCriterion";
  // successes and trials are the only Required keys of a criterion. report.cc derives the failure
  // count and the standings counts from these two.
  static constexpr auto fields = std::tuple{
      field<&measure::BaselineCriterion::observed_pass_rate>("observedPassRate", Presence::Optional),
      field<&measure::BaselineCriterion::successes>("successes", Presence::Required),
      field<&measure::BaselineCriterion::trials>("trials", Presence::Required),
      field<&measure::BaselineCriterion::wilson_lower_bound>("wilsonLowerBound", Presence::Optional),
      field<&measure::BaselineCriterion::standings>("standings", Presence::Optional),
      field<&measure::BaselineCriterion::failure_distribution>("failureDistribution", Presence::Defaulted),
  };
};

template <>
struct Record<measure::BaselineArtefact> {
  static constexpr std::string_view name = "BaselineArtefact";
  // serviceContractId and serviceName are Required. distil() turns them into the MeasuredService
  // that group_records uses as the key for grouping records.
  static constexpr auto fields = std::tuple{
      field<&measure::BaselineArtefact::service_contract_id>("serviceContractId", Presence::Required),
      field<&measure::BaselineArtefact::service_name>("serviceName", Presence::Required),
      field<&measure::BaselineArtefact::generated_at>("generatedAt", Presence::Optional),
      field<&measure::BaselineArtefact::confidence_level>("confidenceLevel", Presence::Optional),
      field<&measure::BaselineArtefact::execution>("execution", Presence::Optional),
      field<&measure::BaselineArtefact::criteria>("criteria", Presence::Defaulted),
      field<&measure::BaselineArtefact::inputs>("inputs", Presence::Defaulted),
  };
};

// These are explicit instantiations of the table readers for each record type. They are compiled
// in this translation unit because the Record specialisations above are visible here.
template Error read_table_into(NodeRef, measure::Execution&);
template std::expected<measure::Execution, std::string> read_table(NodeRef);
template Error read_table_into(NodeRef, measure::BaselineCriterion&);
template std::expected<measure::BaselineCriterion, std::string> read_table(NodeRef);
template Error read_table_into(NodeRef, measure::BaselineArtefact&);
template std::expected<measure::BaselineArtefact, std::string> read_table(NodeRef);

}  // namespace artefact::table

namespace artefact {

// read_record is instantiated for the same three types. Its argument is a yaml::NodeRef rather
// than the table namespace's NodeRef.
template std::expected<measure::Execution, std::string> read_record(yaml::NodeRef);
template std::expected<measure::BaselineCriterion, std::string> read_record(yaml::NodeRef);
template std::expected<measure::BaselineArtefact, std::string> read_record(yaml::NodeRef);

}  // namespace artefact

namespace html {

// This is the collector that MeasureReport::generate calls to read every BaselineArtefact document
// in a directory.
template std::expected<Collected<measure::BaselineArtefact>, IoError>
collect_yaml_documents<measure::BaselineArtefact>(const std::string&, std::string_view);

}  // namespace html
