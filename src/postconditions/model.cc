/*
 * Builds the Comparison postcondition displays read: criterion names are gathered in order of
 * first appearance, and for each name every column's first block is merged into checks. Merging
 * finds each row's check through a hash map keyed by row pointer but hashed and compared by the
 * row's texts, so texts are copied into a CheckId only once per check. build also sorts an index
 * of positions by name for position_of. The file also groups observed values that did not hold and
 * orders input keys with numbers first.
 */
#include "postconditions/model.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <unordered_map>

namespace postconditions {

namespace {

using html::StandingsBlockView;
using html::StandingsRowView;

// The result depends on the order of calls, so every hasher mixes its fields in a fixed order.
std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t hash_text(std::string_view text) { return std::hash<std::string_view>{}(text); }

std::size_t hash_optional(const std::optional<std::string>& text) {
  // None hashes to 0, while a present text, even an empty one, is mixed into seed 1.
  return text ? mix(1, hash_text(*text)) : 0;
}

// Merges the rows of one criterion's blocks (one per column, or none) into checks. Ids are
// looked up in a hash map so that many rows and checks stay linear.
CheckKind decide_kind(const std::vector<CheckView::Part>& parts) {
  // Parts ascend by column, so the first row stating criterion or input provenance decides; rows
  // of other provenance are passed over, and with none the kind is Postcondition.
  for (const CheckView::Part& part : parts)
    for (const StandingsRowView* row : part.rows) {
      if (row->provenance == html::Provenance::Criterion) return CheckKind::Postcondition;
      if (row->provenance == html::Provenance::Input) return CheckKind::ExpectedValue;
    }
  return CheckKind::Postcondition;
}

// The check id a row carries, compared and hashed in place: merging copies a row's texts
// only for the first row of each check.
enum class IdKind { Path, Form, Text };

IdKind id_kind(const StandingsRowView& row) {
  // A row without a form is a Text id even when it has a path, as in CheckId::of.
  if (!row.form) return IdKind::Text;
  return row.path ? IdKind::Path : IdKind::Form;
}

struct RowIdHash {
  std::size_t operator()(const StandingsRowView* row) const {
    const IdKind kind = id_kind(*row);
    // The seed equals the CheckId variant index for the same kind, and the fields are mixed in
    // CheckIdHash's order, so a row and the CheckId built from it hash alike.
    std::size_t seed = static_cast<std::size_t>(kind);
    if (kind == IdKind::Text) return mix(seed, hash_text(row->check));
    if (kind == IdKind::Path) seed = mix(seed, hash_text(*row->path));
    seed = mix(seed, hash_text(*row->form));
    return mix(seed, hash_optional(row->expected));
  }
};

struct RowIdEqual {
  bool operator()(const StandingsRowView* a, const StandingsRowView* b) const {
    const IdKind kind = id_kind(*a);
    if (kind != id_kind(*b)) return false;
    // Text ids compare only the check text; Path and Form ids ignore it, so rows differing only in
    // their statement merge into one check.
    if (kind == IdKind::Text) return a->check == b->check;
    if (kind == IdKind::Path && *a->path != *b->path) return false;
    return *a->form == *b->form && a->expected == b->expected;
  }
};

std::vector<CheckView> merge(const std::vector<const StandingsBlockView*>& blocks) {
  const std::size_t column_count = blocks.size();
  std::vector<CheckView> checks;
  // Each stored key is the first row of its check, borrowed from the blocks.
  std::unordered_map<const StandingsRowView*, std::size_t, RowIdHash, RowIdEqual> index;
  for (std::size_t c = 0; c < column_count; ++c) {
    // A column without the criterion adds no parts but still counts in column_count.
    if (!blocks[c]) continue;
    for (const StandingsRowView& row : blocks[c]->rows) {
      // The value is the check's position, so checks keep the order in which their first rows
      // appear.
      auto [it, inserted] = index.try_emplace(&row, checks.size());
      if (inserted) {
        CheckView& fresh = checks.emplace_back();
        fresh.column_count = column_count;
        fresh.id = CheckId::of(row);
      }
      CheckView& check = checks[it->second];
      // Columns come in ascending order, so a column's part is the last one if it has one.
      if (check.parts.empty() || check.parts.back().column != c) check.parts.push_back({.column = c});
      check.parts.back().rows.push_back(&row);
      // Rows of the same id within one column share one part, and their counts add into one tally.
      check.parts.back().tally.add(row);
    }
  }
  for (CheckView& check : checks) check.decided_kind = decide_kind(check.parts);
  return checks;
}

}  // namespace

CheckId CheckId::of(const StandingsRowView& row) {
  if (!row.form) return CheckId{Text{row.check}};
  if (row.path) return CheckId{Path{*row.path, *row.form, row.expected}};
  return CheckId{Form{*row.form, row.expected}};
}

std::size_t CheckIdHash::operator()(const CheckId& id) const {
  return std::visit(
      [&](const auto& form) -> std::size_t {
        using T = std::decay_t<decltype(form)>;
        std::size_t seed = id.value.index();
        if constexpr (std::is_same_v<T, CheckId::Path>) {
          seed = mix(seed, hash_text(form.path));
          seed = mix(seed, hash_text(form.form));
          seed = mix(seed, hash_optional(form.expected));
        } else if constexpr (std::is_same_v<T, CheckId::Form>) {
          seed = mix(seed, hash_text(form.form));
          seed = mix(seed, hash_optional(form.expected));
        } else {
          seed = mix(seed, hash_text(form.check));
        }
        return seed;
      },
      id.value);
}

std::optional<std::size_t> Comparison::position_of(std::string_view name) const {
  // Needs by_name sorted by name, as build leaves it; an empty by_name finds nothing.
  auto it = std::lower_bound(by_name.begin(), by_name.end(), name,
                             [&](std::size_t i, std::string_view n) { return criteria[i].name < n; });
  if (it == by_name.end() || criteria[*it].name != name) return std::nullopt;
  return *it;
}

const StandingsBlockView* block_of(const Column& column, std::string_view name) {
  for (const StandingsBlockView& block : column.blocks)
    if (block.name == name) return &block;
  return nullptr;
}

std::string id_prefix(std::size_t ordinal) {
  // Ordinals 0 and 1 both give no prefix; 2 gives "c2-".
  return ordinal <= 1 ? std::string() : "c" + std::to_string(ordinal) + "-";
}

Comparison Comparison::build(std::span<const Column> columns) {
  std::vector<std::string> names;
  // Views into block names borrowed from the columns; names keeps copies, column by column in
  // first-seen order.
  std::unordered_map<std::string_view, std::size_t> seen;
  for (const Column& column : columns)
    for (const StandingsBlockView& block : column.blocks)
      if (seen.try_emplace(block.name, names.size()).second) names.push_back(block.name);
  Comparison comparison;
  comparison.criteria = criterion_views(names, columns);
  comparison.column_count = columns.size();
  comparison.by_name.resize(comparison.criteria.size());
  // Positions 0..n−1, then sorted by criterion name. build leaves id_prefix empty.
  for (std::size_t i = 0; i < comparison.by_name.size(); ++i) comparison.by_name[i] = i;
  std::sort(comparison.by_name.begin(), comparison.by_name.end(), [&](std::size_t a, std::size_t b) {
    return comparison.criteria[a].name < comparison.criteria[b].name;
  });
  comparison.any_check = std::any_of(comparison.criteria.begin(), comparison.criteria.end(),
                                     [](const CriterionView& c) { return !c.checks.empty(); });
  return comparison;
}

std::vector<CriterionView> Comparison::criterion_views(std::span<const std::string> names,
                                                       std::span<const Column> columns) {
  // Each column's first block of every name, found once rather than once per criterion.
  std::vector<std::unordered_map<std::string_view, const StandingsBlockView*>> firsts(
      columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c)
    for (const StandingsBlockView& block : columns[c].blocks) firsts[c].try_emplace(block.name, &block);

  std::vector<CriterionView> views;
  views.reserve(names.size());
  // Reused for every name; each entry is overwritten before merge reads it.
  std::vector<const StandingsBlockView*> blocks(columns.size());
  for (const std::string& name : names) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      auto it = firsts[c].find(name);
      blocks[c] = it == firsts[c].end() ? nullptr : it->second;
    }
    views.push_back(CriterionView{name, merge(blocks)});
  }
  return views;
}

std::vector<CheckView> Comparison::checks_of(std::span<const Column> columns,
                                             std::string_view name) {
  std::vector<const StandingsBlockView*> blocks;
  blocks.reserve(columns.size());
  for (const Column& column : columns) blocks.push_back(block_of(column, name));
  return merge(blocks);
}

std::vector<OutcomeClass> classes(std::span<const StandingsRowView* const> rows) {
  // Each value that did not hold with its row, ordered by text; equal texts then make one class.
  struct Seen {
    std::string_view text;
    std::uint64_t count;
    std::string_view input;
  };
  std::vector<Seen> seen;
  for (const StandingsRowView* row : rows)
    for (const html::ObservedValue& value : row->observed)
      if (!value.held) seen.push_back({value.excerpt, value.count, row->input_key});
  std::stable_sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.text < b.text; });
  std::vector<OutcomeClass> result;
  // For example, "x" 2 from input "3", "y" 5 from "1" and "x" 4 from "2" give x (6; "2", "3")
  // before y (5; "1").
  for (const Seen& s : seen) {
    // Equal texts are adjacent after the sort, so a new class starts only when the text changes.
    if (result.empty() || result.back().text != s.text) result.push_back(OutcomeClass{s.text});
    OutcomeClass& cls = result.back();
    cls.count = saturating_add(cls.count, s.count);
    cls.inputs.push_back(s.input);
  }
  for (OutcomeClass& cls : result) sort_keys(cls.inputs);
  // Ascending by text; a stable sort keeps that order among equal counts.
  std::stable_sort(result.begin(), result.end(),
                   [](const OutcomeClass& a, const OutcomeClass& b) { return a.count > b.count; });
  return result;
}

void sort_keys(InputKeys& keys) {
  std::sort(keys.begin(), keys.end());
  // unique removes only adjacent duplicates, so it needs the sort first.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

std::optional<std::uint64_t> numeric_key(std::string_view key) {
  // One leading '+' is dropped, so "+" alone is empty and gives none; leading zeros are accepted,
  // so "007" reads as 7.
  if (!key.empty() && key.front() == '+') key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (char ch : key) {
    if (ch < '0' || ch > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(ch - '0');
    // Rejects a digit before value × 10 + digit would pass the maximum: "18446744073709551615"
    // reads in full, but ending in 6 fails at the last digit.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool numeric_first_less(std::string_view a, std::string_view b) {
  std::optional<std::uint64_t> x = numeric_key(a), y = numeric_key(b);
  // Equal values fall back to bytes: "+7" < "07" < "7".
  if (x && y) return *x != *y ? *x < *y : a < b;
  // Exactly one key is numeric here, and it sorts first.
  if (x || y) return x.has_value();
  return a < b;
}

}  // namespace postconditions
