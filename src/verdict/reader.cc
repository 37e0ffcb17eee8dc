/*
 * Turns a parsed verdict record into a VerdictRun. distil requires the identity and per-criterion
 * children and copies each criterion's attributes as written. It then reads the optional
 * standings, functional, execution and termination parts. Standings rows go through standings_row
 * and its strict number parsers, and a bad row or an unnamed block becomes a note rather than a
 * failure. post_pass then gives each standings block the counts of the first criterion row with
 * the same id and reorders the blocks to follow those rows.
 */
#include "verdict/reader.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "text/utf8.h"

namespace verdict {

namespace {

// Copies the attribute value into an owned string, so the result outlives the document.
std::optional<std::string> text_of(const xml::Element& e, std::string_view name) {
  auto v = e.attribute(name);
  if (!v) return std::nullopt;
  return std::string(*v);
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    char x = a[k], y = b[k];
    // Folds ASCII letters only; any other byte, including those of multi-byte UTF-8, must match
    // exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// At least the number of children with this local name that can give an entry, so that the
// list they fill is allocated once instead of growing (a growing list holds its old and new
// storage at once). A child with fewer attributes than an entry requires cannot give one and
// is not counted, so a flood of bare elements reserves nothing.
std::size_t count_named(const xml::Element& parent, std::string_view local_name, std::size_t required) {
  std::size_t n = 0;
  // The bool adds 0 or 1. Only the local name is compared, so a child in another namespace is
  // counted too.
  for (xml::Element child : parent.children()) n += child.local_name() == local_name && child.attribute_count() >= required;
  return n;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned64(std::string_view text) {
  // Only one leading '+' is dropped. A lone "+" then becomes empty and fails, and '-' is rejected
  // as a non-digit.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying that value*10+d still fits. Near the maximum, value
    // 1844674407370955161 with d=5 passes and gives exactly 18446744073709551615, while d=6 is
    // rejected.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::optional<std::uint32_t> parse_unsigned32(std::string_view text) {
  auto v = parse_unsigned64(text);
  // Parses at 64 bits, then range-checks, so "4294967295" passes and "4294967296" fails.
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<double> parse_float(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  // The words take the sign stripped above, so "-INF" and "+nan" are accepted.
  bool word = ascii_equal_ignoring_case(body, "inf") || ascii_equal_ignoring_case(body, "infinity") ||
              ascii_equal_ignoring_case(body, "nan");
  if (!word) {
    // digits counts both sides of the point, so "5." and ".5" pass but "." alone fails.
    std::size_t k = 0, digits = 0;
    while (k < body.size() && is_digit(body[k])) ++k, ++digits;
    if (k < body.size() && body[k] == '.') {
      ++k;
      while (k < body.size() && is_digit(body[k])) ++k, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
      ++k;
      if (k < body.size() && (body[k] == '+' || body[k] == '-')) ++k;
      std::size_t exponent_digits = 0;
      while (k < body.size() && is_digit(body[k])) ++k, ++exponent_digits;
      if (exponent_digits == 0) return std::nullopt;
    }
    // Any leftover, such as spaces, a hex form like "0x1p3" or trailing letters, rejects the whole
    // text, so strtod_l only ever sees a form it reads completely.
    if (k != body.size()) return std::nullopt;
  }
  // The syntax is checked above; strtod in the C locale only rounds (never the user's decimal comma).
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char buffer[64];
  // strtod needs a NUL-terminated string. Texts up to 63 bytes use the stack buffer, and longer
  // ones a heap copy.
  if (text.size() < sizeof buffer) {
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return strtod_l(buffer, nullptr, c_locale);
  }
  std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

std::optional<xml::Element> element(const xml::Element& parent, std::string_view local_name) {
  for (xml::Element child : parent.children()) {
    // A child with the right local name in any other namespace is passed over.
    if (child.local_name() == local_name && child.namespace_uri() == record_namespace) return child;
  }
  return std::nullopt;
}

// The seven attributes input-index, check, optional, passed, failed, skipped and observed-fraction
// are required; the rest are optional.
std::optional<html::StandingsRowView> standings_row(const xml::Element& row) {
  html::StandingsRowView view;
  auto input = row.attribute("input-index");
  if (!input) return std::nullopt;
  view.input_key = std::string(*input);
  auto check = row.attribute("check");
  if (!check) return std::nullopt;
  view.check = std::string(*check);
  auto optional = row.attribute("optional");
  // A missing attribute compares unequal to both literals and so rejects the row, as does any
  // spelling other than exactly "true" or "false".
  if (optional == "true") {
    view.optional = true;
  } else if (optional == "false") {
    view.optional = false;
  } else {
    return std::nullopt;
  }
  // The pointer pairs let one loop fill three counts; the first missing or malformed one rejects
  // the row.
  for (auto [name, field] : {std::pair{"passed", &view.passed}, std::pair{"failed", &view.failed},
                             std::pair{"skipped", &view.skipped}}) {
    auto text = row.attribute(name);
    auto value = text ? parse_unsigned64(*text) : std::nullopt;
    if (!value) return std::nullopt;
    *field = *value;
  }
  auto fraction_text = row.attribute("observed-fraction");
  auto fraction = fraction_text ? parse_float(*fraction_text) : std::nullopt;
  if (!fraction) return std::nullopt;
  view.observed_fraction = *fraction;

  auto provenance = row.attribute("provenance");
  // A missing or unknown provenance becomes Other instead of rejecting the row.
  view.provenance = provenance == "criterion" ? html::Provenance::Criterion
                    : provenance == "input"   ? html::Provenance::Input
                                              : html::Provenance::Other;
  view.path = text_of(row, "path");
  view.form = text_of(row, "form");
  view.expected = text_of(row, "expected");

  // 3 is the number of attributes (excerpt, count, held) an observed child needs.
  view.observed.reserve(count_named(row, "observed", 3));
  for (xml::Element observed : row.children()) {
    if (observed.local_name() != "observed") continue;
    auto excerpt = observed.attribute("excerpt");
    auto count_text = observed.attribute("count");
    auto count = count_text ? parse_unsigned64(*count_text) : std::nullopt;
    auto held = observed.attribute("held");
    // An observed child lacking any of the three is dropped without a note. held is true only for
    // exactly "true".
    if (!excerpt || !count || !held) continue;
    view.observed.push_back({std::string(*excerpt), *count, *held == "true"});
  }

  auto elided = row.attribute("elided");
  // An elided value that does not parse counts as 0 rather than rejecting the row.
  view.elided = elided ? parse_unsigned64(*elided).value_or(0) : 0;
  return view;
}

std::vector<artefact::FailureDistributionEntry> collect_failure_distribution(const xml::Element& distribution) {
  std::vector<artefact::FailureDistributionEntry> entries;
  // 2 is the number of attributes (name, count) an entry needs. A count above 32 bits drops that
  // entry.
  entries.reserve(count_named(distribution, "check", 2));
  for (xml::Element check : distribution.children()) {
    if (check.local_name() != "check") continue;
    auto name = check.attribute("name");
    auto count_text = check.attribute("count");
    auto count = count_text ? parse_unsigned32(*count_text) : std::nullopt;
    if (!name || !count) continue;
    artefact::FailureDistributionEntry entry;
    entry.condition = std::string(*name);
    entry.count = *count;
    entry.kind = text_of(check, "kind");
    entries.push_back(std::move(entry));
  }
  return entries;
}

namespace {

// Gives each block the counts of its criterion's first row and orders the blocks like the rows.
void post_pass(const std::vector<CriterionRow>& criteria, std::vector<html::StandingsBlockView>& blocks) {
  // Position of the first row of each id: one pass, so the cost stays linear.
  std::unordered_map<std::string_view, std::size_t> first_row;
  // try_emplace keeps the first position when an id repeats, so later rows of that id never supply
  // counts.
  for (std::size_t k = 0; k < criteria.size(); ++k) first_row.try_emplace(criteria[k].id, k);

  std::vector<std::pair<std::size_t, std::size_t>> order;  // (criterion position, block index)
  order.reserve(blocks.size());
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    auto& block = blocks[b];
    auto it = first_row.find(block.name);
    // The maximum position sorts blocks without a matching criterion after all matched ones.
    std::size_t position = std::numeric_limits<std::size_t>::max();
    if (it != first_row.end()) {
      position = it->second;
      const CriterionRow& row = criteria[position];
      auto pass = parse_unsigned32(row.pass);
      auto total = parse_unsigned32(row.total);
      // failed is total minus pass, clamped at 0. Pass "7" with total "5" gives {7, 0}. If either
      // text is not a 32-bit number, the block's counts are left untouched.
      if (pass && total) block.counts = html::StandingsCounts{*pass, *total >= *pass ? *total - *pass : 0};
    }
    order.emplace_back(position, b);
  }
  // Stable, so blocks that share a criterion, or that match none, keep their document order.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Moved into place cycle by cycle, so the blocks are never held twice.
  for (std::size_t start = 0; start < order.size(); ++start) {
    // order[k].second names the block that belongs at k. For sorted pairs (0,2),(1,0),(2,1), start
    // 0 holds block 0, fills slot 0 from 2 and slot 2 from 1, then puts the held block in slot 1,
    // giving old 2, 0, 1. Writing k into order[k].second marks a slot done, so later starts skip
    // it.
    if (order[start].second == start) continue;
    html::StandingsBlockView held = std::move(blocks[start]);
    std::size_t k = start;
    for (;;) {
      std::size_t from = order[k].second;
      order[k].second = k;
      if (from == start) {
        blocks[k] = std::move(held);
        break;
      }
      blocks[k] = std::move(blocks[from]);
      k = from;
    }
  }
}

}  // namespace

std::expected<VerdictRun, html::SkipInvalidDocument> distil(const xml::Element& root, std::string_view path,
                                                            std::vector<html::Note>& notes) {
  VerdictRun run;
  auto identity = element(root, "identity");
  auto use_case = identity ? identity->attribute("use-case-id") : std::nullopt;
  // The record is rejected when either the identity element or its use-case-id attribute is
  // absent.
  if (!use_case) return std::unexpected(html::SkipInvalidDocument{"identity/@use-case-id is missing"});
  run.use_case_id = std::string(*use_case);

  auto execution = element(root, "execution");
  auto per_criterion = element(root, "per-criterion");
  if (!per_criterion) return std::unexpected(html::SkipInvalidDocument{"per-criterion is missing"});

  // 5 is the number of required criterion attributes.
  run.criteria.reserve(count_named(*per_criterion, "criterion", 5));
  for (xml::Element criterion : per_criterion->children()) {
    if (criterion.local_name() != "criterion") continue;
    CriterionRow row;
    for (auto [name, field] : {std::pair{"id", &row.id}, std::pair{"verdict", &row.verdict},
                               std::pair{"pass", &row.pass}, std::pair{"total", &row.total},
                               std::pair{"observed-rate", &row.observed_rate}}) {
      auto value = criterion.attribute(name);
      // Unlike a standings row, one missing criterion attribute rejects the whole document.
      if (!value) return std::unexpected(html::SkipInvalidDocument{fmt::format("criterion/@{} is missing", name)});
      *field = std::string(*value);
    }
    row.threshold = text_of(criterion, "threshold");
    run.criteria.push_back(std::move(row));
  }

  if (auto standings = element(root, "postcondition-standings")) {
    // 1 is the name attribute that a standings block needs.
    run.standings.reserve(count_named(*standings, "criterion", 1));
    for (xml::Element criterion : standings->children()) {
      if (criterion.local_name() != "criterion") continue;
      auto name = criterion.attribute("name");
      if (!name) {
        html::add_note(notes, fmt::format("ignoring an unnamed standings criterion in {}", path));
        continue;
      }
      html::StandingsBlockView block;
      block.name = std::string(*name);
      // 7 matches the required attributes checked by standings_row.
      block.rows.reserve(count_named(criterion, "row", 7));
      std::optional<std::string> shown;  // the name as notes quote it, made once
      for (xml::Element row : criterion.children()) {
        if (row.local_name() != "row") continue;
        if (auto view = standings_row(row)) {
          block.rows.push_back(std::move(*view));
        } else {
          // The block name is quoted lazily, at most once per block, however many of its rows are
          // malformed.
          if (!shown) shown = text::quoted(block.name);
          html::add_note(notes, fmt::format("ignoring a malformed standings row for {} in {}", *shown, path));
        }
      }
      block.optional_slack = text_of(criterion, "optional-slack");
      run.standings.push_back(std::move(block));
    }
  }
  // Needs run.criteria complete, so it follows the per-criterion loop.
  if (!run.standings.empty()) post_pass(run.criteria, run.standings);

  if (auto functional = element(root, "functional")) {
    auto successes = functional->attribute("successes");
    // A successes value that does not parse leaves the field empty without a note.
    if (successes) run.successes = parse_unsigned64(*successes);
    if (auto distribution = element(*functional, "failure-distribution"))
      run.failure_distribution = collect_failure_distribution(*distribution);
  }

  run.timestamp = text_of(root, "timestamp");
  if (execution) {
    run.samples_executed = text_of(*execution, "samples-executed");
    run.intent = text_of(*execution, "intent");
  }
  if (auto termination = element(root, "termination")) run.termination_reason = text_of(*termination, "reason");
  // composite is looked up inside per-criterion, not under the root.
  if (auto composite = element(*per_criterion, "composite")) run.composite_verdict = text_of(*composite, "value");

  return run;
}

}  // namespace verdict
