#pragma once
// The HTML renderings of a Comparison: outcome strips, the postcondition section with its
// criterion panels and check grids, and the expected-values section. Rendering never fails.
//
// Criteria are numbered from 1 over all criteria of a comparison and checks from 1 over all
// checks of a criterion, expected values included; a postcondition's panel row carries the id
// "pc-{criterion}-{check}" and an expected value's row "exp-{key}-{criterion}-{check}", and
// every strip square links to one of them.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "html/sink.h"
#include "postconditions/kit.h"
#include "postconditions/model.h"

namespace postconditions {

// ---- Outcome strips and the postcondition section ----

/// One square per postcondition check of one column (0-based position), over all criteria.
std::string strip(const Comparison& comparison, std::size_t column);
/// The squares of the criteria with the given name only.
std::string strip_for_criterion(const Comparison& comparison, std::size_t column,
                                std::string_view name);
/// Appends the strip legend, one criterion panel per criterion and the counts note; nothing
/// when no criterion has a check.
void append_blocks(html::Page& page, const Comparison& comparison, std::span<const Column> columns);
/// The input keys with never-evaluated samples in one column, each once, numeric-first.
std::vector<std::string> unjudged_inputs(const Comparison& comparison, std::size_t column);

// ---- Criterion panel ----

/// Whether the column has rows but not one passed or failed sample in any of its blocks.
bool nothing_judged(const Column& column);

/// What every criterion panel of one comparison looks up per column, worked out once so that
/// writing the panels of many criteria stays linear in the size of the columns. Borrows from
/// the columns.
struct PanelContext {
  explicit PanelContext(std::span<const Column> columns);
  /// The column's first block of the given name, if any (later blocks of that name are ignored).
  const html::StandingsBlockView* block_of(std::size_t column, std::string_view name) const;

  std::vector<bool> nothing_judged;  // per column
  std::vector<std::unordered_map<std::string_view, const html::StandingsBlockView*>> first_blocks;
  StatedExcerpts excerpts;
};

/// Appends one criterion's collapsible panel, its slack note and its check grid; `index` is
/// the criterion's 0-based position in the comparison.
void append_criterion(html::Page& page, const Comparison& comparison,
                      const CriterionView& criterion, std::size_t index,
                      std::span<const Column> columns);
/// The same, with the lookups of a context built once over `columns`; callers that write
/// every criterion of a comparison use this one.
void append_criterion(html::Page& page, const Comparison& comparison,
                      const CriterionView& criterion, std::size_t index,
                      std::span<const Column> columns, const PanelContext& context);
/// Appends a column's outcome lines, drawn from the column as a whole.
void append_verdict_classes(html::Page& page, const Column& column);
/// Appends the optional-slack legend when any column's block of the criterion states a slack.
void append_slack_note(html::Page& page, std::string_view criterion,
                       std::span<const Column> columns);

// ---- Check grid and class matrix ----

/// A present cell of the class matrix; inputs borrowed from the rows, ordered by bytes.
struct ClassCell {
  std::uint64_t count = 0;
  InputKeys inputs;
};

/// One row of the class matrix, one optional cell per column.
struct PanelRow {
  std::string_view text;                   // fixed HTML, or
  std::optional<std::string_view> obtained;  // a value that did not hold, as stated
  std::vector<std::optional<ClassCell>> cells;
  std::string_view mark;   // "m-pass", "m-fail" or "m-none"
  std::string_view glyph;  // "✓", "✗" or "○"
};

/// The held, did-not-hold and never-evaluated cells of one column.
struct ColumnCells {
  std::optional<ClassCell> held;
  std::optional<ClassCell> did_not_hold;
  std::optional<ClassCell> never_evaluated;
};

using RowRefs = std::span<const html::StandingsRowView* const>;

/// The keys of the rows satisfying `keep`.
template <class Keep>
InputKeys inputs_of(RowRefs rows, Keep keep) {
  InputKeys keys;
  for (const html::StandingsRowView* row : rows)
    if (keep(*row)) keys.push_back(row->input_key);
  sort_keys(keys);
  return keys;
}

/// One column's cells from its tally, its rows and its outcome classes (all of them).
ColumnCells panel_rows(const CellTally& tally, RowRefs rows,
                       std::span<const OutcomeClass> column_classes);
/// The rows of the five largest observed values over all columns.
std::vector<PanelRow> observed_rows(std::span<const std::vector<OutcomeClass>> per_column);
/// Every panel row of a check in order: held, observed values, did not hold, never evaluated.
std::vector<PanelRow> check_panel_rows(const CheckView& check);
/// Appends the where text of a cell: every input, the inputs' names, or "{k} of {N} inputs".
void append_where_from(html::Page& page, const ClassCell& cell, std::size_t input_total,
                       const StatedExcerpts& excerpts);
/// Appends the class matrix of a check.
void append_class_matrix(html::Page& page, std::span<const PanelRow> rows, const CheckView& check,
                         const StatedExcerpts& excerpts);
/// Appends the tail of one column's stated observed fractions that disagree with its counts.
void append_stated_fractions(html::Page& page, const Column& column, RowRefs rows);
/// Appends the grid of a criterion's postcondition checks; `number` is 1-based.
void append_check_grid(html::Page& page, const Comparison& comparison,
                       const CriterionView& criterion, std::size_t number,
                       std::span<const Column> columns);
/// The same, with the columns' stated excerpts already indexed.
void append_check_grid(html::Page& page, const Comparison& comparison,
                       const CriterionView& criterion, std::size_t number,
                       std::span<const Column> columns, const StatedExcerpts& excerpts);

// ---- Expected values ----

/// What one input did across the columns.
struct InputTally {
  std::vector<CellTally> cells;        // expected-value checks, summed
  std::vector<std::uint64_t> samples;  // largest total of any single row of the input
};

/// The anchor text of an input key: every character but ASCII letters and digits as "-".
std::string input_anchor(std::string_view key);
/// Appends the "Expected values" section, or nothing when no check is an expected value.
void append_expected_values(html::Page& page, const Comparison& comparison,
                            std::span<const Column> columns);

}  // namespace postconditions
