#pragma once
// Line diffs of factor values and the widgets that show a configuration against its base.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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

/// A stretch of consecutive lines of one kind in a line diff.
struct DiffRun {
  DiffLine::Kind kind = DiffLine::Kind::Same;
  std::size_t count = 0;

  friend bool operator==(const DiffRun&, const DiffRun&) = default;
};

/// A line diff as runs: the edit script, free of the texts it was computed from.
std::vector<DiffRun> diff_runs(const std::vector<DiffLine>& lines);

/// The line diffs worked out while one comparison is rendered, so that a pair of texts shown
/// again and again (one long value aliased by many factors, or stated by every configuration)
/// is diffed once. Pairs are told apart by content, wherever the texts are stored. It keeps
/// each distinct text once and each distinct pair's edit script, never rendered markup, so it
/// grows with the distinct values compared, not with the page.
class DiffMemo {
 public:
  /// diff_runs(line_diff(old_text, new_text)), computed only for a pair of contents not seen
  /// before; valid as long as the memo.
  const std::vector<DiffRun>& script(std::string_view old_text, std::string_view new_text);
  /// How many diffs were computed rather than taken from memory.
  std::size_t computed() const { return computed_; }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using TextPair = std::pair<const std::string*, const std::string*>;
  struct PairHash {
    std::size_t operator()(const TextPair& pair) const {
      return std::hash<const void*>{}(pair.first) * 31 + std::hash<const void*>{}(pair.second);
    }
  };

  const std::string& intern(std::string_view text);

  // Node-based, so every interned text keeps its address, which then stands for its content.
  std::unordered_set<std::string, TextHash, std::equal_to<>> texts_;
  std::unordered_map<TextPair, std::vector<DiffRun>, PairHash> scripts_;
  std::size_t computed_ = 0;
};

/// A differences cell: the change count and one chip per override, in the given order;
/// diffs go through `memo` when one is given.
std::string change_chips(const std::vector<Override>& overrides, const std::vector<FactorPair>& base,
                         DiffMemo* memo = nullptr);
/// The same written straight into the page.
void append_change_chips(html::Page& page, const std::vector<Override>& overrides,
                         const std::vector<FactorPair>& base, DiffMemo* memo = nullptr);
/// Appends the base configuration's disclosure list; `summary_html` is written unchanged.
void append_base_config(html::Page& page, std::string_view summary_html,
                        const std::vector<FactorPair>& pairs);
/// A configuration's factor list; long values that differ from the base show as a diff,
/// worked out through `memo` when one is given.
std::string factor_details_diffed(std::string_view summary, const std::vector<FactorPair>& factors,
                                  const std::vector<FactorPair>& base, std::string_view base_label,
                                  DiffMemo* memo = nullptr);
/// The same written straight into the page.
void append_factor_details_diffed(html::Page& page, std::string_view summary,
                                  const std::vector<FactorPair>& factors,
                                  const std::vector<FactorPair>& base, std::string_view base_label,
                                  DiffMemo* memo = nullptr);

}  // namespace html
