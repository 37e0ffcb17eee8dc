/*
 * Tests for the latency section and its helpers. append_latency_block writes a heading, one grid
 * row per configuration holding an SVG strip or a note, two legend paragraphs and a collapsible
 * table of stated figures. The local helpers block and row_content build a page through Into and
 * cut out one row's cell, so the tests can match fragments. The tests also cover fixed_decimals,
 * round_saturating, append_stated_latency_cell and append_failure_breakdown. Strip positions are
 * printed to one decimal on a 320-wide SVG whose track runs from x 8 to x 312.
 */
#include "html/latency.h"

#include <cmath>
#include <random>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support.h"

using testing_support::Into;

namespace {

// Each search restarts one character after the previous match, so overlapping matches are counted
// too.
std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

// The label passed here becomes the heading of the first column in both the grid and the figures
// table.
std::string block(const std::vector<html::LatencyRow>& rows) {
  std::string page;
  html::append_latency_block(Into(page), rows, "Configuration");
  return page;
}

// The row's content between its label and the row's end.
std::string row_content(const std::string& page, std::size_t index = 0) {
  // The pattern requires the cell's content to open with a tag, which skips the header cell, whose
  // content is plain text. Starting the search at at+1 makes each pass find the next row's cell.
  std::size_t at = 0;
  for (std::size_t i = 0; i <= index; ++i) at = page.find("<span class=\"lat-cell\"><", at + 1);
  // Stepping past the opening tag makes the returned text start with the cell's inner markup. The
  // end is the last span closed just before the row's div closes.
  at += std::string("<span class=\"lat-cell\">").size();
  return page.substr(at, page.find("</span></div>\n", at) - at);
}

// The block appears only when at least one row has passing latencies. Rows that state only an
// average do not produce it, and neither does an empty row list.
TEST(LatencyBlock, NothingWithoutAPassingLatency) {
  html::LatencyRow a{.label = "a", .ordinal = 1, .average_ms = 40, .samples_stated = 10};
  html::LatencyRow b{.label = "b", .ordinal = 2};
  EXPECT_EQ(block({a, b}), "");
  EXPECT_EQ(block({}), "");
}

// With one latency of 40, the axis runs from 0 to 40, so the dot sits at the right end, 312.0, and
// the range line has zero length. Its tips are anchored to the end. Fastest and slowest coincide,
// so they become a single unnamed landmark. Unstated percentiles and the unstated average become
// dashes in the table. The label is escaped, and the ordinal is shown as a badge.
TEST(LatencyBlock, SingleLatencyWholePage) {
  std::vector<std::uint64_t> latencies = {40};
  html::LatencyRow row{.label = "<cfg>", .ordinal = 3, .passing_latencies = latencies,
                       .samples_stated = 5};
  EXPECT_EQ(
      block({row}),
      "<h3>Latency distribution</h3>\n<div class=\"pc-grid latency\">\n<div class=\"pc-head\"><span "
      "class=\"pc-label\">Configuration</span><span class=\"lat-cell\">Passing-sample "
      "latency</span></div>\n"
      "<div class=\"lat-row\"><span class=\"pc-label\"><span class=\"cfg-badge\">3</span>&lt;cfg&gt;"
      "</span><span class=\"lat-cell\">"
      "<svg class=\"latency-strip-svg\" width=\"320\" height=\"24\" viewBox=\"0 0 320 24\" "
      "role=\"img\"><line class=\"strip-track\" x1=\"8\" y1=\"14\" x2=\"312\" y2=\"14\"/>"
      "<line class=\"strip-range\" x1=\"312.0\" y1=\"14\" x2=\"312.0\" y2=\"14\"/>"
      "<g class=\"pt\"><circle class=\"strip-dot\" cx=\"312.0\" cy=\"14\" r=\"2\"/><text "
      "class=\"tip\" x=\"312.0\" y=\"9\" text-anchor=\"end\">40ms</text></g>"
      "<g class=\"pt\"><circle class=\"landmark strip-only\" cx=\"312.0\" cy=\"14\" r=\"4\"/><text "
      "class=\"tip\" x=\"312.0\" y=\"9\" text-anchor=\"end\"> \u00b7 40ms</text></g></svg>"
      "<span class=\"strip-note\"><b>40ms</b></span></span></div>\n"
      "</div>\n"
      "<p class=\"legend strip-axis\">0ms \u2013 40ms \u00b7 <span class=\"mark-fastest\">\u25cf "
      "Fastest</span> <span class=\"mark-p50\">\u25cf p50</span> <span class=\"mark-p95\">\u25cf "
      "p95</span> <span class=\"mark-p99\">\u25cf p99</span> <span class=\"mark-slowest\">\u25cf "
      "Slowest</span> \u00b7 <span class=\"mark-average\">\u25cb average over every "
      "sample</span></p>\n<p class=\"legend strip-axis\">Percentiles come from passing samples "
      "only, so a run that never passed publishes none and states its average alone. An unstated "
      "percentile reads as a dash \u2014 never a locally computed replacement. Grey dots are an "
      "evenly-thinned subset, for shape.</p>\n"
      "<details class=\"latency-figures\"><summary>Stated percentiles, in figures</summary>\n"
      "<table class=\"leaderboard\">\n<thead>\n<tr><th>Configuration</th><th>Fastest</th>"
      "<th>p50</th><th>p95</th><th>p99</th><th>Slowest</th><th>Average</th><th>Samples</th></tr>\n"
      "</thead>\n<tbody>\n"
      "<tr><td><span class=\"cfg-badge\">3</span>&lt;cfg&gt;</td><td class=\"latency\">40ms</td>"
      "<td class=\"latency muted\">\u2013</td><td class=\"latency muted\">\u2013</td>"
      "<td class=\"latency muted\">\u2013</td><td class=\"latency\">40ms</td>"
      "<td class=\"latency muted\">\u2013</td><td class=\"num\">5</td></tr>\n"
      "</tbody>\n</table>\n</details>\n");
}

// Four circles sit at x 8.0: two dots and separate fastest and slowest landmarks. The note still
// reads as a range, 0–0ms, because there are two samples.
TEST(LatencyBlock, AllZeroLatenciesSitAtTheStart) {
  std::vector<std::uint64_t> latencies = {0, 0};
  std::string page = block({{.label = "z", .ordinal = 1, .passing_latencies = latencies}});
  EXPECT_EQ(occurrences(page, "cx=\"8.0\""), 4u);
  EXPECT_NE(page.find("x=\"8.0\" y=\"9\" text-anchor=\"start\">Fastest \u00b7 0ms"),
            std::string::npos);
  EXPECT_NE(page.find("0ms \u2013 0ms \u00b7"), std::string::npos);
  EXPECT_NE(page.find("<b>0\u20130ms</b>"), std::string::npos);
}

// The expected counts agree with keeping every k-th latency, where k is n/150 rounded down and at
// least 1. For example, 449 gives k=2 and 225 dots, and 10000 gives k=66 and ceil(10000/66)=152
// dots.
TEST(LatencyBlock, DotsAreThinnedEvenly) {
  struct Case {
    std::size_t latencies, dots;
  } cases[] = {{1, 1}, {149, 149}, {299, 299}, {300, 150}, {449, 225}, {450, 150}, {10000, 152}};
  for (const auto& c : cases) {
    std::vector<std::uint64_t> latencies(c.latencies);
    for (std::size_t i = 0; i < latencies.size(); ++i) latencies[i] = i;
    std::string page = block({{.label = "r", .ordinal = 1, .passing_latencies = latencies}});
    EXPECT_EQ(occurrences(page, "strip-dot"), c.dots) << c.latencies;
  }
}

// With the track 304 units wide, 1216 ms means 4 ms per unit. The exact ties 8.25 and 8.75 print
// as 8.2 and 8.8. A tip near the left end is anchored to the start.
TEST(LatencyBlock, PositionsRoundExactTiesToEven) {
  // With an axis of 1216 ms, 1 ms and 3 ms land exactly on 8.25 and 8.75.
  std::vector<std::uint64_t> latencies = {1, 3, 1216};
  std::string page = block({{.label = "r", .ordinal = 1, .passing_latencies = latencies}});
  EXPECT_NE(page.find("strip-range\" x1=\"8.2\" y1=\"14\" x2=\"312.0\""), std::string::npos);
  EXPECT_NE(page.find("cx=\"8.8\" cy=\"14\" r=\"2\"/><text class=\"tip\" x=\"8.8\" y=\"9\" "
                      "text-anchor=\"start\">3ms"),
            std::string::npos);
  // The midpoint of the track is neither end: its tip is centred.
  std::vector<std::uint64_t> mid = {608, 1216};
  // 608 of 1216 is half the track: 8 + 152 = 160.0.
  page = block({{.label = "r", .ordinal = 1, .passing_latencies = mid}});
  EXPECT_NE(page.find("x=\"160.0\" y=\"9\" text-anchor=\"middle\">608ms"), std::string::npos);
}

TEST(LatencyBlock, LandmarksInOrderAndPercentilesOffTheTrack) {
  std::vector<std::uint64_t> latencies = {10, 100};
  html::LatencyRow row{.label = "r", .ordinal = 1, .passing_latencies = latencies,
                       .p50 = 12.5, .p95 = 13.5, .p99 = 200};
  std::string content = row_content(block({row}));
  std::size_t fastest = content.find("landmark strip-fastest");
  std::size_t slowest = content.find("landmark strip-slowest");
  std::size_t p99 = content.find("landmark strip-p99");
  std::size_t p95 = content.find("landmark strip-p95");
  std::size_t p50 = content.find("landmark strip-p50");
  ASSERT_NE(p50, std::string::npos);
  EXPECT_LT(fastest, slowest);
  EXPECT_LT(slowest, p99);
  EXPECT_LT(p99, p95);
  EXPECT_LT(p95, p50);
  EXPECT_NE(content.find("<circle class=\"landmark strip-p99\" cx=\"616.0\" cy=\"14\" r=\"4\"/><text "
                         "class=\"tip\" x=\"312.0\" y=\"9\" text-anchor=\"end\">p99 \u00b7 200ms"),
            std::string::npos);
  EXPECT_NE(content.find("p50 \u00b7 12ms"), std::string::npos);
  EXPECT_NE(content.find("p95 \u00b7 14ms"), std::string::npos);
  EXPECT_NE(content.find("<b>10\u2013100ms</b>"), std::string::npos);

  // The table order is Fastest, p50, p95, p99, Slowest, Average, and the average is a dash because
  // none is stated.
  std::string page = block({row});
  EXPECT_NE(page.find("<td class=\"latency\">10ms</td><td class=\"latency\">13ms</td>"
                      "<td class=\"latency\">14ms</td><td class=\"latency\">200ms</td>"
                      "<td class=\"latency\">100ms</td><td class=\"latency muted\">\u2013</td>"),
            std::string::npos);
}

TEST(LatencyBlock, LandmarksNoteAndDotsPrintWholeNumbersAsStated) {
  // 2^53 + 1 has no float of its own: it is placed as the nearest float but printed as stated
  // by the dot tip, the landmark and the note alike.
  struct Case {
    std::vector<std::uint64_t> latencies;
    std::vector<std::string> present;
  } cases[] = {
      {{9007199254740993u},
       {"text-anchor=\"end\">9007199254740993ms</text>",
        "text-anchor=\"end\"> \u00b7 9007199254740993ms</text>",
        "<b>9007199254740993ms</b>"}},
      {{9007199254740993u, 18446744073709551615u},
       {">9007199254740993ms</text>", "Fastest \u00b7 9007199254740993ms",
        ">18446744073709551615ms</text>", "Slowest \u00b7 18446744073709551615ms",
        "<b>9007199254740993\u201318446744073709551615ms</b>"}},
  };
  // In the second case the two ends differ, so they get separate Fastest and Slowest landmarks.
  // The 64-bit unsigned maximum is printed exactly in both tips and in the note.
  for (const auto& c : cases) {
    std::string content =
        row_content(block({{.label = "r", .ordinal = 1, .passing_latencies = c.latencies}}));
    for (const auto& piece : c.present) EXPECT_NE(content.find(piece), std::string::npos) << piece;
  }
}

// Each row kind gets its own cell. A row with nothing stated says there is nothing to plot. A row
// marked no_sample_judged states its sample count and average in a sentence. A row with only an
// average gets a strip with one average landmark and an "avg" note.
TEST(LatencyBlock, RowsWithoutPassingLatencies) {
  std::vector<std::uint64_t> latencies = {20, 50};
  html::LatencyRow plotted{.label = "p", .ordinal = 1, .passing_latencies = latencies};
  html::LatencyRow nothing{.label = "n", .ordinal = 2};
  html::LatencyRow unjudged{.label = "u", .ordinal = 3, .average_ms = 30, .samples_stated = 1,
                            .no_sample_judged = true};
  html::LatencyRow slow{.label = "s", .ordinal = 4, .average_ms = 90, .samples_stated = 7};
  html::LatencyRow quick{.label = "q", .ordinal = 5, .average_ms = 25};
  std::string page = block({plotted, nothing, unjudged, slow, quick});
  EXPECT_EQ(row_content(page, 1),
            "<span class=\"muted\">no passing sample \u2014 nothing to plot</span>");
  EXPECT_EQ(row_content(page, 2),
            "<span class=\"muted\">no sample was judged \u2014 across all 1 sample it stated an "
            "average of 30ms per sample</span>");
  EXPECT_EQ(row_content(page, 3),
            "<svg class=\"latency-strip-svg\" width=\"320\" height=\"24\" viewBox=\"0 0 320 24\" "
            "role=\"img\"><line class=\"strip-track\" x1=\"8\" y1=\"14\" x2=\"312\" y2=\"14\"/>"
            "<g class=\"pt\"><circle class=\"landmark strip-average\" cx=\"312.0\" cy=\"14\" "
            "r=\"4\"/><text class=\"tip\" x=\"312.0\" y=\"9\" text-anchor=\"end\">90ms average over "
            "every sample</text></g></svg><span class=\"strip-note\"><b>90ms</b> avg</span>");
  // The shared axis runs from 0 to 50 ms, taken from the plotted row. So 25 ms lands at the
  // midpoint 160.0, while the 90 ms average beyond the axis is drawn at 312.0.
  EXPECT_NE(row_content(page, 4).find("cx=\"160.0\""), std::string::npos);
  EXPECT_NE(page.find("0ms \u2013 50ms"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"latency\">90ms</td><td class=\"num\">7</td>"), std::string::npos);
}

// fixed_decimals rounds the exact binary value with ties to even. 0.25 is an exact tie and gives
// 0.2. The double nearest 0.35 lies just below it, so it gives 0.3, and -1.2345 likewise gives
// -1.234.
TEST(FixedDecimals, RoundsTheExactValueTiesToEven) {
  struct Case { double value; int decimals; const char* text; };
  const Case cases[] = {
      {0.25, 1, "0.2"}, {0.35, 1, "0.3"}, {2.5, 0, "2"}, {3.5, 0, "4"}, {-0.0, 1, "-0.0"},
      {1e21, 0, "1000000000000000000000"}, {0.0001, 3, "0.000"}, {-1.2345, 3, "-1.234"},
      {std::numeric_limits<double>::quiet_NaN(), 1, "NaN"}, {-std::numeric_limits<double>::infinity(), 0, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(html::fixed_decimals(c.value, c.decimals), c.text) << c.value;
  // A wide value is written whole.
  EXPECT_EQ(html::fixed_decimals(std::numeric_limits<double>::max(), 2).size(), 312u);

  // Whatever the path taken, the text is what exact rounding gives; values near ties and at
  // the edges of the fast path included.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> spread(-2e6, 2e6);
  for (int i = 0; i < 200000; ++i) {
    const int decimals = i % 5;
    double value = spread(random) / std::pow(10.0, i % 7);
    // Every third value is moved to about half a unit of the third decimal, close to a rounding
    // tie.
    if (i % 3 == 0) value = std::round(value * 1000) / 1000 + 0.0005 * (i % 2 ? 1 : -1);
    // Every eleventh value is one step past an exact .5 tie, upward or downward, which checks that
    // it is not treated as the tie itself.
    if (i % 11 == 0) value = std::nextafter(std::round(value) + 0.5, i % 2 ? 1e9 : -1e9);
    // fmt's fixed format is the reference for exact rounding, and the hexfloat output lets a
    // failing value be reproduced bit for bit.
    ASSERT_EQ(html::fixed_decimals(value, decimals), fmt::format("{:.{}f}", value, decimals))
        << std::hexfloat << value << " " << decimals;
  }
}

// Halves round away from zero. Values past the 64-bit range, including 2^63 written as
// 9223372036854775807.0, clamp to the limits, and NaN gives 0. The largest double below one half
// must still give 0.
TEST(LatencyFigures, RoundHalfAwayFromZeroSaturating) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    double in;
    std::int64_t out;
  } cases[] = {
      {12.5, 13},  {13.5, 14},  {-12.5, -13}, {0.49999999999999994, 0}, {2.4, 2},
      {1e300, max}, {-1e300, min}, {9223372036854775807.0, max},
      {std::numeric_limits<double>::infinity(), max}, {-std::numeric_limits<double>::infinity(), min},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(html::round_saturating(c.in), c.out) << c.in;

  // In the table, the unsigned maximum as slowest is clamped to the signed 64-bit maximum, NaN p50
  // shows 0ms and 1e300 is clamped. The legend axis still prints the full unsigned value.
  std::vector<std::uint64_t> latencies = {5, std::numeric_limits<std::uint64_t>::max()};
  std::string page = block({{.label = "r", .ordinal = 1, .passing_latencies = latencies,
                             .p50 = std::numeric_limits<double>::quiet_NaN(), .p95 = 1e300}});
  EXPECT_NE(page.find("<td class=\"latency\">5ms</td><td class=\"latency\">0ms</td>"
                      "<td class=\"latency\">9223372036854775807ms</td>"
                      "<td class=\"latency muted\">\u2013</td>"
                      "<td class=\"latency\">9223372036854775807ms</td>"),
            std::string::npos);
  EXPECT_NE(page.find("0ms \u2013 18446744073709551615ms"), std::string::npos);
}

// A missing value gives a muted dash. A scale of zero or below draws no bar. Otherwise the bar
// width is value/scale, capped at 100%: 50 of 200 gives 25%, and 1 of 8 is 12.5% but shows 12%.
// Every cell ends with a newline, and text already on the page is kept.
TEST(StatedLatencyCell, Cases) {
  struct Case {
    std::optional<double> value;
    double scale;
    const char* out;
  } cases[] = {
      {std::nullopt, 100, "<td class=\"latency muted\">-</td>\n"},
      {12.5, 0, "<td class=\"latency\">12ms</td>\n"},
      {50, -1, "<td class=\"latency\">50ms</td>\n"},
      {50, 200,
       "<td class=\"latency\"><span class=\"bar-track narrow\"><span class=\"bar-fill muted\" "
       "style=\"width:25%\"></span></span> 50ms</td>\n"},
      {300, 200,
       "<td class=\"latency\"><span class=\"bar-track narrow\"><span class=\"bar-fill muted\" "
       "style=\"width:100%\"></span></span> 300ms</td>\n"},
      {1, 8,
       "<td class=\"latency\"><span class=\"bar-track narrow\"><span class=\"bar-fill muted\" "
       "style=\"width:12%\"></span></span> 1ms</td>\n"},
  };
  for (const auto& c : cases) {
    std::string page = "x";
    html::append_stated_latency_cell(Into(page), c.value, c.scale);
    EXPECT_EQ(page, std::string("x") + c.out);
  }
}

TEST(FailureBreakdown, RowsAsStated) {
  using Entry = artefact::FailureDistributionEntry;
  std::vector<Entry> none;
  // The same page is reused, so the second empty check shows that a call with no runs appends
  // nothing.
  std::string page;
  html::append_failure_breakdown(Into(page), "Run", {{"a", none}, {"b", none}});
  EXPECT_EQ(page, "");
  html::append_failure_breakdown(Into(page), "Run", {});
  EXPECT_EQ(page, "");

  std::vector<Entry> entries = {
      {.condition = "timeout", .count = 4, .kind = "delivery", .input_index = 2,
       .input_excerpt = "say \"hi\"\n<now>"},
      {.condition = "<bad>", .count = 1, .kind = "Delivery", .input_index = 3},
      {.condition = "x\ny", .count = 0, .input_excerpt = "e"},
      {.condition = std::string(81, 'c'), .count = 7},
  };
  // Runs with no entries add no rows, and each entry row repeats the escaped run label. Only the
  // lower-case kind "delivery" adds the no-delivery badge. A condition containing a newline or
  // longer than 80 characters goes into pre. The input column shows "input N" when an index is
  // given and the escaped excerpt in curly quotes when one is given, or a muted dash when neither
  // is. A count of zero is still shown.
  html::append_failure_breakdown(Into(page), "Run", {{"empty", none}, {"r&1", entries}});
  EXPECT_EQ(page,
            "<h3>Failure breakdown</h3>\n<table class=\"failure-breakdown\">\n<thead>\n<tr><th>Run</th>"
            "<th>Condition</th><th>Failures</th><th>Input</th></tr>\n</thead>\n<tbody>\n"
            "<tr><td>r&amp;1</td><td><span class=\"badge delivery\">no delivery</span> timeout</td>"
            "<td class=\"num\">4</td><td>input 2 <span class=\"muted\">\u201csay &quot;hi&quot;\n"
            "&lt;now&gt;\u201d</span></td></tr>\n"
            "<tr><td>r&amp;1</td><td>&lt;bad&gt;</td><td class=\"num\">1</td><td>input 3</td></tr>\n"
            "<tr><td>r&amp;1</td><td><pre>x\ny</pre></td><td class=\"num\">0</td><td><span "
            "class=\"muted\">\u201ce\u201d</span></td></tr>\n"
            "<tr><td>r&amp;1</td><td><pre>" + std::string(81, 'c') +
                "</pre></td><td class=\"num\">7</td><td><span class=\"muted\">-</span></td></tr>\n"
                "</tbody>\n</table>\n");
}

}  // namespace
