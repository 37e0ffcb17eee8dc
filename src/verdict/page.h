#pragma once
// The verdict report page: runs grouped by use case, each with its facts, criterion table,
// failure breakdown and postcondition panels.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "html/sink.h"
#include "verdict/reader.h"

namespace verdict {

/// The report's own style rules, given to the page start after the shared stylesheet.
inline constexpr std::string_view style_rules =
    ".verdict-pass { color: var(--pass-color); font-weight: 600; }"
    ".verdict-fail { color: var(--fail-color); font-weight: 600; }"
    ".run-facts { color: var(--text-muted); font-size: 0.8rem; margin: 0.25rem 0 0.5rem; }";

/// Runs by use-case id, keys in byte order, each list in discovery order; borrows the runs.
using Groups = std::map<std::string, std::vector<const VerdictRun*>>;

/// Groups the runs by use case; the service they were found under plays no part.
Groups group_by_use_case(std::span<const VerdictRun> runs);

/// "Zintu Verdict: {id}" for exactly one group, else "Zintu Verdict Report".
std::string page_title(const Groups& groups);

/// The verdict text in a span classed by exactly "PASS", exactly "FAIL", or anything else.
std::string verdict_html(std::string_view verdict);

/// The number of distinct criterion ids over all rows of the group's runs.
std::size_t distinct_criteria(std::span<const VerdictRun* const> runs);

/// Appends the overview table of the use cases.
void append_overview(html::Page& page, const Groups& groups);

/// The rate bar for an observed rate that reads as a number, else nothing.
std::string rate_bar(std::string_view observed_rate);

/// The number of samples none of which was delivered, when the run delivered nothing at all.
std::optional<std::uint64_t> undelivered_samples(const VerdictRun& run);

/// Appends one run's section; `headed` when its group holds more than one run; the run is the
/// page's `ordinal`-th comparison (from 1).
void append_run(html::Page& page, const VerdictRun& run, bool headed, std::size_t ordinal = 1);

/// The whole page over the runs, in discovery order.
void render(html::Page& page, std::span<const VerdictRun> runs);

}  // namespace verdict
