#pragma once
// The comparison of criteria and checks across a report's columns, from which every
// postcondition display is drawn. Writes no HTML.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "artefact/records.h"
#include "html/sink.h"
#include "html/standings.h"

namespace postconditions {

/// One compared unit, borrowed from a report's records and views; they must outlive it.
struct Column {
  std::string_view name;
  std::span<const html::StandingsBlockView> blocks;
  std::span<const artefact::FailureDistributionEntry> distribution;
  std::span<const artefact::InputPresentation> inputs;
  std::uint64_t ordinal = 0;
  std::uint32_t successes = 0;
  std::uint32_t failures = 0;
};

/// a + b, held at the largest count instead of wrapping: stated counts are taken as they come,
/// and a sum of crafted counts must not wrap round to a small, plausible-looking number.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

/// Passed, failed and never-evaluated samples of one check in one column; sums saturate.
struct CellTally {
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;

  std::uint64_t judged() const { return saturating_add(passed, failed); }
  std::uint64_t total() const { return saturating_add(judged(), skipped); }
  void add(const html::StandingsRowView& row) {
    passed = saturating_add(passed, row.passed);
    failed = saturating_add(failed, row.failed);
    skipped = saturating_add(skipped, row.skipped);
  }
  friend bool operator==(const CellTally&, const CellTally&) = default;
};

/// The identity of a check: by path and form, by form, or by its plain statement.
struct CheckId {
  struct Path {
    std::string path;
    std::string form;
    std::optional<std::string> expected;
    friend auto operator<=>(const Path&, const Path&) = default;
  };
  struct Form {
    std::string form;
    std::optional<std::string> expected;
    friend auto operator<=>(const Form&, const Form&) = default;
  };
  struct Text {
    std::string check;
    friend auto operator<=>(const Text&, const Text&) = default;
  };

  std::variant<Path, Form, Text> value;

  /// The id a standings row carries (copies of its texts).
  static CheckId of(const html::StandingsRowView& row);
  /// The check's label as HTML; every stated text escaped.
  std::string label() const;
  /// Appends label() to the page.
  void append_label(html::Page& page) const;

  friend bool operator==(const CheckId&, const CheckId&) = default;
  /// Path before Form before Text, then field by field; only used to find duplicates.
  friend std::strong_ordering operator<=>(const CheckId& a, const CheckId& b) {
    return a.value <=> b.value;
  }
};

/// Hash of a CheckId consistent with its equality.
struct CheckIdHash {
  std::size_t operator()(const CheckId& id) const;
};

enum class CheckKind { Postcondition, ExpectedValue };

/// One check of one criterion across all columns. Only the columns that state the check hold
/// an entry, so the view grows with its rows, not with the number of columns.
struct CheckView {
  /// The rows and their tally in one column.
  struct Part {
    std::size_t column = 0;
    std::vector<const html::StandingsRowView*> rows;
    CellTally tally;
  };
  std::vector<Part> parts;  // ascending by column
  std::size_t column_count = 0;
  CheckId id;
  // Fixed once the rows are merged; strips ask for it for every column.
  CheckKind decided_kind = CheckKind::Postcondition;

  /// Decided by the first row, in column order, that states criterion or input.
  CheckKind kind() const { return decided_kind; }

  /// The column's rows; none where the column does not state the check.
  std::span<const html::StandingsRowView* const> rows_in(std::size_t column) const {
    const Part* part = part_of(column);
    return part ? std::span<const html::StandingsRowView* const>(part->rows)
                : std::span<const html::StandingsRowView* const>();
  }
  /// The column's tally; zero where the column does not state the check.
  CellTally tally_in(std::size_t column) const {
    const Part* part = part_of(column);
    return part ? part->tally : CellTally{};
  }
  /// Calls `each(column, tally)` for every column in order, zero tallies included.
  template <class F>
  void for_each_tally(F&& each) const {
    auto part = parts.begin();
    for (std::size_t j = 0; j < column_count; ++j) {
      if (part != parts.end() && part->column == j) {
        each(j, part->tally);
        ++part;
      } else {
        each(j, CellTally{});
      }
    }
  }

 private:
  const Part* part_of(std::size_t column) const {
    auto it = std::lower_bound(parts.begin(), parts.end(), column,
                               [](const Part& p, std::size_t c) { return p.column < c; });
    return it != parts.end() && it->column == column ? &*it : nullptr;
  }
};

struct CriterionView {
  std::string name;
  std::vector<CheckView> checks;
};

/// The criteria of all columns merged by name, each with its checks merged by id.
struct Comparison {
  std::vector<CriterionView> criteria;
  std::size_t column_count = 0;
  // Derived by build, so that per-row look-ups need not walk every criterion.
  std::vector<std::size_t> by_name;  // positions in `criteria`, ordered by name
  bool any_check = false;            // some criterion has at least one check
  /// Starts every element id the comparison writes, so that several comparisons on one page
  /// keep their ids apart; see id_prefix.
  std::string id_prefix;

  /// The 0-based position of the criterion with this name (names are unique), if any.
  std::optional<std::size_t> position_of(std::string_view name) const;

  static Comparison build(std::span<const Column> columns);
  /// One view per name, in the given order.
  static std::vector<CriterionView> criterion_views(std::span<const std::string> names,
                                                    std::span<const Column> columns);
  /// The checks of one criterion, merged over the columns' first blocks of that name.
  static std::vector<CheckView> checks_of(std::span<const Column> columns, std::string_view name);
};

/// The id prefix of the `ordinal`-th comparison on a page (from 1): none for the first, so a
/// page with one comparison keeps its plain ids, and "c{ordinal}-" for every later one.
std::string id_prefix(std::size_t ordinal);

/// Input keys borrowed from rows, ascending by bytes, each once.
using InputKeys = std::vector<std::string_view>;
/// Puts keys in InputKeys order.
void sort_keys(InputKeys& keys);

/// One observed value of a check in one column that did not hold.
struct OutcomeClass {
  std::string_view text;  // borrowed from the rows' observed values
  std::uint64_t count = 0;
  InputKeys inputs;
};

/// The non-held observed values of one check in one column, largest count first.
std::vector<OutcomeClass> classes(std::span<const html::StandingsRowView* const> rows);

/// A column's first block of the given name, if any; later blocks of that name are ignored.
const html::StandingsBlockView* block_of(const Column& column, std::string_view name);

/// Numeric-first key order: unsigned decimals first by value (ties by bytes), then the rest
/// by bytes.
bool numeric_first_less(std::string_view a, std::string_view b);
/// The value of a key that reads as an unsigned 64-bit decimal (optional leading "+").
std::optional<std::uint64_t> numeric_key(std::string_view key);

}  // namespace postconditions
