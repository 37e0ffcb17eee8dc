#pragma once
// The measurement report: every measurement record, grouped by service and contract, with its
// stated pass rates against their stated lower bounds. Nothing here works a rate out.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "html/sink.h"
#include "artefact/records.h"
#include "html/report.h"
#include "html/standings.h"
#include "measure/records.h"

namespace measure {

struct MeasureReport {
  /// Reads the artefacts below `dir` (as given on the command line) and renders the page.
  static html::GenerateResult generate(const std::string& dir, const html::RenderOptions& options);
};

/// The grouping key; ordered by service name, then contract, byte by byte.
struct MeasuredService {
  std::string service_name;
  std::string service_contract_id;
  friend auto operator<=>(const MeasuredService&, const MeasuredService&) = default;
};

/// One criterion of a record, as stated.
struct ObservationRow {
  std::string name;
  std::optional<double> observed_pass_rate;
  std::optional<double> wilson_lower_bound;
  std::uint64_t successes = 0;
  std::uint64_t trials = 0;
  std::vector<artefact::FailureDistributionEntry> failure_distribution;
};

/// One measurement record as shown.
struct MeasurementRecord {
  MeasuredService service;
  std::optional<std::uint64_t> samples_executed;
  std::optional<std::string> termination_reason;
  std::optional<double> confidence_level;
  std::optional<std::string> generated_at;
  std::vector<ObservationRow> observations;  // byte order of the criterion names
  std::vector<html::StandingsBlockView> standings;  // the criteria that state standings, same order
  std::vector<artefact::InputPresentation> inputs;
};

/// The records of each service and contract, each group in discovery order.
using MeasuredGroups = std::map<MeasuredService, std::vector<MeasurementRecord>>;

/// How a criterion's rate cell is drawn.
enum class RateDrawing { Counts, Plain, Band, Tick };

/// Turns one artefact into the record the page shows.
MeasurementRecord distil(BaselineArtefact artefact);
/// Groups records by service and contract, keeping their order within a group.
MeasuredGroups group_records(std::vector<MeasurementRecord> records);
/// Appends the overview table of every group.
void append_overview(html::Page& page, const MeasuredGroups& groups);

/// The whole measurement page.
void append_report(html::Page& page, const MeasuredGroups& groups);

/// "{:.0}%" when the value is within 0.05 of a whole number, else "{:.1}%".
std::string percentage_text(double value);
/// Bare counts without a stated rate; otherwise band, tick or plain bar.
RateDrawing rate_drawing(const ObservationRow& row);
/// The rate cell's content (HTML).
std::string rate_cell(const ObservationRow& row);
/// The style rules this report adds to the shared stylesheet.
std::string_view extra_style();

}  // namespace measure
