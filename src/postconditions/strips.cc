/*
 * Draws the outcome strips, rows of small linked squares for the postcondition checks of one
 * column, and appends the postcondition section. append_squares writes one criterion's squares,
 * and strip and strip_for_criterion wrap those squares in a span, or return a muted dash when the
 * comparison has no check. append_blocks builds one PanelContext and hands it to every criterion
 * panel. unjudged_inputs gathers the inputs that have skipped samples.
 */
#include <algorithm>
#include <unordered_set>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "html/format.h"
#include "postconditions/panels.h"

namespace postconditions {

namespace {

constexpr std::string_view kMutedDash = "<span class=\"muted\">-</span>";

bool has_any_check(const Comparison& comparison) { return comparison.any_check; }

// The squares of one criterion's postcondition checks in one column; `number` is 1-based.
void append_squares(std::string& out, std::string_view id_prefix, const CriterionView& criterion,
                    std::size_t number, std::size_t column) {
  // Counts every check, expected values too, and increments before the filters below, so each
  // number matches the panel row ids.
  std::size_t check_number = 0;
  for (const CheckView& check : criterion.checks) {
    ++check_number;
    if (check.kind() != CheckKind::Postcondition) continue;
    // A check with too few columns, or with no sample in this column, draws no square at all
    // rather than an empty one.
    if (column >= check.column_count) continue;
    const CellTally tally = check.tally_in(column);
    if (tally.total() == 0) continue;
    // Pieces appended one by one: formatting into a string would first build each in another.
    fmt::memory_buffer numbers;
    // For the second criterion's third check this writes "2-3", so the href reads
    // "#{prefix}pc-2-3-panel".
    fmt::format_to(std::back_inserter(numbers), FMT_COMPILE("{}-{}"), number, check_number);
    out += "<a class=\"sq-link\" href=\"#";
    out += id_prefix;
    out += "pc-";
    out.append(numbers.data(), numbers.size());
    out += "-panel\" title=\"";
    // Escaped because the label lands inside a title attribute.
    html::append_escaped(out, plain_label(check.id));
    out += " — ";
    out += stated_state(tally);
    out += " — open it below\"><span class=\"sq\" style=\"background:";
    out += *tally_colour(tally);
    out += "\"></span></a>";
  }
}

// A divider whose escaped title is the name of the criterion it opens.
void append_break(std::string& out, std::string_view name) {
  out += "<span class=\"strip-break\" title=\"";
  html::append_escaped(out, name);
  out += "\"></span>";
}

}  // namespace

std::string strip(const Comparison& comparison, std::size_t column) {
  if (!has_any_check(comparison)) return std::string(kMutedDash);
  std::string out = "<span class=\"outcome-strip\">";
  for (std::size_t i = 0; i < comparison.criteria.size(); ++i) {
    // Dividers go only before each criterion after the first: criteria A and B give A's squares, a
    // divider titled B, then B's squares.
    if (i > 0) append_break(out, comparison.criteria[i].name);
    append_squares(out, comparison.id_prefix, comparison.criteria[i], i + 1, column);
  }
  out += "</span>";
  return out;
}

std::string strip_for_criterion(const Comparison& comparison, std::size_t column,
                                std::string_view name) {
  if (!has_any_check(comparison)) return std::string(kMutedDash);
  // Criteria are merged by name, so at most one matches.
  std::optional<std::size_t> i = comparison.position_of(name);
  if (!i) return std::string(kMutedDash);
  std::string out = "<span class=\"outcome-strip\">";
  // The position plus one keeps the ids equal to those the full strip writes, so links from either
  // reach the same panel.
  append_squares(out, comparison.id_prefix, comparison.criteria[*i], *i + 1, column);
  out += "</span>";
  return out;
}

void append_blocks(html::Page& page, const Comparison& comparison,
                   std::span<const Column> columns) {
  if (!has_any_check(comparison)) return;
  append_strip_legend(
      page,
      "A criterion states postconditions the response must satisfy whatever input drove it. A "
      "sample passes the criterion when every one of them holds on that sample; a cell states the "
      "samples it held on, coloured by that share. Postconditions appear in the order the contract "
      "declares them.");
  // Built once so that each criterion's panel looks its blocks up instead of rescanning the
  // columns.
  const PanelContext context(columns);
  for (std::size_t i = 0; i < comparison.criteria.size(); ++i)
    append_criterion(page, comparison, comparison.criteria[i], i, columns, context);
  page +=
      "<p class=\"legend\">Counts are out of every sample: a postcondition judged once and skipped "
      "five times reads 1/6, not 1/1.</p>\n";
}

std::vector<std::string> unjudged_inputs(const Comparison& comparison, std::size_t column) {
  // Views borrow the rows' keys; the set keeps each key once across all criteria and checks, and
  // the strings are copied only on return.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> keys;
  for (const CriterionView& criterion : comparison.criteria)
    for (const CheckView& check : criterion.checks) {
      for (const html::StandingsRowView* row : check.rows_in(column))
        if (row->skipped > 0 && seen.insert(row->input_key).second) keys.push_back(row->input_key);
    }
  std::sort(keys.begin(), keys.end(), numeric_first_less);
  return {keys.begin(), keys.end()};
}

}  // namespace postconditions
