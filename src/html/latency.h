#pragma once
// The latency block, the stated latency cell and the failure breakdown shared by the reports.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "html/sink.h"
#include "artefact/records.h"

namespace html {

/// One configuration's or iteration's row of the latency block; latencies borrow from the record.
struct LatencyRow {
  std::string label;
  std::uint64_t ordinal = 0;
  /// Ascending as stated; the first is taken as the fastest, the last as the slowest.
  std::span<const std::uint64_t> passing_latencies;
  std::optional<double> p50;
  std::optional<double> p95;
  std::optional<double> p99;
  std::optional<std::uint64_t> average_ms;
  std::uint32_t samples_stated = 0;
  bool no_sample_judged = false;
};

/// One compared unit's stated failure conditions, in stated order.
struct FailureGroup {
  std::string label;
  std::span<const artefact::FailureDistributionEntry> entries;
};

/// Appends the latency section, or nothing when no row has a passing latency.
void append_latency_block(html::Page& page, const std::vector<LatencyRow>& rows,
                          std::string_view first_header);
/// Appends a leaderboard cell with the stated latency and a bar scaled to `scale`.
void append_stated_latency_cell(html::Page& page, std::optional<double> value, double scale);
/// Appends the failure breakdown table, or nothing when every group is empty.
void append_failure_breakdown(html::Page& page, std::string_view first_header,
                              const std::vector<FailureGroup>& groups);

/// Rounds half away from zero to a signed 64-bit integer, saturating; not-a-number gives 0.
std::int64_t round_saturating(double value);
/// The value with `decimals` fraction digits, exact ties to even; "NaN", "inf", "-inf".
std::string fixed_decimals(double value, int decimals);
/// A bar's width or a mark's position in percent, with `decimals` decimals: held between 0 and
/// 100; a value that is not a number, or is -0, draws nothing ("0").
std::string bar_percent(double percent, int decimals);

}  // namespace html
