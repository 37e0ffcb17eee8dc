#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "html/format.h"
#include "postconditions/panels.h"

namespace postconditions {

namespace {

constexpr std::size_t kShownInputs = 10;

// An expected-value check with its numbers, as the ids of squares and panel rows need them.
struct ExpectedCheck {
  const CheckView* check;
  std::size_t criterion;  // 1-based
  std::size_t number;     // 1-based within the criterion
};

// The expected-value checks of one input and their tallies. Only the columns that have rows of
// the input hold a cell: when every column states its own expected values, an input has about as
// many checks as there are columns, and a cell for every check in every column would grow with
// their product although the rows do not.
struct InputChecks {
  struct Cell {
    std::size_t column = 0;
    std::size_t check = 0;  // position in `checks`
    CellTally tally;
  };
  std::vector<const ExpectedCheck*> checks;  // in the order of the criteria and their checks
  std::vector<Cell> cells;                   // by check, then ascending by column
  std::vector<std::size_t> check_starts;     // the cells of check i: [check_starts[i], check_starts[i + 1])
  // The positions of the cells ordered by column and, within a column, by check, so that a
  // column's strip visits only its own cells.
  std::vector<std::size_t> by_column;
  std::vector<std::size_t> column_starts;  // the cells of column j: [column_starts[j], column_starts[j + 1])

  std::span<const Cell> cells_of(std::size_t check) const {
    return std::span<const Cell>(cells).subspan(check_starts[check],
                                                check_starts[check + 1] - check_starts[check]);
  }
};

// The expected-value checks that have a sample for the key in at least one column.
InputChecks checks_for(std::string_view key, std::span<const ExpectedCheck> expected,
                       std::size_t columns) {
  InputChecks found;
  found.check_starts.push_back(0);
  for (const ExpectedCheck& ev : expected) {
    const std::size_t first = found.cells.size();
    bool any = false;
    for (const CheckView::Part& part : ev.check->parts) {
      if (part.column >= columns) break;
      InputChecks::Cell cell{.column = part.column, .check = found.checks.size()};
      bool stated = false;
      for (const html::StandingsRowView* row : part.rows)
        if (row->input_key == key) {
          cell.tally.add(*row);
          stated = true;
        }
      if (!stated) continue;
      any = any || cell.tally.total() > 0;
      found.cells.push_back(cell);
    }
    if (!any) {
      found.cells.resize(first);
      continue;
    }
    found.checks.push_back(&ev);
    found.check_starts.push_back(found.cells.size());
  }
  // A counting sort by column; it keeps the check order within a column.
  found.column_starts.assign(columns + 1, 0);
  for (const InputChecks::Cell& cell : found.cells) ++found.column_starts[cell.column + 1];
  for (std::size_t j = 0; j < columns; ++j) found.column_starts[j + 1] += found.column_starts[j];
  found.by_column.resize(found.cells.size());
  std::vector<std::size_t> next(found.column_starts.begin(), found.column_starts.end() - 1);
  for (std::size_t c = 0; c < found.cells.size(); ++c) found.by_column[next[found.cells[c].column]++] = c;
  return found;
}

std::string exp_id(std::string_view prefix, std::string_view escaped_key, const ExpectedCheck& ev) {
  return fmt::format(FMT_COMPILE("{}exp-{}-{}-{}"), prefix, escaped_key, ev.criterion, ev.number);
}

void append_trials_cell(html::Page& page, std::span<const Column> columns, const InputTally& tally) {
  std::string title;
  std::uint64_t sum = 0;
  for (std::size_t j = 0; j < columns.size(); ++j) {
    if (j > 0) title += " · ";
    title += fmt::format(FMT_COMPILE("{}: {}"), columns[j].name, tally.samples[j]);
    sum = saturating_add(sum, tally.samples[j]);
  }
  page.format(FMT_COMPILE("<span class=\"pc-cell samples\" title=\"{}\">{}</span>"), html::escape(title),
                      sum);
}

void append_expected_panel(html::Page& page, std::string_view prefix, std::span<const Column> columns,
                           std::string_view escaped_key, const InputChecks& checks) {
  if (checks.checks.empty()) {
    page +=
        "<div class=\"pc-cfg\"><span class=\"muted\">This input states no expected "
        "values.</span></div></div>";
    return;
  }
  page.format(FMT_COMPILE("<div class=\"pc-grid nested\" style=\"--pc-columns: {}\">\n"), columns.size());
  append_head(page, columns, "Expected postcondition");
  for (std::size_t i = 0; i < checks.checks.size(); ++i) {
    const ExpectedCheck& ev = *checks.checks[i];
    page.format(FMT_COMPILE("<div class=\"pc-row static\" id=\"{}exp-{}-{}-{}\"><span class=\"pc-label\">"), prefix,
                escaped_key, ev.criterion, ev.number);
    ev.check->id.append_label(page);
    page += "</span>";
    // A column without a cell states no row of the input: its cell reads as zero.
    const std::span<const InputChecks::Cell> cells = checks.cells_of(i);
    auto cell = cells.begin();
    for (std::size_t j = 0; j < columns.size(); ++j) {
      if (cell != cells.end() && cell->column == j) {
        append_cell(page, cell->tally);
        ++cell;
      } else {
        append_cell(page, CellTally{});
      }
    }
    page += "</div>\n";
  }
  page += "</div></div>";
}

}  // namespace

std::string input_anchor(std::string_view key) {
  std::string anchor;
  anchor.reserve(key.size());
  for (unsigned char ch : key) {
    if ((ch & 0xC0) == 0x80) continue;  // continuation bytes belong to the character before
    const bool keep = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    anchor += keep ? static_cast<char>(ch) : '-';
  }
  return anchor;
}

void append_expected_values(html::Page& page, const Comparison& comparison,
                            std::span<const Column> columns) {
  const std::size_t n = columns.size();
  std::vector<ExpectedCheck> expected;
  std::vector<std::vector<CheckKind>> kinds(comparison.criteria.size());
  for (std::size_t i = 0; i < comparison.criteria.size(); ++i) {
    const auto& checks = comparison.criteria[i].checks;
    for (std::size_t k = 0; k < checks.size(); ++k) {
      kinds[i].push_back(checks[k].kind());
      if (kinds[i].back() == CheckKind::ExpectedValue) expected.push_back({&checks[k], i + 1, k + 1});
    }
  }
  if (expected.empty()) return;

  // Every key counts towards "further inputs", but only the few shown get tallies: a table of
  // every key by every column would grow with their product when keys differ per column.
  std::unordered_set<std::string_view> seen;
  for (const CriterionView& criterion : comparison.criteria)
    for (const CheckView& check : criterion.checks)
      for (const CheckView::Part& part : check.parts)
        if (part.column < n)
          for (const html::StandingsRowView* row : part.rows) seen.insert(row->input_key);

  // Only the first few keys are shown: order just those, parsing each key once.
  struct Key {
    std::string_view text;
    std::optional<std::uint64_t> value;
  };
  std::vector<Key> keys;
  keys.reserve(seen.size());
  for (std::string_view key : seen) keys.push_back({key, numeric_key(key)});
  auto before = [](const Key& a, const Key& b) {
    if (a.value && b.value) return *a.value != *b.value ? *a.value < *b.value : a.text < b.text;
    if (a.value || b.value) return a.value.has_value();
    return a.text < b.text;
  };
  const std::size_t shown = std::min(keys.size(), kShownInputs);
  std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(shown), keys.end(), before);

  std::unordered_map<std::string_view, InputTally> tallies;
  for (std::size_t s = 0; s < shown; ++s) {
    InputTally& tally = tallies[keys[s].text];
    tally.cells.resize(n);
    tally.samples.resize(n);
  }
  for (std::size_t i = 0; i < comparison.criteria.size(); ++i) {
    const auto& checks = comparison.criteria[i].checks;
    for (std::size_t k = 0; k < checks.size(); ++k) {
      const bool is_expected = kinds[i][k] == CheckKind::ExpectedValue;
      for (const CheckView::Part& part : checks[k].parts) {
        if (part.column >= n) break;
        const std::size_t j = part.column;
        for (const html::StandingsRowView* row : part.rows) {
          auto it = tallies.find(row->input_key);
          if (it == tallies.end()) continue;
          InputTally& tally = it->second;
          CellTally one;
          one.add(*row);
          tally.samples[j] = std::max(tally.samples[j], one.total());
          if (is_expected) tally.cells[j].add(*row);
        }
      }
    }
  }

  page += "<h3>Expected values</h3>\n";
  page +=
      "<p class=\"legend\">What the service’s response is expected to contain for a particular "
      "input, as the contract’s <code>expected:</code> blocks declare it — judged only on the "
      "samples that input drove. Open an input for the values themselves.</p>\n";
  append_strip_legend(page,
                      "One square per value this input expects, in the order it states them; its "
                      "colour is the share of that input’s samples the check held on.");
  page.format(FMT_COMPILE("<div class=\"pc-grid inputs\" style=\"--pc-columns: {}\">\n"), n);
  page += "<div class=\"pc-head\"><span class=\"pc-label\">Input</span><span class=\"pc-cell\">Samples</span>";
  for (const Column& column : columns) {
    page += "<span class=\"pc-pair pc-pair-head\">";
    if (n >= 2) page.format(FMT_COMPILE("<span class=\"cfg-badge\">{}</span>"), column.ordinal);
    page += "<span class=\"cfg-name\">" + html::escape(column.name) + "</span></span>";
  }
  page += "</div>\n";

  StatedExcerpts excerpts(columns);
  for (std::size_t s = 0; s < shown; ++s) {
    const std::string_view key = keys[s].text;
    const InputTally& tally = tallies.at(key);
    const std::string escaped_key = html::escape(key);
    const InputChecks checks = checks_for(key, expected, n);

    page += "<details class=\"pc-row exp-row\" id=\"" + comparison.id_prefix + "input-" + input_anchor(key) + "\"><summary>";
    page += "<span class=\"pc-label\"><b>" + input_name(key) + "</b>";
    if (auto text = excerpts.find(key))
    {
      page += " <span class=\"muted\">";
      append_excerpt(page, *text);
      page += "</span>";
    }
    page += "</span>";
    append_trials_cell(page, columns, tally);
    for (std::size_t j = 0; j < n; ++j) {
      page += "<span class=\"pc-pair\">";
      append_cell(page, tally.cells[j]);
      page += "<span class=\"outcome-strip\">";
      for (std::size_t c = checks.column_starts[j]; c < checks.column_starts[j + 1]; ++c) {
        const InputChecks::Cell& cell = checks.cells[checks.by_column[c]];
        if (cell.tally.total() == 0) continue;
        const ExpectedCheck& ev = *checks.checks[cell.check];
        page.format(FMT_COMPILE(
            "<a class=\"sq-link\" href=\"#{}\" title=\"{} — {} — open it below\">"
            "<span class=\"sq\" style=\"background:{}\"></span></a>"),
            exp_id(comparison.id_prefix, escaped_key, ev), html::escape(plain_label(ev.check->id)),
            stated_state(cell.tally), *tally_colour(cell.tally));
      }
      page += "</span></span>";
    }
    page += "</summary><div class=\"pc-panel\">";
    append_expected_panel(page, comparison.id_prefix, columns, escaped_key, checks);
    page += "</details>\n";
  }
  page += "</div>\n";
  if (keys.size() > shown)
    page += "<p class=\"legend\">… " + html::count_noun(keys.size() - shown, "further input") +
            " not enumerated.</p>\n";
}

}  // namespace postconditions
