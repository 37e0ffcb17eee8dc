/*
 * Renders one optimisation run's per-iteration score, or its pass rate when scores are hidden, as
 * an inline 320×64 SVG chart, and turns stated YAML values into nested HTML. append_trajectory
 * finds the range of the non-NaN values and maps each iteration to a point. It draws a connecting
 * line when there are at least two points, then one dot with tip text per iteration.
 * append_stated_value recurses through sequences and mappings and renders the leaves through
 * scalar_display.
 */
#include "optimize/trajectory.h"

#include <cmath>
#include <optional>
#include <variant>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "html/format.h"
#include "html/latency.h"
#include "optimize/page.h"

namespace optimize {

namespace {

std::string one_decimal(double value) { return html::fixed_decimals(value, 1); }

struct Tip {
  double x = 0;
  std::string_view anchor;
};

// Keeps the tip text inside the chart near its left and right edges.
Tip tip_for(double x) {
  // Near the left edge a tip anchors at its start and goes no further left than 8; near the right
  // edge it anchors at its end and goes no further right than 312.
  if (x < 60) return {std::fmax(x, 8.0), "start"};
  if (x > 260) return {std::fmin(x, 312.0), "end"};
  return {x, "middle"};
}

}  // namespace

void append_trajectory(html::Page& page, const OptimizeRun& run, bool hide_scores) {
  page.format(FMT_COMPILE("<h3>{}</h3>\n<div class=\"trajectory\">\n"),
                      hide_scores ? "Pass-rate trajectory" : "Score trajectory");
  const auto plotted = [&](const IterationRow& row) { return hide_scores ? row.pass_rate : row.score; };
  const std::size_t n = run.iterations.size();

  std::optional<double> lo;
  std::optional<double> hi;
  for (const IterationRow& row : run.iterations) {
    const double v = plotted(row);
    if (std::isnan(v)) continue;
    if (!lo || v < *lo) lo = v;
    if (!hi || v > *hi) hi = v;
  }
  // hi is set whenever lo is, since both take the first non-NaN value.
  const double span = lo ? *hi - *lo : 0.0;
  // Also false for a NaN span (two infinities of the same sign).
  const bool spread = span > 0;

  std::vector<std::pair<double, double>> points;
  points.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // x spreads evenly from 16 to 304: with 5 iterations, i=2 gives 0.5*288+16 = 160. A single
    // iteration sits at 160, which avoids dividing by n-1 = 0.
    const double x = n == 1 ? 160.0
                            : std::fma(static_cast<double>(i) / static_cast<double>(n - 1), 288.0, 16.0);
    // lo maps to y 52 and hi to 12: lo 0.2, hi 0.6 and value 0.5 give 0.75*-40+52 = 22. With no
    // spread every point sits at 32.
    const double y = spread ? std::fma((plotted(run.iterations[i]) - *lo) / span, -40.0, 52.0) : 32.0;
    points.emplace_back(x, y);
  }

  page += "<svg class=\"trajectory-svg\" width=\"320\" height=\"64\" viewBox=\"0 0 320 64\" role=\"img\">";
  if (n > 1) {
    page += "<polyline class=\"trajectory-line\" points=\"";
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) page += ' ';
      page += one_decimal(points[i].first);
      page += ',';
      page += one_decimal(points[i].second);
    }
    page += "\"/>";
  }
  for (std::size_t i = 0; i < n; ++i) {
    const IterationRow& row = run.iterations[i];
    const auto [x, y] = points[i];
    const bool best = row.number == run.best_iteration;
    const Tip tip = tip_for(x);
    // The tip sits 7 above its dot but no higher than 8, so a dot at y 12 puts its tip at 8.
    page.format(FMT_COMPILE(
        "<g class=\"pt\"><circle class=\"{}\" cx=\"{}\" cy=\"{}\" r=\"{}\"/><text class=\"tip\" x=\"{}\" "
        "y=\"{}\" text-anchor=\"{}\">#{} \u00b7 {}</text></g>"),
        best ? "trajectory-best" : "trajectory-dot", one_decimal(x), one_decimal(y), best ? "4.5" : "3",
        one_decimal(tip.x), one_decimal(std::fmax(y - 7.0, 8.0)), tip.anchor, row.number,
        score_display(plotted(row)));
  }
  page += "</svg>\n";
  page.format(FMT_COMPILE(
      "<p class=\"trajectory-note\">{} per iteration, left\u2192right = iteration order \u00b7 "
      "<span class=\"mark-best\">\u25cf stated best</span></p>\n</div>\n"),
      hide_scores ? "pass rate" : "score");
}

void append_stated_value(html::Page& page, const yaml::YamlValue& node) {
  if (const auto* sequence = std::get_if<yaml::Sequence>(&node.value)) {
    page += "<ol>";
    for (const yaml::YamlValue& element : *sequence) {
      page += "<li>";
      append_stated_value(page, element);
      page += "</li>";
    }
    page += "</ol>";
    return;
  }
  if (const auto* mapping = std::get_if<yaml::Mapping>(&node.value)) {
    page += "<dl>";
    for (const auto& [key, value] : *mapping) {
      page += "<dt>";
      html::append_escaped(page, scalar_display(key));
      page += "</dt><dd>";
      append_stated_value(page, value);
      page += "</dd>";
    }
    page += "</dl>";
    return;
  }
  page += html::long_value_html(scalar_display(node));
}

std::string scalar_display(const yaml::YamlValue& node) {
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t> ||
                             std::is_same_v<T, double>) {
          // All three numeric kinds take their text from number_text on the whole node rather than
          // from v.
          return yaml::YamlValue::number_text(node);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else {
          return "-";
        }
      },
      node.value);
}

}  // namespace optimize
