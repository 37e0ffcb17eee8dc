/*
 * Tests for the HTML text helpers: escaping, noun counts, exponent-free number text, factor
 * values, timestamps, long values, termination badges, cost cells and size hints. Each test passes
 * literal inputs and compares whole output strings, so every expectation fixes the exact bytes
 * produced, escaping included.
 */
#include "html/format.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

// Only &, <, > and the double quote are replaced. Apostrophes, tabs, newlines, bytes above 0x7F
// and an embedded NUL pass through unchanged, and an existing entity is escaped again rather than
// kept.
TEST(Escape, ReplacesTheFourCharactersOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a & b", "a &amp; b"},
      {"<b>\"x\"</b>", "&lt;b&gt;&quot;x&quot;&lt;/b&gt;"},
      {"it's", "it's"},
      {"&lt;", "&amp;lt;"},
      {"line\nfeed\t", "line\nfeed\t"},
      {"&&&", "&amp;&amp;&amp;"},
      {"\xc3\xa9<", "\xc3\xa9&lt;"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(html::escape(c.in), c.out) << c.in;
    // The page starts non-empty, so the check shows that append_escaped adds after existing text,
    // does not replace it, and produces the same bytes as escape.
    std::string page = "x";
    html::append_escaped(page, c.in);
    EXPECT_EQ(page, "x" + c.out);
  }
}

// The plural is formed by appending a plain s to every count other than one, with no spelling
// exceptions, as the box case shows.
TEST(CountNoun, OnlyOneIsSingular) {
  EXPECT_EQ(html::count_noun(0, "sample"), "0 samples");
  EXPECT_EQ(html::count_noun(1, "sample"), "1 sample");
  EXPECT_EQ(html::count_noun(2, "input"), "2 inputs");
  EXPECT_EQ(html::count_noun(3, "box"), "3 boxs");
  // The largest 64-bit unsigned value checks that the count is printed in full and not in a
  // shortened form.
  EXPECT_EQ(html::count_noun(18446744073709551615ull, "line"), "18446744073709551615 lines");
}

// Digits are the shortest that round-trip, so 1/3 gives sixteen threes. Magnitudes that would
// usually switch to exponent form are written out in full. Negative zero keeps its sign, and NaN
// and the infinities have fixed spellings.
TEST(ShortestDecimal, NeverUsesAnExponent) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {3.0, "3"},
      {-3.0, "-3"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {0.000001, "0.000001"},
      {2.5, "2.5"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1e21, "1000000000000000000000"},
      {123456.789, "123456.789"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.30000000000000004, "0.30000000000000004"},
      {100.0, "100"},
      {1.5e-5, "0.000015"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(html::shortest_decimal(c.in), c.out) << c.out;

  // The smallest subnormal needs 323 zeros after the point before its single digit 5.
  std::string tiny = html::shortest_decimal(5e-324);
  EXPECT_EQ(tiny, "0." + std::string(323, '0') + "5");
  // The largest double has 309 integer digits: its 17 shortest round-trip digits followed by
  // zeros, not its exact binary expansion.
  std::string huge = html::shortest_decimal(std::numeric_limits<double>::max());
  EXPECT_EQ(huge.size(), 309u);
  EXPECT_EQ(huge.substr(0, 17), "17976931348623157");
  EXPECT_EQ(huge.find_first_not_of('0', 17), std::string::npos);
}

// Strings come back unescaped, so escaping is left to the caller. Doubles follow shortest_decimal,
// integers print in full down to the 64-bit minimum, and booleans print as true or false.
TEST(FactorDisplay, EachAlternative) {
  EXPECT_EQ(html::factor_display(artefact::FactorValue{std::string("<a & b>")}), "<a & b>");
  EXPECT_EQ(html::factor_display(artefact::FactorValue{3.0}), "3");
  EXPECT_EQ(html::factor_display(artefact::FactorValue{0.1}), "0.1");
  EXPECT_EQ(html::factor_display(artefact::FactorValue{1e-7}), "0.0000001");
  EXPECT_EQ(html::factor_display(artefact::FactorValue{-0.0}), "-0");
  EXPECT_EQ(html::factor_display(artefact::FactorValue{std::int64_t{-42}}), "-42");
  EXPECT_EQ(html::factor_display(artefact::FactorValue{std::numeric_limits<std::int64_t>::min()}),
            "-9223372036854775808");
  EXPECT_EQ(html::factor_display(artefact::FactorValue{true}), "true");
  EXPECT_EQ(html::factor_display(artefact::FactorValue{false}), "false");
}

// Valid input is shown as day.month.year and hour:minute. Seconds and any fraction are dropped.
// The offset is kept as written, except that Z, -00:00 and +00:00 all read UTC. Lower-case t and z
// and a space separator are accepted, as is a leap second of 60. Any malformed or out-of-range
// part, a missing offset or seconds, trailing text, or a year that is not exactly four digits
// returns the input unchanged.
TEST(StatedInstant, ParsesRfc3339AndKeepsTheStatedOffset) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2025-12-13T22:04:59Z", "13.12.2025 22:04 UTC"},
      {"2025-12-13T23:04:00.5+01:00", "13.12.2025 23:04 +01:00"},
      {"2025-12-13t23:04:00z", "13.12.2025 23:04 UTC"},
      {"2025-12-13 23:04:00-05:30", "13.12.2025 23:04 -05:30"},
      {"2025-12-13T23:04:00-00:00", "13.12.2025 23:04 UTC"},
      {"2025-12-13T23:04:00+00:00", "13.12.2025 23:04 UTC"},
      {"2016-12-31T23:59:60Z", "31.12.2016 23:59 UTC"},
      {"2024-02-29T00:00:00.123456789Z", "29.02.2024 00:00 UTC"},
      {"0000-01-01T00:00:00Z", "01.01.0000 00:00 UTC"},
      {"0042-07-04T09:05:00+14:00", "04.07.0042 09:05 +14:00"},
      {"9999-12-31T23:59:59Z", "31.12.9999 23:59 UTC"},
      // Anything that is not a complete RFC 3339 date-time stays as written.
      {"2025-12-13", "2025-12-13"},
      {"next Tuesday", "next Tuesday"},
      {"", ""},
      {"2025-12-13T22:04Z", "2025-12-13T22:04Z"},
      {"2025-12-13T22:04:59", "2025-12-13T22:04:59"},
      {"2025-12-13T22:04:59Z ", "2025-12-13T22:04:59Z "},
      {"2025-12-13T22:04:59.Z", "2025-12-13T22:04:59.Z"},
      {"2025-12-13T22:04:59+0100", "2025-12-13T22:04:59+0100"},
      {"2025-12-13T22:04:59+1:00", "2025-12-13T22:04:59+1:00"},
      {"2025-13-13T22:04:59Z", "2025-13-13T22:04:59Z"},
      {"2023-02-29T22:04:59Z", "2023-02-29T22:04:59Z"},
      {"2025-12-13T24:00:00Z", "2025-12-13T24:00:00Z"},
      {"2025-12-13T23:60:00Z", "2025-12-13T23:60:00Z"},
      {"2025-12-13T23:59:61Z", "2025-12-13T23:59:61Z"},
      {"2025-12-13_22:04:59Z", "2025-12-13_22:04:59Z"},
      {"12025-12-13T22:04:59Z", "12025-12-13T22:04:59Z"},
      {"+2025-12-13T22:04:59Z", "+2025-12-13T22:04:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(html::stated_instant(c.in), c.out) << c.in;
}

// The limit is 80 characters, counted as code points rather than bytes. Longer text, or any text
// containing a newline, is wrapped in pre after escaping. Trailing newlines are removed first, so
// text of newlines alone gives an empty pre.
TEST(LongValueHtml, ShortTextIsEscapedLongTextIsPreformatted) {
  std::string eighty(80, 'a');
  EXPECT_EQ(html::long_value_html(eighty), eighty);
  EXPECT_EQ(html::long_value_html(eighty + "a"), "<pre>" + eighty + "a</pre>");
  // 80 two-byte characters are still 80 characters.
  std::string umlauts;
  for (int i = 0; i < 80; ++i) umlauts += "\xc3\xbc";
  EXPECT_EQ(html::long_value_html(umlauts), umlauts);
  EXPECT_EQ(html::long_value_html("a<b"), "a&lt;b");
  EXPECT_EQ(html::long_value_html("one\ntwo\n\n\n"), "<pre>one\ntwo</pre>");
  EXPECT_EQ(html::long_value_html("x\n"), "<pre>x</pre>");
  EXPECT_EQ(html::long_value_html("\n\n"), "<pre></pre>");
  EXPECT_EQ(html::long_value_html("<\n>"), "<pre>&lt;\n&gt;</pre>");
  EXPECT_EQ(html::long_value_html(""), "");
}

// The match is exact and case-sensitive. Any other text, even with one trailing space, gets the
// flagged class, and the shown text is escaped.
TEST(TerminationBadge, OnlyExactCompletedIsOk) {
  EXPECT_EQ(html::termination_badge("COMPLETED"), "<span class=\"badge ok\">COMPLETED</span>");
  EXPECT_EQ(html::termination_badge("completed"),
            "<span class=\"badge flagged\">completed</span>");
  EXPECT_EQ(html::termination_badge("COMPLETED "),
            "<span class=\"badge flagged\">COMPLETED </span>");
  EXPECT_EQ(html::termination_badge(""), "<span class=\"badge flagged\"></span>");
  EXPECT_EQ(html::termination_badge("<BUDGET>"),
            "<span class=\"badge flagged\">&lt;BUDGET&gt;</span>");
}

// The time decides whether anything is shown. With no time the cell is a dash whatever the token
// count. A token count of zero or none is left out, and zero milliseconds still prints.
TEST(CostCell, TimeDecides) {
  EXPECT_EQ(html::cost_cell(std::nullopt, 1200), "-");
  EXPECT_EQ(html::cost_cell(std::nullopt, std::nullopt), "-");
  EXPECT_EQ(html::cost_cell(0, std::nullopt), "0ms");
  EXPECT_EQ(html::cost_cell(850, 0), "850ms");
  EXPECT_EQ(html::cost_cell(850, 1200), "850ms \u00b7 1200 tok");
}

// Trailing newlines are ignored. Two or more remaining lines give a line count. Otherwise the size
// is bytes divided by 1000 and cut to one decimal, not rounded: 999 bytes gives 0.9 kB, and
// 12345678 gives 12345.6 kB.
TEST(SizeHint, LinesOrKilobytes) {
  EXPECT_EQ(html::size_hint(std::string(999, 'x') + "\n"), "1.0 kB");
  EXPECT_EQ(html::size_hint("a\nb"), "2 lines");
  EXPECT_EQ(html::size_hint("a\nb\n\n\n"), "2 lines");
  EXPECT_EQ(html::size_hint("a\n\nb"), "3 lines");
  EXPECT_EQ(html::size_hint(std::string(1234, 'x')), "1.2 kB");
  EXPECT_EQ(html::size_hint(std::string(999, 'x')), "0.9 kB");
  EXPECT_EQ(html::size_hint(std::string(50, 'x')), "0.0 kB");
  EXPECT_EQ(html::size_hint(std::string(12345678, 'x')), "12345.6 kB");
  EXPECT_EQ(html::size_hint(""), "0.0 kB");
  EXPECT_EQ(html::size_hint("\n\n"), "0.0 kB");
}

}  // namespace
