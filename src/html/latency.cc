/*
 * Renders the latency parts of a report: one SVG strip chart per row of passing-sample latencies,
 * a collapsible table of the same figures, a leaderboard latency cell with a proportional bar, and
 * a failure breakdown table. append_latency_block first finds one shared axis from every row's
 * slowest passing latency, then hands each row to append_strip, append_average_only or a plain
 * note, so every strip uses the same scale. Numbers reach the markup through fixed_decimals and
 * round_saturating, which turn floats into fixed text for chart positions and whole figures for
 * tables. Each function only appends to the Page in order and keeps no state between calls.
 */
#include "html/latency.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "html/format.h"

namespace html {

// NaN maps to 0, and infinities or anything at or past plus or minus 2^63 saturate. For example,
// 1e19 gives the int64 maximum and -2.5 rounds to -3.
std::int64_t round_saturating(double value) {
  if (std::isnan(value)) return 0;
  double rounded = std::round(value);  // half away from zero
  // 2^63 is the first double past the largest signed 64-bit value.
  if (rounded >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // -2^63 itself is representable, so this branch returns what the cast would, and only values
  // below it are actually clamped.
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

// Takes a fast integer path for zero to three decimals and magnitudes under a million. It falls
// back to to_chars for anything else and for values whose scaled form sits next to a tie.
std::string fixed_decimals(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Chart positions and rates: the scaled value is within a few units in the last place of the
  // exact one, so away from a tie its nearest whole number is the exact value's.
  static constexpr double kScale[] = {1, 10, 100, 1000};
  // Under 1e6 with at most three decimals, the scaled value stays below 1e9, far inside int64 and
  // precise enough for the tie test below.
  if (decimals >= 0 && decimals <= 3 && std::fabs(value) < 1e6) {
    const double scaled = value * kScale[decimals];
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    // A fraction within 1e-6 of one half skips the fast path, because only to_chars can tell which
    // side of the tie the exact binary value lies on. For example, 12.345 scaled by 100 lands in
    // that band and goes to to_chars.
    if (std::fabs(fraction - 0.5) > 1e-6) {
      // Worked: 12.344 with 2 decimals scales to about 1234.4, giving floor 1234 and fraction 0.4,
      // so digits is 1234. For -1.24 with 1 decimal, the floor of -12.4 is -13 and the fraction is
      // 0.6, so digits is -12.
      const auto digits = static_cast<std::int64_t>(whole) + (fraction > 0.5 ? 1 : 0);
      const std::uint64_t magnitude = static_cast<std::uint64_t>(digits < 0 ? -digits : digits);
      const auto unit = static_cast<std::uint64_t>(kScale[decimals]);
      char text[32];
      char* end = text;
      // The sign is taken from the input, not from digits, so a negative value that rounds to zero
      // prints as "-0.0", which matches the to_chars path.
      if (std::signbit(value)) *end++ = '-';
      // Writes the integer part: magnitude 1234 over unit 100 gives "12".
      end = std::to_chars(end, text + sizeof text, magnitude / unit).ptr;
      if (decimals > 0) {
        *end++ = '.';
        std::uint64_t rest = magnitude % unit;
        // Fraction digits are filled right to left so leading zeros survive: a rest of 5 with 2
        // decimals writes "05", so 1205 becomes "12.05".
        for (int i = decimals - 1; i >= 0; --i, rest /= 10) end[i] = static_cast<char>('0' + rest % 10);
        end += decimals;
      }
      return std::string(text, end);
    }
  }
  // to_chars rounds the exact binary value, so only exact ties are broken, and to even. The
  // buffer holds the widest double with its decimals.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                 decimals);
  // If to_chars reports an error, fmt's fixed formatting with the same precision supplies the text
  // instead.
  if (ec != std::errc{}) return fmt::format("{:.{}f}", value, decimals);
  return std::string(buffer, end);
}

// Clamps before formatting: -3 and NaN give "0", 250 gives "100", and 37.46 with 1 decimal gives
// "37.5".
std::string bar_percent(double percent, int decimals) {
  if (!(percent > 0)) percent = 0;  // NaN and -0 too
  if (percent > 100) percent = 100;
  return fixed_decimals(percent, decimals);
}

namespace {

// The track runs from x=8 to x=312 of the 320-wide SVG, matching the strip-track line drawn by
// svg_open.
constexpr double track_start = 8;
constexpr double track_width = 304;

// Every SVG coordinate is written with one decimal, so 84.25 becomes "84.2" or "84.3" under the
// rules of fixed_decimals.
std::string position(double x) { return fixed_decimals(x, 1); }

struct Tip {
  double x;
  const char* anchor;
};

// Keeps a label's text inside the chart near either end of the track.
Tip tip_at(double x) {
  // Left of 60 the tip is start-anchored and held at 8 or more; right of 260 it is end-anchored
  // and held at 312 or less. Either way the text runs away from the nearer edge.
  if (x < 60) return {std::fmax(x, 8), "start"};
  if (x > 260) return {std::fmin(x, 312), "end"};
  return {x, "middle"};
}

// Clamps at the int64 maximum so the later cast to a signed figure never turns negative.
std::uint64_t saturating_signed(std::uint64_t value) {
  return std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max());
}

// Draws one emphasised marker, a radius-4 circle styled by klass, inside a group whose hover tip
// shows the label and value followed by "ms".
void append_landmark(html::Page& page, const char* klass, double x, std::string_view label,
                     std::string_view value) {
  Tip tip = tip_at(x);
  page.format(FMT_COMPILE(
      "<g class=\"pt\"><circle class=\"landmark {}\" cx=\"{}\" cy=\"14\" r=\"4\"/><text class=\"tip\" "
      "x=\"{}\" y=\"9\" text-anchor=\"{}\">{} \u00b7 {}ms</text></g>"),
      klass, position(x), position(tip.x), tip.anchor, label, value);
}

constexpr std::string_view svg_open =
    "<svg class=\"latency-strip-svg\" width=\"320\" height=\"24\" viewBox=\"0 0 320 24\" "
    "role=\"img\"><line class=\"strip-track\" x1=\"8\" y1=\"14\" x2=\"312\" y2=\"14\"/>";

void append_strip(html::Page& page, const LatencyRow& row, double axis) {
  // Maps milliseconds onto the track as 8 + v/axis*304. With axis 400, v=100 lands at 84 and v=400
  // at 312.
  auto x_of = [axis](double v) { return std::fma(v / axis, track_width, track_start); };
  const auto& latencies = row.passing_latencies;
  // Requires a non-empty span. front and back are read unchecked, and the caller only comes here
  // when the row has passing latencies.
  const std::uint64_t fastest = latencies.front();
  const std::uint64_t slowest = latencies.back();
  const std::size_t n = latencies.size();

  page += svg_open;
  page.format(FMT_COMPILE(
      "<line class=\"strip-range\" x1=\"{}\" y1=\"14\" x2=\"{}\" y2=\"14\"/>"),
      position(x_of(static_cast<double>(fastest))), position(x_of(static_cast<double>(slowest))));

  // Enough dots to show the shape without thousands of elements per row.
  const std::size_t step = std::max<std::size_t>(n / 150, 1);
  // Worked: n=1000 gives step 6, so dots are drawn for indices 0, 6, ..., 996, which is 167 dots.
  // Below 300 samples every sample gets a dot. The last index can be skipped, but the slowest
  // landmark still marks it.
  for (std::size_t i = 0; i < n; i += step) {
    double x = x_of(static_cast<double>(latencies[i]));
    Tip tip = tip_at(x);
    page.format(FMT_COMPILE(
        "<g class=\"pt\"><circle class=\"strip-dot\" cx=\"{}\" cy=\"14\" r=\"2\"/><text "
        "class=\"tip\" x=\"{}\" y=\"9\" text-anchor=\"{}\">{}ms</text></g>"),
        position(x), position(tip.x), tip.anchor, latencies[i]);
  }

  // The fastest and slowest are placed as floats but, like the dots and the figures table,
  // printed as the whole numbers they are: above 2^53 a float would print another number.
  const double fastest_ms = static_cast<double>(fastest);
  const double slowest_ms = static_cast<double>(slowest);
  const std::string fastest_text = fmt::format(FMT_COMPILE("{}"), fastest);
  const std::string slowest_text = fmt::format(FMT_COMPILE("{}"), slowest);
  // A single sample has no range, so one strip-only marker replaces the fastest and slowest pair.
  if (n == 1) {
    append_landmark(page, "strip-only", x_of(fastest_ms), "", fastest_text);
  } else {
    append_landmark(page, "strip-fastest", x_of(fastest_ms), "Fastest", fastest_text);
    append_landmark(page, "strip-slowest", x_of(slowest_ms), "Slowest", slowest_text);
  }
  // Percentiles are drawn where they are, even past the track's end.
  if (row.p99) append_landmark(page, "strip-p99", x_of(*row.p99), "p99", fixed_decimals(*row.p99, 0));
  if (row.p95) append_landmark(page, "strip-p95", x_of(*row.p95), "p95", fixed_decimals(*row.p95, 0));
  if (row.p50) append_landmark(page, "strip-p50", x_of(*row.p50), "p50", fixed_decimals(*row.p50, 0));
  page += "</svg>";

  // Repeats the whole-number value or range, such as "12–480ms", as text beside the chart.
  if (n == 1)
    page.format(FMT_COMPILE("<span class=\"strip-note\"><b>{}ms</b></span>"), fastest_text);
  else
    page.format(FMT_COMPILE("<span class=\"strip-note\"><b>{}\u2013{}ms</b></span>"), fastest_text,
                slowest_text);
}

// Requires average_ms to be set; append_latency_block checks this before calling.
void append_average_only(html::Page& page, const LatencyRow& row, double axis) {
  const std::uint64_t average = *row.average_ms;
  // When no sample was judged, nothing is plotted and the row states only the sample count and the
  // average.
  if (row.no_sample_judged) {
    page.format(FMT_COMPILE(
        "<span class=\"muted\">no sample was judged \u2014 across all {} it stated an average of "
        "{}ms per sample</span>"),
        count_noun(row.samples_stated, "sample"), average);
    return;
  }
  // An average beyond the axis sits at the track's end.
  double x = std::fma(std::fmin(static_cast<double>(average) / axis, 1.0), track_width, track_start);
  Tip tip = tip_at(x);
  page += svg_open;
  page.format(FMT_COMPILE(
      "<g class=\"pt\"><circle class=\"landmark strip-average\" cx=\"{}\" cy=\"14\" r=\"4\"/><text "
      "class=\"tip\" x=\"{}\" y=\"9\" text-anchor=\"{}\">{}ms average over every sample</text></g>"
      "</svg><span class=\"strip-note\"><b>{}ms</b> avg</span>"),
      position(x), position(tip.x), tip.anchor, average, average);
}

// A missing figure becomes a muted en dash rather than a number.
void append_figure(html::Page& page, std::optional<std::int64_t> value) {
  if (value)
    page.format(FMT_COMPILE("<td class=\"latency\">{}ms</td>"), *value);
  else
    page += "<td class=\"latency muted\">\u2013</td>";
}

// Stated percentiles round half away from zero, so 12.5 prints as 13.
std::optional<std::int64_t> figure_of(std::optional<double> value) {
  if (!value) return std::nullopt;
  return round_saturating(*value);
}

// Whole-number figures pass through unchanged up to the int64 maximum and are clamped above it.
std::optional<std::int64_t> figure_of(std::optional<std::uint64_t> value) {
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(saturating_signed(*value));
}

}  // namespace

void append_latency_block(html::Page& page, const std::vector<LatencyRow>& rows,
                          std::string_view first_header) {
  // Because each span is ascending, back() is its slowest value, so axis_max is the slowest
  // passing latency across all rows.
  bool any_passing = false;
  std::uint64_t axis_max = 0;
  for (const LatencyRow& row : rows) {
    if (row.passing_latencies.empty()) continue;
    any_passing = true;
    axis_max = std::max(axis_max, row.passing_latencies.back());
  }
  if (!any_passing) return;
  // Held at 1 or more, so x_of never divides by zero when every latency is 0. The legend below
  // still prints axis_max itself.
  const double axis = std::fmax(static_cast<double>(axis_max), 1.0);

  page.format(FMT_COMPILE(
      "<h3>Latency distribution</h3>\n<div class=\"pc-grid latency\">\n<div "
      "class=\"pc-head\"><span class=\"pc-label\">{}</span><span class=\"lat-cell\">Passing-sample "
      "latency</span></div>\n"),
      first_header);
  for (const LatencyRow& row : rows) {
    page.format(FMT_COMPILE(
        "<div class=\"lat-row\"><span class=\"pc-label\"><span class=\"cfg-badge\">{}</span>"),
        row.ordinal);
    append_escaped(page, row.label);
    page += "</span><span class=\"lat-cell\">";
    // Each row takes one of three forms: a strip when it has passing latencies, a note when it has
    // neither latencies nor an average, and an average-only marker otherwise.
    if (!row.passing_latencies.empty())
      append_strip(page, row, axis);
    else if (!row.average_ms)
      page += "<span class=\"muted\">no passing sample \u2014 nothing to plot</span>";
    else
      append_average_only(page, row, axis);
    page += "</span></div>\n";
  }
  page += "</div>\n";
  // The legend's upper bound is the shared axis, so every strip reads against the same millisecond
  // range.
  page.format(FMT_COMPILE(
      "<p class=\"legend strip-axis\">0ms \u2013 {}ms \u00b7 <span class=\"mark-fastest\">\u25cf "
      "Fastest</span> <span class=\"mark-p50\">\u25cf p50</span> <span class=\"mark-p95\">\u25cf "
      "p95</span> <span class=\"mark-p99\">\u25cf p99</span> <span class=\"mark-slowest\">\u25cf "
      "Slowest</span> \u00b7 <span class=\"mark-average\">\u25cb average over every "
      "sample</span></p>\n<p class=\"legend strip-axis\">Percentiles come from passing samples "
      "only, so a run that never passed publishes none and states its average alone. An unstated "
      "percentile reads as a dash \u2014 never a locally computed replacement. Grey dots are an "
      "evenly-thinned subset, for shape.</p>\n"),
      axis_max);

  page.format(FMT_COMPILE(
      "<details class=\"latency-figures\"><summary>Stated percentiles, in "
      "figures</summary>\n<table class=\"leaderboard\">\n<thead>\n<tr><th>{}</th><th>Fastest</th>"
      "<th>p50</th><th>p95</th><th>p99</th><th>Slowest</th><th>Average</th><th>Samples</th></tr>\n"
      "</thead>\n<tbody>\n"),
      first_header);
  // The figures table lists every row, including those without passing samples, whose fastest and
  // slowest cells show dashes.
  for (const LatencyRow& row : rows) {
    page.format(FMT_COMPILE("<tr><td><span class=\"cfg-badge\">{}</span>"), row.ordinal);
    append_escaped(page, row.label);
    page += "</td>";
    std::optional<std::uint64_t> fastest, slowest;
    if (!row.passing_latencies.empty()) {
      fastest = row.passing_latencies.front();
      slowest = row.passing_latencies.back();
    }
    append_figure(page, figure_of(fastest));
    append_figure(page, figure_of(row.p50));
    append_figure(page, figure_of(row.p95));
    append_figure(page, figure_of(row.p99));
    append_figure(page, figure_of(slowest));
    append_figure(page, figure_of(row.average_ms));
    page.format(FMT_COMPILE("<td class=\"num\">{}</td></tr>\n"), row.samples_stated);
  }
  page += "</tbody>\n</table>\n</details>\n";
}

// A missing value becomes a muted hyphen cell.
void append_stated_latency_cell(html::Page& page, std::optional<double> value, double scale) {
  if (!value) {
    page += "<td class=\"latency muted\">-</td>\n";
    return;
  }
  // With a positive scale, the bar width is value/scale as a percentage: 150 against 200 gives
  // "75", and any value above the scale fills to "100". A zero, negative or NaN scale drops the
  // bar and keeps only the figure.
  if (scale > 0) {
    page.format(FMT_COMPILE(
        "<td class=\"latency\"><span class=\"bar-track narrow\"><span class=\"bar-fill muted\" "
        "style=\"width:{}%\"></span></span> {}ms</td>\n"),
        bar_percent(*value / scale * 100, 0), fixed_decimals(*value, 0));
  } else {
    page.format(FMT_COMPILE("<td class=\"latency\">{}ms</td>\n"), fixed_decimals(*value, 0));
  }
}

void append_failure_breakdown(html::Page& page, std::string_view first_header,
                              const std::vector<FailureGroup>& groups) {
  // The section is skipped entirely when no group has entries. Otherwise empty groups simply add
  // no rows.
  bool any = std::any_of(groups.begin(), groups.end(),
                         [](const FailureGroup& group) { return !group.entries.empty(); });
  if (!any) return;
  page.format(FMT_COMPILE(
      "<h3>Failure breakdown</h3>\n<table class=\"failure-breakdown\">\n<thead>\n<tr><th>{}</th>"
      "<th>Condition</th><th>Failures</th><th>Input</th></tr>\n</thead>\n<tbody>\n"),
      first_header);
  for (const FailureGroup& group : groups) {
    for (const artefact::FailureDistributionEntry& entry : group.entries) {
      page += "<tr><td>";
      // The group label is repeated on each of its entries' rows, so every row names its unit.
      append_escaped(page, group.label);
      page += "</td><td>";
      // Only the kind "delivery" gets a badge before the condition; any other kind, or none, shows
      // the condition alone.
      if (entry.kind && *entry.kind == "delivery")
        page += "<span class=\"badge delivery\">no delivery</span> ";
      page += long_value_html(entry.condition);
      page.format(FMT_COMPILE("</td><td class=\"num\">{}</td><td>"), entry.count);
      // The input cell has four cases: index with a quoted excerpt, index alone, quoted excerpt
      // alone, or a muted hyphen when neither is stated.
      if (entry.input_index && entry.input_excerpt) {
        page.format(FMT_COMPILE("input {} <span class=\"muted\">\u201c"), *entry.input_index);
        append_escaped(page, *entry.input_excerpt);
        page += "\u201d</span>";
      } else if (entry.input_index) {
        page.format(FMT_COMPILE("input {}"), *entry.input_index);
      } else if (entry.input_excerpt) {
        page += "<span class=\"muted\">\u201c";
        append_escaped(page, *entry.input_excerpt);
        page += "\u201d</span>";
      } else {
        page += "<span class=\"muted\">-</span>";
      }
      page += "</td></tr>\n";
    }
  }
  page += "</tbody>\n</table>\n";
}

}  // namespace html
