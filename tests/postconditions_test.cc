/*
 * Tests the postconditions model, its HTML helpers and the panels built from them, from the
 * grouping of standings rows into criteria and checks up to whole pages. `Fixture` owns per-column
 * data and turns it into `Column` values, numbering the columns from 1 in the order they were
 * added. The `grid_of`, `criterion_of` and `expected_of` helpers each build a `Comparison` from
 * those columns and render one section into a string. Assertions then look for exact HTML
 * fragments by substring or pull out regex captures. Each test edits its fixture data before it
 * calls `columns()`, because the helpers build the columns afresh on every call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "postconditions/kit.h"
#include "postconditions/model.h"
#include "postconditions/panels.h"

#include "support.h"

using testing_support::Into;

namespace {

using html::Provenance;
using html::StandingsBlockView;
using html::StandingsRowView;
using postconditions::CellTally;
using postconditions::CheckId;
using postconditions::CheckKind;
using postconditions::Column;
using postconditions::Comparison;

// ---- fixtures ----

StandingsRowView row(std::string key, std::string check, std::uint64_t passed, std::uint64_t failed,
                     std::uint64_t skipped, Provenance provenance = Provenance::Criterion) {
  // Builds one standings row whose stated fraction agrees with its counts. Skipped samples stay
  // out of the denominator, so 3 passed and 1 failed give 0.75. With nothing judged the fraction
  // is 0 instead of a division by zero.
  StandingsRowView r;
  r.input_key = std::move(key);
  r.check = std::move(check);
  r.passed = passed;
  r.failed = failed;
  r.skipped = skipped;
  r.provenance = provenance;
  // The grid tests change this field afterwards to make the stated fraction disagree with the
  // counts on purpose.
  r.observed_fraction = passed + failed == 0 ? 0 : double(passed) / double(passed + failed);
  return r;
}

StandingsRowView expected_row(std::string key, std::string form, std::string value,
                              std::uint64_t passed, std::uint64_t failed, std::uint64_t skipped) {
  // An expected-value row carries a form and a value but no path, so `CheckId::of` gives it the
  // `Form` identity (see the `form_only` case in the CheckIdentity test). Its provenance is
  // `Input`, which makes its check an expected value rather than a postcondition.
  StandingsRowView r = row(std::move(key), "expects", passed, failed, skipped, Provenance::Input);
  r.form = std::move(form);
  r.expected = std::move(value);
  return r;
}

// A block starts with no counts, bound or optional slack. Tests that need those set them on the
// returned value.
StandingsBlockView block(std::string name, std::vector<StandingsRowView> rows) {
  StandingsBlockView b;
  b.name = std::move(name);
  b.rows = std::move(rows);
  return b;
}

// Owns what the columns borrow; deques keep element addresses stable while columns are added.
struct Fixture {
  // One column's inputs. `successes` and `failures` give the sample counts that the criterion rate
  // cells fall back on when the first block of a criterion states no counts. `distribution` and
  // `inputs` supply the outcome lines and the per-input excerpts.
  struct Data {
    std::string name;
    std::vector<StandingsBlockView> blocks;
    std::vector<artefact::FailureDistributionEntry> distribution;
    std::vector<artefact::InputPresentation> inputs;
    std::uint32_t successes = 0;
    std::uint32_t failures = 0;
  };
  std::deque<Data> data;

  // The returned reference stays usable after later `add` calls, because `emplace_back` on a deque
  // leaves existing elements in place. Tests rely on this when they set `successes` or
  // `distribution` after adding more columns.
  Data& add(std::string name, std::vector<StandingsBlockView> blocks = {}) {
    Data& d = data.emplace_back();
    d.name = std::move(name);
    d.blocks = std::move(blocks);
    return d;
  }
  std::vector<Column> columns() const {
    std::vector<Column> out;
    // Ordinals start at 1 and follow insertion order. The third column added shows up as badge 3
    // in heads, tails and configuration ids.
    std::uint64_t ordinal = 0;
    for (const Data& d : data)
      out.push_back(Column{d.name, d.blocks, d.distribution, d.inputs, ++ordinal, d.successes,
                           d.failures});
    return out;
  }
};

// Renders the check grid of one criterion. The zero-based index picks the criterion, and
// `criterion + 1` is passed as its number, which appears in ids such as `pc-1-2`. `at` throws if
// the index is out of range, which fails the test.
std::string grid_of(const Fixture& f, std::size_t criterion = 0) {
  auto columns = f.columns();
  auto comparison = Comparison::build(columns);
  std::string page;
  postconditions::append_check_grid(Into(page), comparison, comparison.criteria.at(criterion),
                                    criterion + 1, columns);
  return page;
}

// Unlike `grid_of`, this passes the zero-based index itself. The panel adds one on its own, so
// index 0 still yields ids like `pc-1-criterion-cfg-3`.
std::string criterion_of(const Fixture& f, std::size_t criterion = 0) {
  auto columns = f.columns();
  auto comparison = Comparison::build(columns);
  std::string page;
  postconditions::append_criterion(Into(page), comparison, comparison.criteria.at(criterion), criterion,
                                   columns);
  return page;
}

// Renders the expected-values section for all criteria. It comes out as an empty string when no
// check is an expected value.
std::string expected_of(const Fixture& f) {
  auto columns = f.columns();
  auto comparison = Comparison::build(columns);
  std::string page;
  postconditions::append_expected_values(Into(page), comparison, columns);
  return page;
}

// Each search restarts one byte past the previous hit, so overlapping matches count: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

// Returns the first capture group of each non-overlapping match, so every pattern passed in needs
// a group. With the default ECMAScript grammar `.` does not match a newline, which keeps lazy
// patterns within one line of output.
std::vector<std::string> all_matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> out;
  std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str());
  return out;
}

// ---- model ----

TEST(Comparison, EmptyColumnList) {
  // With no columns there is nothing to group, and the column count is zero.
  auto comparison = Comparison::build({});
  EXPECT_TRUE(comparison.criteria.empty());
  EXPECT_EQ(comparison.column_count, 0u);
}

// A criterion first seen in a later column is appended after the criteria of earlier columns. Its
// checks still have one slot for each of the three columns, so the slots of columns without it are
// empty rows with a zero tally. Column b has no blocks at all.
TEST(Comparison, CriterionOnlyInThirdColumn) {
  Fixture f;
  f.add("a", {block("other", {row("1", "x", 1, 0, 0)})});
  f.add("b");
  f.add("c", {block("late", {row("1", "p", 2, 1, 0), row("2", "q", 0, 0, 4)})});
  auto columns = f.columns();
  auto comparison = Comparison::build(columns);
  EXPECT_EQ(comparison.column_count, 3u);
  ASSERT_EQ(comparison.criteria.size(), 2u);
  EXPECT_EQ(comparison.criteria[0].name, "other");
  const auto& late = comparison.criteria[1];
  EXPECT_EQ(late.name, "late");
  ASSERT_EQ(late.checks.size(), 2u);
  for (const auto& check : late.checks) {
    ASSERT_EQ(check.column_count, 3u);
    for (std::size_t j = 0; j < 2; ++j) {
      EXPECT_TRUE(check.rows_in(j).empty());
      EXPECT_EQ(check.tally_in(j), CellTally{});
    }
  }
  EXPECT_EQ(late.checks[0].tally_in(2), (CellTally{2, 1, 0}));
  EXPECT_EQ(late.checks[1].tally_in(2), (CellTally{0, 0, 4}));
}

// An empty block still creates a criterion, with no checks. Only the first block named "dup"
// counts: the tally is 1/0/0 from it, not 8/7/7 from adding the later block, and the later block's
// "second" check never appears.
TEST(Comparison, BlocksWithoutRowsAndDuplicateBlocks) {
  Fixture f;
  f.add("a", {block("empty", {}), block("dup", {row("1", "first", 1, 0, 0)}),
              block("dup", {row("1", "second", 5, 5, 5), row("1", "first", 7, 7, 7)})});
  auto columns = f.columns();
  auto comparison = Comparison::build(columns);
  ASSERT_EQ(comparison.criteria.size(), 2u);
  EXPECT_TRUE(comparison.criteria[0].checks.empty());
  const auto& dup = comparison.criteria[1];
  ASSERT_EQ(dup.checks.size(), 1u);
  EXPECT_EQ(dup.checks[0].tally_in(0), (CellTally{1, 0, 0}));
  // The later block of the same name is ignored by the other operations too.
  EXPECT_EQ(Comparison::checks_of(columns, "dup").size(), 1u);
  // `criterion_views` follows the order of the given names. A name that no column states still
  // gets a view, one with no checks.
  std::vector<std::string> names = {"dup", "missing"};
  auto views = Comparison::criterion_views(names, columns);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].checks.size(), 1u);
  EXPECT_TRUE(views[1].checks.empty());
}

// The identity of a check comes from its form, path and expected value, not from its input key. A
// path with no form is dropped, so `path_only` counts as the same plain-text check as `plain` even
// though its key and path differ.
TEST(CheckIdentity, FormsAndEquality) {
  StandingsRowView with = row("1", "s", 0, 0, 0);
  with.path = "$.a";
  with.form = "equals";
  with.expected = "1";
  StandingsRowView without = with;
  without.expected.reset();
  StandingsRowView path_only = row("1", "same statement", 0, 0, 0);
  path_only.path = "$.b";
  StandingsRowView plain = row("2", "same statement", 0, 0, 0);
  StandingsRowView form_only = with;
  form_only.path.reset();

  // These two rows differ only in whether an expected value is present, and that alone makes them
  // different checks.
  EXPECT_NE(CheckId::of(with), CheckId::of(without));
  EXPECT_EQ(CheckId::of(path_only), CheckId::of(plain));
  EXPECT_TRUE(std::holds_alternative<CheckId::Text>(CheckId::of(path_only).value));
  EXPECT_TRUE(std::holds_alternative<CheckId::Path>(CheckId::of(with).value));
  EXPECT_TRUE(std::holds_alternative<CheckId::Form>(CheckId::of(form_only).value));
  // Path < Form < Text, absent expected before present.
  EXPECT_LT(CheckId::of(with), CheckId::of(form_only));
  EXPECT_LT(CheckId::of(form_only), CheckId::of(plain));
  EXPECT_LT(CheckId::of(without), CheckId::of(with));

  // The four rows fold into three checks. Sorting puts the `Text` check last, at index 2, and it
  // holds both rows that state "same statement".
  Fixture f;
  f.add("a", {block("c", {with, without, path_only, plain})});
  auto columns = f.columns();
  auto comparison = Comparison::build(columns);
  ASSERT_EQ(comparison.criteria[0].checks.size(), 3u);
  EXPECT_EQ(comparison.criteria[0].checks[2].rows_in(0).size(), 2u);
}

// Rows of one check in one column add up field by field: passed 3+0, failed 1+0, skipped 0+2. The
// rows keep the order in which the block states them.
TEST(Comparison, RowsOfOneCheckAddUp) {
  Fixture f;
  f.add("a", {block("c", {row("1", "p", 3, 1, 0), row("2", "p", 0, 0, 2)})});
  auto columns = f.columns();
  auto comparison = Comparison::build(columns);
  const auto& check = comparison.criteria[0].checks.at(0);
  EXPECT_EQ(check.tally_in(0), (CellTally{3, 1, 2}));
  ASSERT_EQ(check.rows_in(0).size(), 2u);
  EXPECT_EQ(check.rows_in(0)[0]->input_key, "1");
  EXPECT_EQ(check.rows_in(0)[1]->input_key, "2");
}

// The first row whose provenance is `Input` or `Criterion` decides the kind, and rows with `Other`
// are passed over. If no row decides, the check is a postcondition. In the last case the
// `Criterion` row in column 2 comes before the `Input` row in column 3, so the result is a
// postcondition.
TEST(CheckKind, DecidedByFirstStatingRow) {
  struct Case {
    std::vector<Provenance> by_column;
    CheckKind kind;
  };
  const std::vector<Case> cases = {
      {{Provenance::Other, Provenance::Other}, CheckKind::Postcondition},
      {{Provenance::Input, Provenance::Criterion}, CheckKind::ExpectedValue},
      {{Provenance::Other, Provenance::Input}, CheckKind::ExpectedValue},
      {{Provenance::Other, Provenance::Criterion, Provenance::Input}, CheckKind::Postcondition},
  };
  for (const Case& c : cases) {
    Fixture f;
    for (Provenance p : c.by_column) f.add("col", {block("c", {row("1", "p", 1, 0, 0, p)})});
    auto columns = f.columns();
    auto comparison = Comparison::build(columns);
    EXPECT_EQ(comparison.criteria[0].checks.at(0).kind(), c.kind);
  }
}

// Observed values whose flag is true are left out, so "z" is dropped. The rest group by text
// across rows, with counts added and input keys gathered: x is 2 + 1 = 3 from inputs 1 and 2.
// Larger counts come first, and no rows give no classes.
TEST(OutcomeClasses, GroupedAndOrdered) {
  StandingsRowView a = row("1", "p", 0, 3, 0);
  a.observed = {{"x", 2, false}, {"y", 2, false}, {"z", 9, true}};
  StandingsRowView b = row("2", "p", 0, 1, 0);
  b.observed = {{"x", 1, false}};
  std::vector<const StandingsRowView*> rows = {&a, &b};
  auto classes = postconditions::classes(rows);
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(classes[0].text, "x");
  EXPECT_EQ(classes[0].count, 3u);
  EXPECT_EQ(classes[0].inputs, (postconditions::InputKeys{"1", "2"}));
  EXPECT_EQ(classes[1].text, "y");
  EXPECT_EQ(classes[1].count, 2u);
  EXPECT_TRUE(postconditions::classes({}).empty());
}

// Keys made only of digits, optionally after a single "+", and fitting in 64 bits sort first by
// numeric value. Ties break by bytes, so "007" comes before "7". Every other key follows in byte
// order, including "", "+", "-1" and 2^64, which overflows.
TEST(KeyOrder, NumericFirst) {
  std::vector<std::string> keys = {"10", "9", "abc", "+3", "007", "7", "", "+", "-1",
                                   "18446744073709551616", "18446744073709551615"};
  std::sort(keys.begin(), keys.end(), postconditions::numeric_first_less);
  EXPECT_EQ(keys, (std::vector<std::string>{"+3", "007", "7", "9", "10", "18446744073709551615", "",
                                            "+", "-1", "18446744073709551616", "abc"}));
}

// ---- kit ----

TEST(Kit, TallyColours) {
  // Each mix of passed, failed and skipped maps to a colour, and an empty tally gets none. A
  // skipped sample colours like a failed one here: {1,0,1} gives the same colour as {1,1,0}. A
  // tally of only skipped samples has a colour of its own.
  struct Case {
    CellTally tally;
    std::optional<std::string> colour;
  };
  const std::vector<Case> cases = {
      {{0, 1, 0}, "#c62828"}, {{1, 1, 0}, "#c77c00"}, {{1, 0, 0}, "#2e7d32"},
      {{1, 3, 0}, "#c75214"}, {{3, 1, 0}, "#7b7d19"}, {{1, 0, 1}, "#c77c00"},
      {{0, 0, 3}, "#f9a825"}, {{0, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(postconditions::tally_colour(c.tally), c.colour)
        << c.tally.passed << "," << c.tally.failed << "," << c.tally.skipped;
}

// The sample total includes skipped samples: 2 + 1 + 4 gives "of 7", and the skipped count is then
// named separately.
TEST(Kit, StatedStateAndCell) {
  EXPECT_EQ(postconditions::stated_state({2, 1, 0}), "held on 2 of 3 samples");
  EXPECT_EQ(postconditions::stated_state({2, 1, 4}), "held on 2 of 7 samples, nothing to judge on 4");
  EXPECT_EQ(postconditions::stated_state({0, 0, 4}), "nothing to judge on any sample");

  struct Case {
    CellTally tally;
    std::string html;
  };
  // The title always lists the three counts. The mark shows passed over total, a dash over the
  // total when nothing was judged, and a muted hyphen for an empty tally.
  const std::vector<Case> cases = {
      {{0, 0, 4},
       "<span class=\"pc-cell\" title=\"0 passed · 0 failed · 4 never evaluated\"><span "
       "class=\"mark\" style=\"color:#f9a825\">—/4</span></span>"},
      {{0, 0, 0},
       "<span class=\"pc-cell\" title=\"0 passed · 0 failed · 0 never evaluated\"><span "
       "class=\"muted\">-</span></span>"},
      {{2, 1, 4},
       "<span class=\"pc-cell\" title=\"2 passed · 1 failed · 4 never evaluated\"><span "
       "class=\"mark\" style=\"color:#c75811\">2/7</span></span>"},
  };
  for (const Case& c : cases) {
    std::string page;
    postconditions::append_cell(Into(page), c.tally);
    EXPECT_EQ(page, c.html);
  }
}

// Up to 140 characters are kept, counted as code points: 141 two-byte "ü" keep 140 of them. A
// longer text gets an ellipsis appended. Only "\n" turns into a space, so "\r\n" becomes "\r " and
// the 139 e + newline case keeps the space as its 140th character.
TEST(Kit, Excerpt) {
  const std::string e140(140, 'e');
  EXPECT_EQ(postconditions::excerpt(e140), e140);
  EXPECT_EQ(postconditions::excerpt(e140 + "f"), e140 + "…");
  EXPECT_EQ(postconditions::excerpt(std::string(139, 'e') + "\n" + "g"),
            std::string(139, 'e') + " …");
  EXPECT_EQ(postconditions::excerpt("a\r\nb"), "a\r b");
  std::string wide;
  for (int i = 0; i < 141; ++i) wide += "ü";
  std::string cut;
  for (int i = 0; i < 140; ++i) cut += "ü";
  EXPECT_EQ(postconditions::excerpt(wide), cut + "…");
  EXPECT_EQ(postconditions::excerpt("<b>"), "<b>");  // not escaped
}

// An all-digit key, including the empty key, is read as a number and gets the "input " prefix. Any
// other key is shown as it stands, HTML-escaped.
TEST(Kit, InputName) {
  EXPECT_EQ(postconditions::input_name("12"), "input 12");
  EXPECT_EQ(postconditions::input_name(""), "input ");
  EXPECT_EQ(postconditions::input_name("12a"), "12a");
  EXPECT_EQ(postconditions::input_name("<k>"), "&lt;k&gt;");
}

// An input's presented text wins over a failure excerpt, even when the presentation is in a later
// column, as input 3 shows. Among distribution entries only the first entry for an input counts:
// input 5's first entry has no excerpt, so "too late" is never used. Keys must read exactly as the
// stated number, so "+3" and "03" find nothing. The `StatedExcerpts` index must answer exactly as
// the direct lookup does.
TEST(Kit, StatedExcerpt) {
  Fixture f;
  auto& first = f.add("a");
  first.distribution = {{"c", 1, std::nullopt, 3, "from failure"},
                        {"c", 1, std::nullopt, 5, std::nullopt},
                        {"c", 1, std::nullopt, 5, "too late"},
                        {"c", 1, std::nullopt, 6, "only failure"}};
  auto& second = f.add("b");
  second.inputs = {{3, "presented"}};
  auto columns = f.columns();
  postconditions::StatedExcerpts index(columns);
  struct Case {
    std::string key;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {{"3", "presented"}, {"+3", std::nullopt}, {"03", std::nullopt},
                                   {"5", std::nullopt}, {"6", "only failure"}, {"7", std::nullopt}};
  for (const Case& c : cases) {
    auto text = postconditions::stated_excerpt(columns, c.key);
    EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, c.text) << c.key;
    auto indexed = index.find(c.key);
    EXPECT_EQ(indexed ? std::optional<std::string>(*indexed) : std::nullopt, c.text) << c.key;
  }
  EXPECT_EQ(postconditions::input_link(columns, "3"), "input 3 <span class=\"muted\">presented</span>");
  EXPECT_EQ(postconditions::input_link(columns, "5"), "input 5");
}

// With one column the head reads "Held" and carries the escaped column name only in its title.
// With several columns, each one gets a badge with its ordinal followed by its name.
TEST(Kit, Head) {
  Fixture one;
  one.add("a&b");
  std::string page;
  postconditions::append_head(Into(page), one.columns(), "Postcondition");
  EXPECT_EQ(page,
            "<div class=\"pc-head\"><span class=\"pc-label\">Postcondition</span><span "
            "class=\"pc-cell\" title=\"a&amp;b\">Held</span></div>\n");
  Fixture three;
  three.add("x");
  three.add("y");
  three.add("z");
  page.clear();
  postconditions::append_head(Into(page), three.columns(), "Expected postcondition");
  EXPECT_EQ(occurrences(page, "class=\"cfg-badge\""), 3u);
  EXPECT_NE(page.find("<span class=\"pc-cell pc-cfg-head\" title=\"z\"><span "
                      "class=\"cfg-badge\">3</span><span class=\"cfg-name\">z</span></span>"),
            std::string::npos);
}

// `label()` gives HTML. A `Form` value stays whole even at 300 characters, while a `Path` value is
// cut to 140 characters with an ellipsis, and paths and plain text are escaped. `plain_label`
// follows the same cutting rules but adds no markup and no escaping, and it leaves out an absent
// value.
TEST(Kit, Labels) {
  const std::string long_value(300, 'v');
  CheckId form{CheckId::Form{"equals", long_value}};
  CheckId path{CheckId::Path{"$.a<", "equals", long_value}};
  CheckId text{CheckId::Text{"a \"quoted\" check"}};
  EXPECT_EQ(form.label(), "<b>equals</b> <code>" + long_value + "</code>");
  EXPECT_EQ(path.label(),
            "<code>$.a&lt;</code> <b>equals</b> <code>" + std::string(140, 'v') + "…</code>");
  EXPECT_EQ(text.label(), "a &quot;quoted&quot; check");
  EXPECT_EQ(postconditions::plain_label(form), "equals " + long_value);
  EXPECT_EQ(postconditions::plain_label(path), "$.a< equals " + std::string(140, 'v') + "…");
  EXPECT_EQ(postconditions::plain_label(CheckId{CheckId::Form{"f", std::nullopt}}), "f");
  EXPECT_EQ(postconditions::plain_label(CheckId{CheckId::Path{"p", "f", std::nullopt}}), "p f");
  EXPECT_EQ(postconditions::plain_label(text), "a \"quoted\" check");
}

// ---- strips and blocks ----

TEST(Strips, NoChecks) {
  // With no checks anywhere, both strips fall back to a muted hyphen and the blocks section writes
  // nothing at all.
  Fixture f;
  f.add("a", {block("c", {}), block("d", {})});
  auto columns = f.columns();
  auto comparison = Comparison::build(columns);
  EXPECT_EQ(postconditions::strip(comparison, 0), "<span class=\"muted\">-</span>");
  EXPECT_EQ(postconditions::strip_for_criterion(comparison, 0, "c"), "<span class=\"muted\">-</span>");
  std::string page;
  postconditions::append_blocks(Into(page), comparison, columns);
  EXPECT_EQ(page, "");
}

// Checks are numbered within their criterion, expected values included, but only postconditions
// get squares. That is why p is `pc-1-2`. q has an empty tally, so it has no colour and no square.
// Each criterion after the first opens with a break titled with its name, even when it adds no
// square.
TEST(Strips, SquaresTargetsAndBreaks) {
  Fixture f;
  f.add("a", {block("first", {expected_row("1", "equals", "x", 1, 0, 0), row("1", "p", 0, 0, 3),
                              row("1", "q", 0, 0, 0)}),
              block("second", {}),
              block("third", {row("1", "r", 1, 0, 0)}),
              block("only expected", {expected_row("1", "equals", "y", 1, 0, 0)})});
  auto columns = f.columns();
  auto comparison = Comparison::build(columns);
  std::string s = postconditions::strip(comparison, 0);
  EXPECT_EQ(s,
            "<span class=\"outcome-strip\">"
            "<a class=\"sq-link\" href=\"#pc-1-2-panel\" title=\"p — nothing to judge on any sample — open "
            "it below\"><span class=\"sq\" style=\"background:#f9a825\"></span></a>"
            "<span class=\"strip-break\" title=\"second\"></span>"
            "<span class=\"strip-break\" title=\"third\"></span>"
            "<a class=\"sq-link\" href=\"#pc-3-1-panel\" title=\"r — held on 1 of 1 samples — open it "
            "below\"><span class=\"sq\" style=\"background:#2e7d32\"></span></a>"
            "<span class=\"strip-break\" title=\"only expected\"></span>"
            "</span>");
  // A per-criterion strip has no breaks. A criterion holding only expected values gives an empty
  // strip, while an unknown name falls back to the hyphen.
  EXPECT_EQ(postconditions::strip_for_criterion(comparison, 0, "only expected"),
            "<span class=\"outcome-strip\"></span>");
  EXPECT_EQ(postconditions::strip_for_criterion(comparison, 0, "nope"), "<span class=\"muted\">-</span>");
  EXPECT_EQ(postconditions::strip_for_criterion(comparison, 0, "third"),
            "<span class=\"outcome-strip\"><a class=\"sq-link\" href=\"#pc-3-1-panel\" title=\"r — held on "
            "1 of 1 samples — open it below\"><span class=\"sq\" "
            "style=\"background:#2e7d32\"></span></a></span>");
}

TEST(Strips, SecondAndThirdChecksAfterAnExpectedValue) {
  Fixture f;
  f.add("a", {block("c", {expected_row("1", "equals", "x", 1, 0, 0), row("1", "p", 1, 0, 0),
                          row("1", "q", 0, 1, 0)})});
  auto columns = f.columns();
  auto comparison = Comparison::build(columns);
  // The expected-value check sorts first and takes number 1, so the two postconditions link to
  // numbers 2 and 3.
  EXPECT_EQ(all_matches(postconditions::strip(comparison, 0), "href=\"#([^\"]*)\""),
            (std::vector<std::string>{"pc-1-2-panel", "pc-1-3-panel"}));
}

// The result is per column. Key 5 has judged samples and is left out. Key "10" is listed once
// although two of its rows have skipped samples. The keys follow `numeric_first_less`, so "abc"
// comes last.
TEST(Strips, UnjudgedInputs) {
  Fixture f;
  f.add("a", {block("c", {row("10", "p", 0, 0, 1), row("9", "p", 0, 0, 1), row("abc", "p", 0, 0, 1),
                          row("+3", "q", 0, 0, 1), row("007", "q", 0, 0, 1), row("7", "q", 0, 0, 1),
                          row("10", "q", 0, 0, 2), row("5", "q", 1, 1, 0)})});
  f.add("b", {block("c", {row("4", "p", 0, 0, 1)})});
  auto columns = f.columns();
  auto comparison = Comparison::build(columns);
  EXPECT_EQ(postconditions::unjudged_inputs(comparison, 0),
            (std::vector<std::string>{"+3", "007", "7", "9", "10", "abc"}));
  EXPECT_EQ(postconditions::unjudged_inputs(comparison, 1), (std::vector<std::string>{"4"}));
}

// ---- criterion panel ----

TEST(Criterion, ExpectedOnlyCriterionHasEmptyGrid) {
  // Expected values are not postconditions, so the grid keeps only its head and has no detail
  // rows.
  Fixture f;
  auto& d = f.add("a", {block("c", {expected_row("1", "equals", "x", 1, 0, 0)})});
  d.successes = 1;
  std::string page = criterion_of(f);
  EXPECT_NE(page.find("<span class=\"crit-note\">0 postconditions</span>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"pc-grid\" style=\"--pc-columns: 1\">\n<div class=\"pc-head\">"
                      "<span class=\"pc-label\">Postcondition</span><span class=\"pc-cell\" "
                      "title=\"a\">Held</span></div>\n</div>\n"),
            std::string::npos);
  EXPECT_EQ(page.find("<details class=\"pc-row\">"), std::string::npos);
}

// Takes the text between the end of the first nested span pair, 14 characters long, and the
// summary close. That slice holds only the per-column rate cells, as long as the criterion label
// is the first such pair in the panel.
std::string rate_cells(const std::string& page) {
  auto start = page.find("</span></span>") + 14;  // after the crit-label
  return page.substr(start, page.find("</summary>") - start);
}

TEST(Criterion, RateCells) {
  struct Case {
    std::uint32_t successes, failures;
    std::string cell;
  };
  // The rate is successes / (successes + failures) shown to three decimals, with a colour chosen
  // by the rate. Zero samples give a muted hyphen instead.
  const std::vector<Case> cases = {
      {3, 1,
       "<span class=\"pc-cell crit-cell\"><span class=\"crit-rate\" style=\"color:#7b7d19\">0.750"
       "</span><span class=\"crit-count\">3 of 4 samples</span></span>"},
      {1, 1, "<span class=\"pc-cell crit-cell\"><span class=\"crit-rate\" style=\"color:#c77c00\">0.500"
             "</span><span class=\"crit-count\">1 of 2 samples</span></span>"},
      {0, 2, "<span class=\"pc-cell crit-cell\"><span class=\"crit-rate\" style=\"color:#c62828\">0.000"
             "</span><span class=\"crit-count\">0 of 2 samples</span></span>"},
      {1, 0, "<span class=\"pc-cell crit-cell\"><span class=\"crit-rate\" style=\"color:#2e7d32\">1.000"
             "</span><span class=\"crit-count\">1 of 1 samples</span></span>"},
      {0, 0, "<span class=\"pc-cell crit-cell\"><span class=\"muted\">-</span></span>"},
      // 0.0625 rounds to even; the green channel 50.5 rounds away from zero.
      {1, 15, "<span class=\"pc-cell crit-cell\"><span class=\"crit-rate\" style=\"color:#c63323\">0.062"
              "</span><span class=\"crit-count\">1 of 16 samples</span></span>"},
  };
  for (const Case& c : cases) {
    Fixture f;
    auto& d = f.add("a", {block("c", {row("1", "p", 1, 0, 0)})});
    d.successes = c.successes;
    d.failures = c.failures;
    EXPECT_EQ(rate_cells(criterion_of(f)), c.cell) << c.successes << "/" << c.failures;
  }
}

// Counts, bound and slack come from the first block of the criterion in each column. Column a has
// no stated counts, so it uses its own 1 success and 3 failures to give 0.250, and the later
// block's 9/1 and its slack are ignored. Column b's stated 2/0 replaces its zero column counts.
// Column c lacks the criterion and falls back on its 0/2. A bound with a confidence reads "at
// 95%", and one without just gives the level.
TEST(Criterion, CountsAndBoundFromTheFirstBlockOnly) {
  Fixture f;
  auto first = block("c", {row("1", "p", 1, 0, 0)});
  first.bound = html::StandingsBound{0.9, 0.95};
  first.optional_slack = "1 <of> 3";
  auto later = block("c", {});
  later.counts = html::StandingsCounts{9, 1};
  later.optional_slack = "ignored";
  auto& d = f.add("a", {first, later});
  d.successes = 1;
  d.failures = 3;
  auto stated = block("c", {row("1", "p", 1, 0, 0)});
  stated.counts = html::StandingsCounts{2, 0};
  stated.bound = html::StandingsBound{0.9, std::nullopt};
  f.add("b", {stated});
  f.add("c", {block("other", {row("1", "p", 1, 0, 0)})}).failures = 2;
  std::string page = criterion_of(f);
  EXPECT_EQ(rate_cells(page),
            "<span class=\"pc-cell crit-cell\"><span class=\"crit-rate\" style=\"color:#c75214\">0.250"
            "</span><span class=\"crit-count\">1 of 4 samples</span><span class=\"crit-bound\">at least "
            "0.900 at 95%</span></span>"
            "<span class=\"pc-cell crit-cell\"><span class=\"crit-rate\" style=\"color:#2e7d32\">1.000"
            "</span><span class=\"crit-count\">2 of 2 samples</span><span class=\"crit-bound\">at least "
            "0.900</span></span>"
            "<span class=\"pc-cell crit-cell\"><span class=\"crit-rate\" style=\"color:#c62828\">0.000"
            "</span><span class=\"crit-count\">0 of 2 samples</span></span>");
  // The slack text is escaped and carries the badge of its column.
  EXPECT_NE(page.find("<p class=\"legend\">Optional checks may fail within a declared budget without "
                      "failing their criterion: <span class=\"cfg-badge\">1</span><code>optional-slack: "
                      "1 &lt;of&gt; 3</code></p>\n"),
            std::string::npos);
  EXPECT_NE(page.find("<div class=\"pc-cfg\" id=\"pc-1-criterion-cfg-3\"><div class=\"pc-who\"><span "
                      "class=\"cfg-badge\">3</span>c</div>"),
            std::string::npos);
}

// A view for a name that no column states still gets a rate cell per column from the column
// counts. No column states slack for it, so no slack legend appears.
TEST(Criterion, NameInNoColumn) {
  Fixture f;
  auto with_slack = block("c", {row("1", "p", 1, 0, 0)});
  with_slack.optional_slack = "1";
  f.add("a", {with_slack}).successes = 2;
  f.add("b", {}).failures = 2;
  auto columns = f.columns();
  std::vector<std::string> names = {"absent"};
  // The comparison is put together by hand from the views and the column count instead of through
  // `build`.
  Comparison comparison{Comparison::criterion_views(names, columns), columns.size()};
  std::string page;
  postconditions::append_criterion(Into(page), comparison, comparison.criteria[0], 0, columns);
  EXPECT_EQ(rate_cells(page),
            "<span class=\"pc-cell crit-cell\"><span class=\"crit-rate\" style=\"color:#2e7d32\">1.000"
            "</span><span class=\"crit-count\">2 of 2 samples</span></span>"
            "<span class=\"pc-cell crit-cell\"><span class=\"crit-rate\" style=\"color:#c62828\">0.000"
            "</span><span class=\"crit-count\">0 of 2 samples</span></span>");
  EXPECT_EQ(page.find("optional-slack"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"crit-note\">0 postconditions</span>"), std::string::npos);
}

TEST(Criterion, NothingJudged) {
  Fixture f;
  // Every check of both criteria has only skipped samples, so the rate reads "nothing judged"
  // despite the 4/1 column counts. The single outcome line counts all 4 + 1 = 5 samples, and the
  // "cond" entry is never shown.
  auto& d = f.add("a", {block("c", {row("1", "p", 0, 0, 2)}), block("d", {row("1", "q", 0, 0, 1)})});
  d.successes = 4;
  d.failures = 1;
  d.distribution = {{"cond", 3, std::nullopt, std::nullopt, std::nullopt}};
  auto columns = f.columns();
  auto comparison = Comparison::build(columns);
  for (std::size_t i = 0; i < 2; ++i) {
    std::string page;
    postconditions::append_criterion(Into(page), comparison, comparison.criteria[i], i, columns);
    EXPECT_EQ(rate_cells(page),
              "<span class=\"pc-cell crit-cell\"><span class=\"crit-rate\" style=\"color:#f9a825\">—"
              "</span><span class=\"crit-count\">nothing judged</span></span>");
    EXPECT_NE(page.find("<div class=\"pc-cfg\" id=\"pc-" + std::to_string(i + 1) +
                        "-criterion-cfg-1\"><div class=\"pc-class\"><span class=\"g m-none\">○</span>"
                        "<span class=\"txt\">no sample was evaluated — nothing the service returned "
                        "could be judged</span><span class=\"cnt\">5 samples</span></div></div>"),
              std::string::npos);
  }
  // With zero column counts as well, the rate cell becomes a muted hyphen and the outcome line
  // counts 0 samples.
  d.successes = 0;
  d.failures = 0;
  std::string page = criterion_of(f);
  EXPECT_EQ(rate_cells(page), "<span class=\"pc-cell crit-cell\"><span class=\"muted\">-</span></span>");
  EXPECT_NE(page.find("<span class=\"cnt\">0 samples</span>"), std::string::npos);
}

TEST(Criterion, OutcomeLines) {
  using Entry = artefact::FailureDistributionEntry;
  // Run once with five failing conditions, which all fit, and once with six, where the sixth goes
  // to a tail line.
  for (std::size_t count : {5u, 6u}) {
    Fixture f;
    auto& d = f.add("a", {block("c", {row("1", "p", 1, 0, 0)})});
    d.successes = 2;
    d.failures = 9;
    // Only the exact kind "delivery" reads "no delivery"; "Delivery" and "delivery " with a
    // trailing space read "first failure at". An input number, when present, is appended to the
    // count.
    d.distribution = {Entry{"small", 1, "Delivery", std::nullopt, std::nullopt},
                      Entry{"tie-a", 2, "delivery", 7, std::nullopt},
                      Entry{"tie-b", 2, "delivery ", std::nullopt, std::nullopt},
                      Entry{"big<", 4, std::nullopt, std::nullopt, std::nullopt},
                      Entry{"one", 1, std::nullopt, std::nullopt, std::nullopt}};
    if (count == 6) d.distribution.push_back(Entry{"last", 1, std::nullopt, std::nullopt, std::nullopt});
    std::string page = criterion_of(f);
    auto lines = all_matches(page, "<span class=\"txt\">([^\n]*?)</span><span");
    // The success line comes first, then conditions by falling count. Equal counts keep their
    // stated order, so tie-a comes before tie-b and small before one. Condition names are escaped.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "every check held", "first failure at <code>big&lt;</code>",
                         "no delivery — <code>tie-a</code>", "first failure at <code>tie-b</code>",
                         "first failure at <code>small</code>", "first failure at <code>one</code>"}));
    EXPECT_NE(page.find("<span class=\"g m-none\">○</span><span class=\"txt\">no delivery — "
                        "<code>tie-a</code></span><span class=\"cnt\">2 samples · input 7</span>"),
              std::string::npos);
    EXPECT_EQ(page.find("pc-who"), std::string::npos);  // one column
    bool tail = page.find("<div class=\"pc-tail\">… 1 further failing condition — 1 sample</div>") !=
                std::string::npos;
    EXPECT_EQ(tail, count == 6);
  }
}

// ---- check grid ----

TEST(Grid, RowIdsSkipExpectedValues) {
  Fixture f;
  f.add("a", {block("c", {expected_row("1", "equals", "x", 1, 0, 0), row("1", "p", 1, 0, 0)})});
  // The expected-value check gets no grid row but keeps number 1, so the only row is `pc-1-2`.
  EXPECT_EQ(all_matches(grid_of(f), "<summary id=\"([^\"]*)\""), (std::vector<std::string>{"pc-1-2"}));
}

TEST(Grid, EmptyPanelBody) {
  Fixture f;
  // A check whose tally is empty in every column renders an empty panel. Its elided count and held
  // value produce neither a class grid nor a tail.
  auto r = row("1", "p", 0, 0, 0);
  r.elided = 4;
  r.observed = {{"held value", 3, true}};
  f.add("a", {block("c", {r})});
  f.add("b", {block("c", {row("2", "p", 0, 0, 0)})});
  std::string page = grid_of(f);
  EXPECT_NE(page.find("</summary><div class=\"pc-panel\" id=\"pc-1-1-panel\"></div></details>\n"), std::string::npos);
  EXPECT_EQ(page.find("class-grid"), std::string::npos);
  EXPECT_EQ(page.find("pc-tail"), std::string::npos);
}

// Captures each class row's label up to the first cell that follows it.
std::vector<std::string> matrix_labels(const std::string& page) {
  return all_matches(page, "<div class=\"class-row\"><span class=\"pc-label\">(.*?)</span><span class=\"pc-cell");
}

// Captures a class cell up to, but not including, the close of its "where" span.
std::vector<std::string> matrix_cells(const std::string& page) {
  return all_matches(page, "<span class=\"pc-cell class-cell\">(.*?)</span></span>");
}

TEST(Grid, DidNotHoldRemainder) {
  struct Case {
    std::uint64_t observed;
    bool row;
  };
  // The "did not hold" row shows failed minus the counts of the observed classes: 5 − 3 = 2. At 5
  // nothing is left, and at 6 the classes exceed the failed count; in both cases the row does not
  // appear.
  for (const Case& c : {Case{3, true}, Case{5, false}, Case{6, false}}) {
    Fixture f;
    auto r = row("1", "p", 0, 5, 0);
    r.observed = {{"v", c.observed, false}};
    f.add("a", {block("c", {r})});
    std::string page = grid_of(f);
    auto labels = matrix_labels(page);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.back() ==
                  "<span class=\"m-fail\">✗</span> did not hold — <span class=\"muted\">this emitter "
                  "states no observed value</span>",
              c.row);
    if (c.row) {
      EXPECT_EQ(matrix_cells(page).back(),
                "<span class=\"class-count m-fail\">2</span><span class=\"class-where\">input 1");
    }
  }
}

TEST(Grid, FiveLargestObservedValues) {
  Fixture f;
  auto a = row("1", "p", 1, 30, 2);
  // Across columns, v1 5, v2 4, v3 3, then v6 1 + 1, va 2 and vb 2 all tie at 2. Ties sort by
  // text, so vb is sixth and hidden. The entry flagged true becomes the "held" row, which is
  // listed first.
  a.observed = {{"v1", 5, false}, {"v2", 4, false}, {"v3", 3, false}, {"vb", 2, false},
                {"va", 2, false}, {"v6", 1, false}, {"v7", 1, false}, {"ok", 9, true}};
  auto b = row("1", "p", 0, 1, 0);
  b.observed = {{"v6", 1, false}};
  f.add("a", {block("c", {a})});
  f.add("b", {block("c", {b})});
  std::string page = grid_of(f);
  auto labels = matrix_labels(page);
  EXPECT_EQ(labels,
            (std::vector<std::string>{
                "<span class=\"m-pass\">✓</span> held",
                "<span class=\"m-fail\">✗</span> obtained <code class=\"obtained\">v1</code>",
                "<span class=\"m-fail\">✗</span> obtained <code class=\"obtained\">v2</code>",
                "<span class=\"m-fail\">✗</span> obtained <code class=\"obtained\">v3</code>",
                "<span class=\"m-fail\">✗</span> obtained <code class=\"obtained\">v6</code>",
                "<span class=\"m-fail\">✗</span> obtained <code class=\"obtained\">va</code>",
                "<span class=\"m-fail\">✗</span> did not hold — <span class=\"muted\">this emitter "
                "states no observed value</span>",
                "<span class=\"m-none\">○</span> never evaluated — <span class=\"muted\">nothing was "
                "returned to judge</span>"}));
  // Column a: 30 failed less the 18 of all its classes, hidden ones included.
  EXPECT_NE(page.find("<span class=\"class-count m-fail\">12</span>"), std::string::npos);
  // v6 in column b is a cell, v6 in column a too; held is absent in column b.
  EXPECT_NE(page.find("<span class=\"pc-cell class-cell\"><span class=\"muted\">—</span></span>"),
            std::string::npos);
}

TEST(Grid, WhereTexts) {
  struct Case {
    // With one row per key, the first cell names the inputs that held: a single input by name, all
    // of several as "every input", two of five by name, and otherwise "k of N inputs".
    std::size_t inputs;  // N: rows, one per key
    std::size_t held;    // k: of them, those with a passed sample
    std::string where;
  };
  // Keys 10, 9, 8, ... so that two of them read in byte order 10 before 9.
  const std::vector<Case> cases = {
      {1, 1, "input 10"}, {2, 2, "every input"}, {5, 4, "4 of 5 inputs"},
      {5, 2, "input 10, input 9"}, {5, 5, "every input"}, {4, 3, "3 of 4 inputs"}};
  for (const Case& c : cases) {
    Fixture f;
    std::vector<StandingsRowView> rows;
    for (std::size_t i = 0; i < c.inputs; ++i)
      rows.push_back(row(std::to_string(10 - i), "p", i < c.held ? 1 : 0, i < c.held ? 0 : 1, 0));
    f.add("a", {block("c", rows)});
    auto cells = matrix_cells(grid_of(f));
    ASSERT_FALSE(cells.empty());
    EXPECT_EQ(cells[0], "<span class=\"class-count m-pass\">" + std::to_string(c.held) +
                            "</span><span class=\"class-where\">" + c.where)
        << c.inputs << "/" << c.held;
  }
}

TEST(Grid, WhereTextsUseStatedExcerpts) {
  Fixture f;
  // Each "where" text prefers the input's stated excerpt: the presented text, cut to 140
  // characters, for key 3, and the failure excerpt, with its newline turned into a space and
  // escaped, for key 4. Key "x<" has no excerpt and shows its escaped key.
  auto& d = f.add("a", {block("c", {row("3", "p", 1, 0, 0), row("4", "p", 0, 1, 0), row("x<", "p", 0, 0, 1)})});
  d.inputs = {{3, std::string(150, 'i')}};
  d.distribution = {{"c", 1, std::nullopt, 4, "a\nb & c"}};
  auto cells = matrix_cells(grid_of(f));
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0], "<span class=\"class-count m-pass\">1</span><span class=\"class-where\">" +
                          std::string(140, 'i') + "…");
  EXPECT_EQ(cells[1], "<span class=\"class-count m-fail\">1</span><span class=\"class-where\">a b &amp; c");
  EXPECT_EQ(cells[2], "<span class=\"class-count m-none\">1</span><span class=\"class-where\">x&lt;");
}

TEST(Grid, StatedFractionsAndTails) {
  // The item appears only when the stated fraction differs from passed / (passed + failed) by
  // strictly more than 2^-52. Here passed / (passed + failed) is 0.25. Neither 0.25 + 2^-54 nor
  // exactly 0.25 + 2^-52 qualifies, while the next double above does. A NaN never qualifies, and a
  // row with nothing judged shows no item.
  const double quarter = 0.25;
  const double eps = std::ldexp(1.0, -52);
  struct Case {
    double fraction;
    std::uint64_t passed, failed;
    bool item;
  };
  const std::vector<Case> cases = {
      {0.25, 1, 3, false},
      {0.3, 1, 3, true},
      {quarter + eps / 4, 1, 3, false},
      {quarter + eps, 1, 3, false},  // exactly the epsilon apart: not strictly more
      {std::nextafter(quarter + eps, 1.0), 1, 3, true},
      {std::numeric_limits<double>::quiet_NaN(), 1, 3, false},
      {0.7, 0, 0, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    auto r = row("7", "p", c.passed, c.failed, 1);
    r.observed_fraction = c.fraction;
    f.add("one & only", {block("c", {r})});
    std::string page = grid_of(f);
    bool has = page.find("stated observed fraction") != std::string::npos;
    EXPECT_EQ(has, c.item) << c.fraction;
    if (c.item && c.fraction == 0.3) {
      // The item sits in a tail led by the column badge and the escaped column name, and the
      // fraction is shown to three decimals.
      EXPECT_NE(page.find("<div class=\"pc-tail\"><span class=\"cfg-badge\">1</span>one &amp; only · "
                          "<div class=\"pc-tail\">stated observed fraction — input 7: 0.300</div></div>"),
                std::string::npos);
    }
  }
}

TEST(Grid, ElidedTailAndOptionalBadge) {
  Fixture f;
  auto a = row("1", "p", 1, 0, 0);
  a.elided = 1;
  auto b = row("2", "p", 1, 0, 0);
  b.optional = true;
  b.elided = 2;
  f.add("a", {block("c", {a})});
  f.add("b", {block("c", {b, row("3", "q", 1, 0, 0)})});
  std::string page = grid_of(f);
  // Elided counts add up across columns, 1 + 2 = 3, into a single tail line.
  EXPECT_NE(page.find("<div class=\"pc-tail\">3 further samples beyond the stated exemplars</div>"),
            std::string::npos);
  // Column b's optional row puts the optional badge on the label. Check q, stated only in column
  // b, carries no badge.
  EXPECT_NE(page.find("<summary id=\"pc-1-1\"><span class=\"pc-label\">p <span class=\"badge "
                      "optional\">optional</span></span>"),
            std::string::npos);
  EXPECT_NE(page.find("<summary id=\"pc-1-2\"><span class=\"pc-label\">q</span>"), std::string::npos);
}

TEST(Grid, SumsOfHugeCountsHoldAtTheLargestCount) {
  // Counts are taken as stated; sums of crafted counts must not wrap round to small numbers.
  constexpr std::uint64_t half = std::uint64_t{1} << 63;
  const std::string max = std::to_string(std::numeric_limits<std::uint64_t>::max());
  struct Case {
    const char* what;
    std::vector<StandingsRowView> rows;
    std::vector<std::string> present;  // fragments the grid must hold
    std::vector<std::string> absent;   // fragments it must not hold
  };
  auto with = [](StandingsRowView r, auto change) {
    change(r);
    return r;
  };
  // Covered in turn: passed summed over two rows, the passed + failed + skipped total of one row,
  // class counts set against a failed count of 5 (which leaves no remainder row), elided counts,
  // and the judged count behind a stated fraction.
  const std::vector<Case> cases = {
      {"tally of two rows",
       {row("1", "p", half, 0, 0), row("2", "p", half, 0, 0)},
       {"title=\"" + max + " passed · 0 failed · 0 never evaluated\"><span class=\"mark\" "
        "style=\"color:#2e7d32\">" + max + "/" + max + "</span>"},
       {}},
      {"total of one row",
       {row("1", "p", half, half, half)},
       {"<span class=\"mark\" style=\"color:#c77c00\">" + std::to_string(half) + "/" + max +
        "</span>"},
       {}},
      {"observed classes against the failed count",
       {with(row("1", "p", 0, 5, 0), [&](auto& r) { r.observed = {{"v", half, false}, {"w", half, false}}; }),
        with(row("2", "p", 0, 0, 0), [&](auto& r) { r.observed = {{"v", half, false}}; })},
       {"<span class=\"class-count m-fail\">" + max + "</span>"},
       {"did not hold"}},
      {"elided exemplars",
       {with(row("1", "p", 1, 0, 0), [&](auto& r) { r.elided = half; }),
        with(row("2", "p", 1, 0, 0), [&](auto& r) { r.elided = half; })},
       {"<div class=\"pc-tail\">" + max + " further samples beyond the stated exemplars</div>"},
       {}},
      {"judged samples of a stated fraction",
       {with(row("7", "p", half, half, 0), [&](auto& r) { r.observed_fraction = 0.7; })},
       {"stated observed fraction — input 7: 0.700"},
       {}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.add("a", {block("c", c.rows)});
    std::string page = grid_of(f);
    for (const std::string& fragment : c.present)
      EXPECT_NE(page.find(fragment), std::string::npos) << c.what << ": " << fragment;
    for (const std::string& fragment : c.absent)
      EXPECT_EQ(page.find(fragment), std::string::npos) << c.what << ": " << fragment;
  }

  // The Samples cell adds the columns' largest rows.
  Fixture f;
  // Each column's Samples figure is the total of its largest row, and the sum of those figures
  // across columns saturates as well.
  f.add("a", {block("c", {expected_row("1", "equals", "x", half, 0, 0)})});
  f.add("b", {block("c", {expected_row("1", "equals", "x", half, 0, 0)})});
  EXPECT_NE(expected_of(f).find("<span class=\"pc-cell samples\" title=\"a: " + std::to_string(half) +
                                " · b: " + std::to_string(half) + "\">" + max + "</span>"),
            std::string::npos);
}

// ---- expected values ----

TEST(Expected, NothingWithoutExpectedValues) {
  // A criterion with only postconditions adds nothing to the expected-values section.
  Fixture f;
  f.add("a", {block("c", {row("1", "p", 1, 0, 0)})});
  EXPECT_EQ(expected_of(f), "");
}

TEST(Expected, InputsInPostconditionRowsOnly) {
  Fixture f;
  // Input 2 has only a postcondition row, yet it gets a panel row of its own with an empty cell,
  // an empty strip and a note. Inputs are listed in numeric key order.
  f.add("a", {block("c", {row("3", "p", 5, 0, 0), expected_row("3", "equals", "x", 4, 1, 0),
                          expected_row("3", "contains", "y", 5, 0, 0), row("2", "p", 1, 0, 0)})});
  std::string page = expected_of(f);
  auto ids = all_matches(page, "<details class=\"pc-row exp-row\" id=\"([^\"]*)\"");
  EXPECT_EQ(ids, (std::vector<std::string>{"input-2", "input-3"}));
  auto two = page.substr(page.find("id=\"input-2\""), page.find("id=\"input-3\"") - page.find("id=\"input-2\""));
  EXPECT_NE(two.find("<span class=\"pc-cell samples\" title=\"a: 1\">1</span><span class=\"pc-pair\">"
                     "<span class=\"pc-cell\" title=\"0 passed · 0 failed · 0 never evaluated\"><span "
                     "class=\"muted\">-</span></span><span class=\"outcome-strip\"></span></span>"),
            std::string::npos);
  EXPECT_NE(two.find("<div class=\"pc-cfg\"><span class=\"muted\">This input states no expected "
                     "values.</span></div></div></details>\n"),
            std::string::npos);
  // Samples count the largest single row, the pair's cell the expected values' sum.
  EXPECT_NE(page.find("<span class=\"pc-cell samples\" title=\"a: 5\">5</span>"), std::string::npos);
  EXPECT_NE(page.find("title=\"9 passed · 1 failed · 0 never evaluated\"><span class=\"mark\" "
                      "style=\"color:#4d7d28\">9/10</span>"),
            std::string::npos);
  // One column: the pair head has no badge.
  EXPECT_NE(page.find("<span class=\"pc-pair pc-pair-head\"><span class=\"cfg-name\">a</span></span>"),
            std::string::npos);
  // Only input 3's two expected values get squares. The postcondition rows link nowhere here.
  EXPECT_EQ(all_matches(page, "href=\"#([^\"]*)\""),
            (std::vector<std::string>{"exp-3-1-2", "exp-3-1-3"}));
}

TEST(Expected, TenInputsAndTheRest) {
  struct Case {
    std::size_t inputs;
    std::string last;
  };
  // At most ten inputs are listed, starting from key 1 and ending at key 10. Any further inputs
  // are counted in a closing legend, whose singular and plural wording both get checked.
  for (const Case& c : {Case{10, "</div>\n"},
                        Case{11, "<p class=\"legend\">… 1 further input not enumerated.</p>\n"},
                        Case{12, "<p class=\"legend\">… 2 further inputs not enumerated.</p>\n"}}) {
    Fixture f;
    std::vector<StandingsRowView> rows;
    for (std::size_t i = c.inputs; i > 0; --i)
      rows.push_back(expected_row(std::to_string(i), "equals", "x", 1, 0, 0));
    f.add("a", {block("c", rows)});
    f.add("b", {block("c", {expected_row("1", "equals", "x", 1, 0, 0)})});
    std::string page = expected_of(f);
    auto ids = all_matches(page, "<details class=\"pc-row exp-row\" id=\"input-([^\"]*)\"");
    ASSERT_EQ(ids.size(), 10u);
    EXPECT_EQ(ids.front(), "1");
    EXPECT_EQ(ids.back(), "10");
    EXPECT_TRUE(page.ends_with(c.last)) << c.inputs;
    // With two columns the pair head carries badges, here badge 2 for column b.
    EXPECT_NE(page.find("<span class=\"pc-pair pc-pair-head\"><span class=\"cfg-badge\">2</span><span "
                        "class=\"cfg-name\">b</span></span>"),
              std::string::npos);
  }
}

TEST(Expected, AnchorsAndEscapedKeys) {
  // Anchors keep ASCII letters and digits and turn every other character into a hyphen, so the two
  // letters of "äö" give two hyphens and the underscore becomes one too.
  EXPECT_EQ(postconditions::input_anchor("a b"), "a-b");
  EXPECT_EQ(postconditions::input_anchor("äö"), "--");
  EXPECT_EQ(postconditions::input_anchor("Z9_"), "Z9-");
  Fixture f;
  // Row ids of expected values use the HTML-escaped key, while input ids use the anchor form. The
  // check without samples gets neither a square nor a row.
  f.add("a", {block("c", {expected_row("say \"hi\"", "equals", "x", 1, 0, 0),
                          expected_row("say \"hi\"", "equals", "empty", 0, 0, 0)})});
  std::string page = expected_of(f);
  EXPECT_EQ(all_matches(page, "href=\"#([^\"]*)\""),
            (std::vector<std::string>{"exp-say &quot;hi&quot;-1-1"}));
  EXPECT_NE(page.find("<div class=\"pc-row static\" id=\"exp-say &quot;hi&quot;-1-1\">"),
            std::string::npos);
  EXPECT_EQ(page.find("exp-say &quot;hi&quot;-1-2"), std::string::npos);
  EXPECT_NE(page.find("id=\"input-say--hi-\""), std::string::npos);
}

// Columns that state different checks for one input: each column's squares follow the order of
// the checks, and each panel row has one cell per column, zero where the column states no row
// of the input or only rows without samples.
TEST(Expected, ChecksThatDifferPerColumn) {
  Fixture f;
  f.add("a", {block("c", {expected_row("1", "equals", "x", 1, 0, 0), expected_row("1", "equals", "y", 0, 1, 0)})});
  f.add("b", {block("c", {expected_row("1", "equals", "z", 2, 0, 0), expected_row("1", "equals", "x", 0, 0, 0)})});
  f.add("c", {block("c", {expected_row("1", "equals", "y", 1, 1, 0), expected_row("1", "equals", "x", 3, 0, 0)})});
  f.add("d", {block("c", {expected_row("2", "equals", "x", 1, 0, 0)})});
  std::string page = expected_of(f);
  // Limits the search to input 1's panel by cutting the page where input 2's panel begins.
  const std::string one = page.substr(page.find("id=\"input-1\""), page.find("id=\"input-2\"") - page.find("id=\"input-1\""));
  // Squares of columns a (x, y), b (z; x has no sample there), c (x before y), d (none).
  EXPECT_EQ(all_matches(one, "href=\"#([^\"]*)\""),
            (std::vector<std::string>{"exp-1-1-1", "exp-1-1-2", "exp-1-1-3", "exp-1-1-1", "exp-1-1-2"}));
  struct Row {
    std::string id;
    std::vector<std::string> cells;
  };
  // Each line lists the four columns a to d, with zeros wherever a column has no samples for that
  // check.
  for (const Row& row : {Row{"exp-1-1-1", {"1 passed · 0 failed", "0 passed · 0 failed", "3 passed · 0 failed",
                                          "0 passed · 0 failed"}},
                         Row{"exp-1-1-2", {"0 passed · 1 failed", "0 passed · 0 failed", "1 passed · 1 failed",
                                          "0 passed · 0 failed"}},
                         Row{"exp-1-1-3", {"0 passed · 0 failed", "2 passed · 0 failed", "0 passed · 0 failed",
                                          "0 passed · 0 failed"}}}) {
    const auto at = one.find("<div class=\"pc-row static\" id=\"" + row.id + "\">");
    ASSERT_NE(at, std::string::npos) << row.id;
    // Takes one panel row, which ends at the next newline, so that its cells do not mix with those
    // of the following row.
    const std::string line = one.substr(at, one.find('\n', at) - at);
    EXPECT_EQ(all_matches(line, "<span class=\"pc-cell\" title=\"([^\"]*) · [0-9]+ never evaluated\">"), row.cells)
        << row.id;
  }
  // Input 2 states only x, in column d.
  const std::string two = page.substr(page.find("id=\"input-2\""));
  EXPECT_EQ(all_matches(two, "href=\"#([^\"]*)\""), (std::vector<std::string>{"exp-2-1-1"}));
  EXPECT_EQ(occurrences(two, "<div class=\"pc-row static\""), 1u);
}

// ---- a whole page ----

TEST(Page, EverySquareTargetExists) {
  Fixture f;
  for (int c = 0; c < 3; ++c) {
    // Column 1 has no "Speed" block, and the failed counts vary with `c`, which gives the columns
    // different strips and squares. The key `k"ey` needs escaping in ids.
    auto pick = block("Pick", {row("1", "status", 2 + c, 1, 0), row("2", "status", 0, 0, 3),
                               expected_row("1", "equals", "one", 1, c, 0),
                               expected_row("2", "equals", "two", 0, 0, 2),
                               expected_row("k\"ey", "equals", "three", 1, 1, 0)});
    pick.rows[0].observed = {{"500", 1, false}};
    std::vector<StandingsBlockView> blocks = {pick};
    if (c != 1) blocks.push_back(block("Speed", {row("1", "fast", 1, c, 1), row("3", "fast", 0, 1, 0)}));
    auto& d = f.add("col " + std::to_string(c), blocks);
    d.successes = 3;
    d.failures = 1;
  }
  auto columns = f.columns();
  auto comparison = Comparison::build(columns);
  std::string page;
  // Every strip and every section goes into one page, so that each link can be checked against
  // every id.
  for (std::size_t j = 0; j < columns.size(); ++j) {
    page += postconditions::strip(comparison, j);
    page += postconditions::strip_for_criterion(comparison, j, "Speed");
  }
  postconditions::append_blocks(Into(page), comparison, columns);
  postconditions::append_expected_values(Into(page), comparison, columns);

  auto targets = all_matches(page, "href=\"#([^\"]*)\"");
  auto ids = all_matches(page, " id=\"([^\"]*)\"");
  std::set<std::string> id_set(ids.begin(), ids.end());
  EXPECT_GT(targets.size(), 10u);
  // Each square or link must land on an element id somewhere in the page.
  for (const auto& target : targets) EXPECT_TRUE(id_set.contains(target)) << target;
  EXPECT_TRUE(id_set.contains("exp-k&quot;ey-1-4"));
  // Every element that is opened is closed.
  for (const char* tag : {"div", "details", "summary", "span", "a", "p", "code", "b"})
    EXPECT_EQ(occurrences(page, std::string("<") + tag + " ") + occurrences(page, std::string("<") + tag + ">"),
              occurrences(page, std::string("</") + tag + ">"))
        << tag;
}

TEST(Page, SectionPanelsMatchSinglePanels) {
  // The section indexes the columns once; each panel must read exactly as when written alone.
  Fixture f;
  auto first = block("Pick", {row("1", "status", 2, 1, 0), row("2", "status", 0, 1, 0)});
  first.optional_slack = "1";
  first.rows[1].observed = {{"404", 1, false}};
  // Column a has two "Pick" blocks and only the first counts. Its excerpts come both from a
  // presented input and from a failure entry. Column b has only "Idle", with skipped samples
  // alone.
  auto& a = f.add("a", {first, block("Pick", {row("9", "late", 1, 0, 0)}), block("Idle", {})});
  a.successes = 3;
  a.failures = 1;
  a.inputs = {{2, "second input"}};
  a.distribution = {{"cond", 1, std::nullopt, 1, "first input"}};
  auto& b = f.add("b", {block("Idle", {row("1", "quiet", 0, 0, 2)})});
  b.successes = 1;
  auto columns = f.columns();
  auto comparison = Comparison::build(columns);
  std::string section;
  postconditions::append_blocks(Into(section), comparison, columns);
  std::string panels;
  for (std::size_t i = 0; i < comparison.criteria.size(); ++i)
    postconditions::append_criterion(Into(panels), comparison, comparison.criteria[i], i, columns);
  ASSERT_FALSE(panels.empty());
  const auto start = section.find("<details class=\"crit\"");
  const auto end = section.rfind("<p class=\"legend\">Counts are out of every sample");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // The criterion panels in the section, taken up to the closing legend, must equal the panels
  // rendered one at a time.
  EXPECT_EQ(section.substr(start, end - start), panels);
  EXPECT_NE(panels.find("second input"), std::string::npos);
  EXPECT_NE(panels.find("nothing judged"), std::string::npos);
}

TEST(Page, ManyCriteriaStayLinear) {
  // Every criterion panel looks at each column's blocks; done afresh per criterion, twenty
  // thousand criteria took minutes.
  std::vector<StandingsBlockView> blocks;
  for (int i = 0; i < 20000; ++i)
    blocks.push_back(block("criterion " + std::to_string(i), {row("1", "p", 0, 0, 1)}));
  // The column is built directly, with ordinal 1 and 3 successes against 1 failure, and it borrows
  // `blocks`, which stays alive while the test runs.
  std::vector<Column> columns = {Column{"a", blocks, {}, {}, 1, 3, 1}};
  auto comparison = Comparison::build(columns);
  const auto start = std::chrono::steady_clock::now();
  std::string page;
  postconditions::append_blocks(Into(page), comparison, columns);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  // The limit is generous. It only catches work that grows faster than linearly with the number of
  // criteria.
  EXPECT_LT(took.count(), 20.0);
  EXPECT_EQ(occurrences(page, "<details class=\"crit\""), 20000u);
}

TEST(Page, OneStripPerCriterionStaysLinear) {
  // Reports with one table row per criterion ask for each criterion's strip in turn.
  std::vector<StandingsBlockView> blocks;
  for (int i = 0; i < 40000; ++i)
    blocks.push_back(block("criterion " + std::to_string(i), {row("1", "p", 1, 0, 0)}));
  std::vector<Column> columns = {Column{"a", blocks, {}, {}, 1, 1, 0}};
  auto comparison = Comparison::build(columns);
  const auto start = std::chrono::steady_clock::now();
  std::size_t squares = 0;
  for (const StandingsBlockView& b : blocks)
    squares += occurrences(postconditions::strip_for_criterion(comparison, 0, b.name), "class=\"sq\"");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took.count(), 10.0);
  EXPECT_EQ(squares, 40000u);
  EXPECT_EQ(postconditions::strip_for_criterion(comparison, 0, "no such criterion"),
            "<span class=\"muted\">-</span>");
}

}  // namespace
