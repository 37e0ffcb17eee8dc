#pragma once
// The exploration report's page: the overview of services and one section per service with
// its leaderboard, postcondition panels, failure breakdown and latency strips.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "html/sink.h"
#include "explore/model.h"
#include "postconditions/kit.h"
#include "postconditions/model.h"

namespace explore {

/// The report's own style rules, passed to the page frame after the shared stylesheet.
std::string_view extra_style();

/// What one leaderboard row shows besides its Variant.
struct RowDescription {
  std::string rank_text;
  const BaseRef& base;  // what the differences cell compares the row with
  std::span<const postconditions::Column> columns;  // the service's, in badge order
  std::uint64_t badge = 0;                           // 1-based
  std::optional<std::string_view> decline_reason;    // declined rows only
  double latency_scale = 0;
  /// The columns' stated input texts, indexed once per service; none: searched in `columns`.
  const postconditions::StatedExcerpts* excerpts = nullptr;
  /// The leaderboard's diffs of long values against the base, shared by its rows.
  html::DiffMemo* diffs = nullptr;
};

/// Writes the "How it differs from the base" cell's content; diffs go through `diffs` when given.
void append_differs_cell(html::Page& page, const Variant& variant, const BaseRef& base,
                         html::DiffMemo* diffs = nullptr);
/// The input links of the given keys, in the given order.
std::vector<std::string> missing_evidence_inputs(std::span<const postconditions::Column> columns,
                                                 std::span<const std::string> keys);
/// The same from an index of the columns' stated texts, so that every row of a large service
/// does not search all of its columns again.
std::vector<std::string> missing_evidence_inputs(const postconditions::StatedExcerpts& excerpts,
                                                 std::span<const std::string> keys);
/// "each of its … ran … s on average before failing", or empty without an average time.
std::string timing_note(const Variant& variant);
/// The evidence note under the pass rate, or empty.
std::string evidence_note(const Variant& variant, const postconditions::Comparison& comparison,
                          const RowDescription& row);
/// The samples cell's content.
std::string samples_text(const Variant& variant);
/// The largest of 0 and every stated p50, p95 and p99; NaN values are passed over.
double latency_scale(const std::vector<Variant>& variants);

/// Appends one leaderboard row.
void append_leaderboard_row(html::Page& page, const Variant& variant, const RowDescription& row,
                            const postconditions::Comparison& comparison);
/// Appends the services overview table (two or more services).
void append_overview(html::Page& page, std::span<const ServiceComparison> services,
                     std::span<const Leaderboard> boards);
/// Appends a service's leaderboard; `badges` holds each Variant's badge number by discovery
/// position, `columns` are the service's in badge order.
void append_leaderboard(html::Page& page, const ServiceComparison& service,
                        const Leaderboard& board, const BaseRef& base,
                        std::span<const std::uint64_t> badges,
                        std::span<const postconditions::Column> columns,
                        const postconditions::Comparison& comparison, double scale);
/// Appends one service's section; `several` when the page holds two or more services; the
/// section is the page's `ordinal`-th comparison (from 1).
void append_service(html::Page& page, const ServiceComparison& service, const Leaderboard& board,
                    bool several, std::size_t ordinal = 1);

/// The whole page, frame and footer included.
void append_report(html::Page& page, const std::vector<ServiceComparison>& services);

}  // namespace explore
