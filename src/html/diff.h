#pragma once
// Line diffs of factor values and the widgets that show a configuration against its base.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "html/sink.h"

namespace html {

/// One line of a line diff; `text` borrows from the compared texts, without its line end.
struct DiffLine {
  enum class Kind { Same, Removed, Added };
  Kind kind = Kind::Same;
  std::string_view text;

  friend bool operator==(const DiffLine&, const DiffLine&) = default;
};

/// A factor's name and its value as display text.
struct FactorPair {
  std::string name;
  std::string value;
};

/// A factor the configuration sets differently from the base; no value: it leaves it unset.
struct Override {
  std::string name;
  std::optional<std::string> value;
};

/// Largest number of table cells (old lines times new lines, after their common start) that
/// line_diff spends on a longest-common-subsequence diff; bigger inputs get a coarse diff.
inline constexpr std::size_t line_diff_cell_budget = std::size_t{1} << 24;

/// The line diff of two texts in display order (deletions before additions on a tie).
std::vector<DiffLine> line_diff(std::string_view old_text, std::string_view new_text);
/// The line diff as a "<pre class=\"diff\">" block with long unchanged stretches folded.
std::string diff_pre(std::string_view old_text, std::string_view new_text);
/// A differences cell: the change count and one chip per override, in the given order.
std::string change_chips(const std::vector<Override>& overrides, const std::vector<FactorPair>& base);
/// Appends the base configuration's disclosure list; `summary_html` is written unchanged.
void append_base_config(html::Page& page, std::string_view summary_html,
                        const std::vector<FactorPair>& pairs);
/// A configuration's factor list; long values that differ from the base show as a diff.
std::string factor_details_diffed(std::string_view summary, const std::vector<FactorPair>& factors,
                                  const std::vector<FactorPair>& base, std::string_view base_label);

}  // namespace html
