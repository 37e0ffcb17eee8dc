/*
 * Builds the per-check grid of a criterion. Every postcondition check becomes a collapsible row
 * whose summary holds one tally cell per column and whose panel holds a matrix of outcome classes.
 * panel_rows splits one column's tally into held, unexplained failures and never-evaluated counts,
 * and observed_rows merges the columns' observed failing values into shared rows. check_panel_rows
 * puts all of these rows in order. append_class_matrix renders them, naming the contributing
 * inputs through append_where_from, and grid adds the count of elided samples and any stated
 * fractions that disagree with the counts.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "html/format.h"
#include "postconditions/panels.h"

namespace postconditions {

namespace {

// The most frequent observed values shown per check; the rest are counted only in Σ.
constexpr std::size_t kShownValues = 5;
// The largest gap allowed between a stated observed fraction and the fraction counted from passes
// and failures before the stated one is listed.
constexpr double kFractionTolerance = 2.220446049250313e-16;

PanelRow row_of(std::string_view text, std::string_view mark, std::string_view glyph,
                std::size_t columns) {
  PanelRow row;
  row.text = text;
  row.mark = mark;
  row.glyph = glyph;
  row.cells.resize(columns);
  return row;
}

bool any_cell(const PanelRow& row) {
  return std::any_of(row.cells.begin(), row.cells.end(), [](const auto& c) { return c.has_value(); });
}

// Counts the distinct input keys across every column of the check; append_where_from measures a
// cell's inputs against this total.
std::size_t input_total(const CheckView& check) {
  std::unordered_set<std::string_view> keys;
  for (const CheckView::Part& part : check.parts)
    for (const html::StandingsRowView* row : part.rows) keys.insert(row->input_key);
  return keys.size();
}

}  // namespace

ColumnCells panel_rows(const CellTally& tally, RowRefs rows,
                       std::span<const OutcomeClass> column_classes) {
  ColumnCells cells;
  // Each class keeps its count and the inputs of the rows that contributed to it, as selected by
  // inputs_of.
  if (tally.passed > 0)
    cells.held = ClassCell{tally.passed, inputs_of(rows, [](const auto& r) { return r.passed > 0; })};
  std::uint64_t observed = 0;
  for (const OutcomeClass& cls : column_classes) observed = saturating_add(observed, cls.count);
  // Failures already explained by observed values are taken out: failed 10 with classes of 4 and 3
  // leaves 3 that state no value. When the classes cover all failures, no did-not-hold cell is
  // made.
  if (tally.failed > observed)
    cells.did_not_hold =
        ClassCell{tally.failed - observed, inputs_of(rows, [](const auto& r) { return r.failed > 0; })};
  if (tally.skipped > 0)
    cells.never_evaluated =
        ClassCell{tally.skipped, inputs_of(rows, [](const auto& r) { return r.skipped > 0; })};
  return cells;
}

std::vector<PanelRow> observed_rows(std::span<const std::vector<OutcomeClass>> per_column) {
  // Totals per value text are summed over all columns, saturating rather than wrapping.
  std::map<std::string_view, std::uint64_t> totals;
  for (const auto& column : per_column)
    for (const OutcomeClass& cls : column) {
      std::uint64_t& total = totals[cls.text];
      total = saturating_add(total, cls.count);
    }
  std::vector<std::pair<std::string_view, std::uint64_t>> values(totals.begin(), totals.end());
  // Ascending by text already; a stable sort by total keeps that among equal totals.
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // Totals a:2, b:5 and c:2, for example, order as b, a, c. Only the first five values get rows;
  // the rest get none.
  if (values.size() > kShownValues) values.resize(kShownValues);

  std::vector<PanelRow> rows;
  for (const auto& [text, total] : values) {
    PanelRow& row = rows.emplace_back(row_of({}, "m-fail", "✗", per_column.size()));
    row.obtained = text;
    // Each column fills its cell from the first class with that text. A zero count leaves the cell
    // empty, which renders as a dash.
    for (std::size_t j = 0; j < per_column.size(); ++j)
      for (const OutcomeClass& cls : per_column[j])
        if (cls.text == text) {
          if (cls.count > 0) row.cells[j] = ClassCell{cls.count, cls.inputs};
          break;
        }
  }
  return rows;
}

std::vector<PanelRow> check_panel_rows(const CheckView& check) {
  const std::size_t n = check.column_count;
  std::vector<std::vector<OutcomeClass>> per_column(n);
  std::vector<ColumnCells> cells(n);
  check.for_each_tally([&](std::size_t j, const CellTally& tally) {
    const auto rows = check.rows_in(j);
    // Each visited column's classes are computed once. They are used both for its observed rows
    // and to reduce its did-not-hold count.
    per_column[j] = classes(rows);
    cells[j] = panel_rows(tally, rows, per_column[j]);
  });
  PanelRow held = row_of("held", "m-pass", "✓", n);
  PanelRow failed = row_of(
      "did not hold — <span class=\"muted\">this emitter states no observed value</span>", "m-fail",
      "✗", n);
  PanelRow never = row_of(
      "never evaluated — <span class=\"muted\">nothing was returned to judge</span>", "m-none", "○",
      n);
  for (std::size_t j = 0; j < n; ++j) {
    held.cells[j] = std::move(cells[j].held);
    failed.cells[j] = std::move(cells[j].did_not_hold);
    never.cells[j] = std::move(cells[j].never_evaluated);
  }
  // Rows run held first, then observed values by frequency, then unexplained failures, then never
  // evaluated. A fixed row with no cell in any column is dropped.
  std::vector<PanelRow> rows;
  if (any_cell(held)) rows.push_back(std::move(held));
  for (PanelRow& row : observed_rows(per_column)) rows.push_back(std::move(row));
  if (any_cell(failed)) rows.push_back(std::move(failed));
  if (any_cell(never)) rows.push_back(std::move(never));
  return rows;
}

void append_where_from(html::Page& page, const ClassCell& cell, std::size_t total,
                       const StatedExcerpts& excerpts) {
  const std::size_t k = cell.inputs.size();
  // A cell covering all of at least two inputs reads "every input"; with a single input, that
  // input's name is shown instead.
  if (total >= 2 && k == total) {
    page += "every input";
    return;
  }
  // One or two inputs are named, by excerpt when the index has one and otherwise by input_name,
  // and an empty list writes nothing. Three or more become a count such as "4 of 9 inputs".
  if (k < 3) {
    bool first = true;
    for (std::string_view key : cell.inputs) {
      if (!first) page += ", ";
      first = false;
      if (auto text = excerpts.find(key))
        append_excerpt(page, *text);
      else
        page += input_name(key);
    }
    return;
  }
  page.format(FMT_COMPILE("{} of {} inputs"), k, total);
}

void append_class_matrix(html::Page& page, std::span<const PanelRow> rows, const CheckView& check,
                         const StatedExcerpts& excerpts) {
  const std::size_t total = input_total(check);
  page.format(FMT_COMPILE("<div class=\"class-grid\" style=\"--pc-columns: {}\">\n"), check.column_count);
  for (const PanelRow& row : rows) {
    page.format(FMT_COMPILE("<div class=\"class-row\"><span class=\"pc-label\"><span class=\"{}\">{}</span> "),
                row.mark, row.glyph);
    // Observed-value rows show the obtained value. The fixed rows show their own text, which is
    // inserted without escaping because it carries markup.
    if (row.obtained) {
      page += "obtained <code class=\"obtained\">";
      append_excerpt(page, *row.obtained);
      page += "</code>";
    } else {
      page += row.text;
    }
    page += "</span>";
    for (const auto& cell : row.cells) {
      if (!cell) {
        page += "<span class=\"pc-cell class-cell\"><span class=\"muted\">—</span></span>";
        continue;
      }
      page.format(FMT_COMPILE(
          "<span class=\"pc-cell class-cell\"><span class=\"class-count {}\">{}</span>"
          "<span class=\"class-where\">"),
          row.mark, cell->count);
      append_where_from(page, *cell, total, excerpts);
      page += "</span></span>";
    }
    page += "</div>\n";
  }
  page += "</div>\n";
}

void append_stated_fractions(html::Page& page, const Column& column, RowRefs rows) {
  std::string items;
  for (const html::StandingsRowView* row : rows) {
    // Rows with nothing judged are skipped, which also keeps the division below from dividing by
    // zero.
    const std::uint64_t judged = saturating_add(row->passed, row->failed);
    if (judged == 0) continue;
    const double counted = static_cast<double>(row->passed) / static_cast<double>(judged);
    // A fraction that is not a number compares false and so never qualifies.
    if (!(std::fabs(row->observed_fraction - counted) > kFractionTolerance)) continue;
    if (!items.empty()) items += " · ";
    items += input_name(row->input_key) + ": " + fixed_decimals(row->observed_fraction, 3);
  }
  if (items.empty()) return;
  page.format(FMT_COMPILE(
      "<div class=\"pc-tail\"><span class=\"cfg-badge\">{}</span>{} · <div class=\"pc-tail\">"
      "stated observed fraction — {}</div></div>"),
      column.ordinal, html::escape(column.name), items);
}

namespace {

// `shared` is the columns' excerpt index when the caller has one; otherwise it is built on
// the first check that needs it.
void grid(html::Page& page, const Comparison& comparison, const CriterionView& criterion,
          std::size_t number, std::span<const Column> columns, const StatedExcerpts* shared) {
  page.format(FMT_COMPILE("<div class=\"pc-grid\" style=\"--pc-columns: {}\">\n"), comparison.column_count);
  append_head(page, columns, "Postcondition");
  std::optional<StatedExcerpts> own;
  // check_number counts every check, not only postconditions, so ids follow each check's position
  // in the criterion.
  std::size_t check_number = 0;
  for (const CheckView& check : criterion.checks) {
    ++check_number;
    if (check.kind() != CheckKind::Postcondition) continue;
    bool optional = false;
    for (const CheckView::Part& part : check.parts)
      for (const html::StandingsRowView* row : part.rows) optional = optional || row->optional;
    page.format(FMT_COMPILE("<details class=\"pc-row\"><summary id=\"{}pc-{}-{}\"><span class=\"pc-label\">"),
                comparison.id_prefix, number, check_number);
    check.id.append_label(page);
    page += optional ? " <span class=\"badge optional\">optional</span></span>" : "</span>";
    check.for_each_tally([&](std::size_t, const CellTally& tally) { append_cell(page, tally); });
    // Squares link to the panel rather than the summary: a browser opens a closed row for a
    // target inside it, not for its summary.
    page.format(FMT_COMPILE("</summary><div class=\"pc-panel\" id=\"{}pc-{}-{}-panel\">"), comparison.id_prefix,
                number, check_number);

    std::vector<PanelRow> rows = check_panel_rows(check);
    if (!rows.empty()) {
      // The excerpt index is built only when a check has rows to show, and is then reused for the
      // later checks.
      if (!shared) shared = &own.emplace(columns);
      append_class_matrix(page, rows, check, *shared);
      std::uint64_t elided = 0;
      for (const CheckView::Part& part : check.parts)
        for (const html::StandingsRowView* row : part.rows) elided = saturating_add(elided, row->elided);
      // Elided samples are summed over all columns' rows and shown once below the matrix.
      if (elided > 0)
        page.format(FMT_COMPILE("<div class=\"pc-tail\">{} beyond the stated exemplars</div>"),
                            html::count_noun(elided, "further sample"));
      for (const CheckView::Part& part : check.parts)
        if (part.column < columns.size()) append_stated_fractions(page, columns[part.column], part.rows);
    }
    page += "</div></details>\n";
  }
  page += "</div>\n";
}

}  // namespace

void append_check_grid(html::Page& page, const Comparison& comparison,
                       const CriterionView& criterion, std::size_t number,
                       std::span<const Column> columns) {
  // With no shared excerpt index, grid builds its own when one is first needed.
  grid(page, comparison, criterion, number, columns, nullptr);
}

void append_check_grid(html::Page& page, const Comparison& comparison,
                       const CriterionView& criterion, std::size_t number,
                       std::span<const Column> columns, const StatedExcerpts& excerpts) {
  grid(page, comparison, criterion, number, columns, &excerpts);
}

}  // namespace postconditions
