/*
 * Writes the explore report as HTML into an html::Page. append_report is the entry point. It
 * builds every service's Leaderboard before writing any section, because the cross-service
 * overview table and the near-tie legend come first and need the ranks. append_service then
 * derives the base and the badge order, and builds one postcondition column, failure group and
 * latency row per Variant in badge order. It writes the leaderboard, the postcondition blocks, the
 * failure breakdown and the latency block in that order. Badges are looked up by a Variant's
 * offset in its service's vector, so each Leaderboard must point into that same vector.
 */
#include "explore/page.h"

#include <algorithm>
#include <cmath>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "html/diff.h"
#include "html/format.h"
#include "html/latency.h"
#include "html/page.h"
#include "postconditions/kit.h"
#include "postconditions/panels.h"

namespace explore {

namespace {

// Report-specific CSS, passed to append_page_start and also returned by extra_style.
constexpr std::string_view kStyle =
    ".config-name { font-weight: 600; }"
    "tr.declined { opacity: 0.82; }"
    "tr.declined-divider td { background: var(--bg-light); color: var(--text-muted);"
    "font-size: 0.8rem; }"
    ".declined-reason { color: var(--text-muted); font-size: 0.78rem; font-weight: 400; }"
    ".never-evaluated { display: block; color: #c77c00; font-size: 0.72rem; white-space: nowrap; }"
    ".declined-timing { color: #c77c00; font-size: 0.78rem; font-weight: 400; }"
    "table.config-key td.num { text-align: center; }"
    "table.config-key .config-name { font-weight: 600; overflow-wrap: anywhere; }"
    "table.config-key td.differs { max-width: 30rem; }"
    ".evidence { color: #c77c00; font-size: 0.75rem; }"
    ".nothing-measured { background: #fff8e1; border: 1px solid #f0c14b; border-radius: 4px;"
    "padding: 0.5rem 0.75rem; margin: 0.5rem 0 0.75rem; font-size: 0.875rem; }"
    ".overrides { max-width: 26rem; }"
    ".override-count { color: var(--text-muted); font-size: 0.75rem; white-space: nowrap; }"
    ".chip { display: inline-block; padding: 0 0.4rem; border-radius: 3px; font-size: 0.75rem;"
    "background: #e6f4fa; border: 1px solid #a5d8ec; color: #00618a;"
    "margin: 0.05rem 0.2rem 0.05rem 0; white-space: nowrap; }"
    ".chip .chip-key { color: var(--text-muted); margin-right: 0.25rem; }"
    ".chip.long { cursor: pointer; }"
    ".chip .caret { font-size: 0.7em; }"
    "details.chip-details { display: inline-block; vertical-align: top; }"
    "details.chip-details > summary { list-style: none; cursor: pointer; }"
    "details.chip-details > summary::-webkit-details-marker { display: none; }";

constexpr std::string_view kLeaderboardHead =
    "<table class=\"leaderboard\">\n<thead>\n<tr><th>#</th><th>Configuration</th>"
    "<th>How it differs from the base</th><th>Pass rate</th><th>p50</th><th>Avg cost</th>"
    "<th>Samples</th><th>Termination</th></tr>\n</thead>\n<tbody>\n";

// Holds one {} placeholder, which is filled with the colspan when the divider is written; the
// leaderboard has eight columns.
constexpr std::string_view kDeclinedDivider =
    "<tr class=\"declined-divider\"><td colspan=\"{}\"><b>Not ranked</b> \u2014 a configuration is "
    "ranked only when it ran at least three samples and at least half of those planned for it. "
    "Below that the evidence is too thin, or too unequal, for the comparison to be fair; the "
    "observations are still shown, and the pass rate still counts every sample that ran."
    "</td></tr>\n";

// Written once per page, above every section, when any ranked Variant of any service is a near
// tie.
constexpr std::string_view kNearTieLegend =
    "<p class=\"legend\">\u2248 too close to call \u2014 equally reliable, medians within 5%. A "
    "presentational margin on the ordering, not a significance test: this report makes no claim "
    "that one configuration statistically beats another.</p>\n";

constexpr std::string_view kNoServices =
    "<p class=\"empty\">No explorations found. Run an explore experiment to produce configuration "
    "data, then regenerate this report.</p>\n";

// Samples counted by failure entries of kind "delivery": samples that never got a response.
std::uint64_t delivery_failures(const Variant& v) {
  std::uint64_t sum = 0;
  // Entries with no kind, or with any kind other than exactly "delivery", add nothing.
  for (const artefact::FailureDistributionEntry& entry : v.failure_distribution)
    if (entry.kind && *entry.kind == "delivery") sum += entry.count;
  return sum;
}

void append_nothing_judged(html::Page& page, const std::vector<Variant>& variants) {
  // The banner appears only when the list is non-empty and every Variant has nothing_evaluated
  // set; a single judged Variant suppresses it.
  if (variants.empty()) return;
  for (const Variant& v : variants)
    if (!v.nothing_evaluated) return;
  std::uint64_t delivered_none = 0;
  std::uint64_t failures = 0;
  for (const Variant& v : variants) {
    delivered_none += delivery_failures(v);
    failures += v.failures;
  }
  const std::string configurations = html::count_noun(variants.size(), "configuration");
  // Example: 12 delivery failures out of 12 failures gives the "Nothing was delivered" wording. 12
  // out of 15, or no delivery failures at all, falls back to "Nothing was measured".
  if (delivered_none != 0 && delivered_none == failures) {
    page.format(FMT_COMPILE(
        "<p class=\"nothing-measured\"><b>Nothing was delivered.</b> Across these {}, not one of "
        "the {} received a response to judge. The rates below are a record of that, and say "
        "nothing about the service. Read the failure breakdown for what went wrong.</p>\n"),
        configurations, html::count_noun(delivered_none, "sample"));
  } else {
    page.format(FMT_COMPILE(
        "<p class=\"nothing-measured\"><b>Nothing was measured.</b> Every one of these {} ran its "
        "samples and judged none of them: no reply reached a postcondition, so the rates below "
        "describe delivery, not quality. Read the failure breakdown before anything else on this "
        "page.</p>\n"),
        configurations);
  }
}

void append_base_line(html::Page& page, const BaseRef& base) {
  std::string stated_by;
  // The source configuration is named only when the base has a label. Its display name is escaped
  // because it comes from the artefact.
  if (base.label)
    stated_by = fmt::format(FMT_COMPILE(" &middot; as stated by the \u201c{}\u201d configuration"),
                            html::escape(base.display_name));
  const std::string summary = fmt::format(FMT_COMPILE(
      "<span class=\"config-name\">{}</span> configuration <span class=\"muted\">&middot; {}{}</span>"),
      "base", html::count_noun(base.factors.size(), "factor"), stated_by);
  html::append_base_config(page, summary, base.factors);
}

}  // namespace

std::string_view extra_style() { return kStyle; }

void append_differs_cell(html::Page& page, const Variant& variant, const BaseRef& base,
                         html::DiffMemo* diffs) {
  // The base row, and any other row sharing its label, gets a muted note instead of override
  // chips.
  if (base.label && variant.label == *base.label) {
    page += "<span class=\"muted\">the configuration every other is described against</span>";
    return;
  }
  // The chips follow the order that overrides produces: changed names in byte order, then the
  // names the Variant leaves unset.
  html::append_change_chips(page, overrides(variant, base), base.factors, diffs);
}

std::vector<std::string> missing_evidence_inputs(std::span<const postconditions::Column> columns,
                                                 std::span<const std::string> keys) {
  std::vector<std::string> links;
  links.reserve(keys.size());
  // Each unjudged input key becomes a link built from the comparison's columns.
  for (const std::string& key : keys) links.push_back(postconditions::input_link(columns, key));
  return links;
}

std::vector<std::string> missing_evidence_inputs(const postconditions::StatedExcerpts& excerpts,
                                                 std::span<const std::string> keys) {
  std::vector<std::string> links;
  links.reserve(keys.size());
  for (const std::string& key : keys) {
    std::string link = postconditions::input_name(key);
    // An input with stated text gets the excerpt of that text appended, escaped, after its name;
    // keys without stated text show the name alone.
    if (auto text = excerpts.find(key)) {
      link += " <span class=\"muted\">";
      html::append_escaped(link, postconditions::excerpt(*text));
      link += "</span>";
    }
    links.push_back(std::move(link));
  }
  return links;
}

std::string timing_note(const Variant& v) {
  if (!v.average_ms) return {};
  // Halves round up; widened so that the largest stated average cannot wrap.
  const unsigned __int128 t = static_cast<unsigned __int128>(*v.average_ms) + 50;
  const auto seconds = static_cast<std::uint64_t>(t / 1000);
  const auto tenth = static_cast<std::uint64_t>((t % 1000) / 100);
  return fmt::format(FMT_COMPILE(
      "<div class=\"declined-timing\">each of its {} ran {}.{} s on average before failing</div>"),
      html::count_noun(v.samples_executed, "sample"), seconds, tenth);
}

std::string evidence_note(const Variant& v, const postconditions::Comparison& comparison,
                          const RowDescription& row) {
  const std::uint64_t badge = row.badge;
  const std::uint64_t never_answered = delivery_failures(v);
  std::vector<std::string> unjudged;
  // Badges are 1-based positions in badge order, and the columns are built in that same order, so
  // badge b maps to column b - 1. Badge 0, and badges past the column count, skip the lookup.
  if (badge >= 1 && badge - 1 < comparison.column_count)
    unjudged = postconditions::unjudged_inputs(comparison, badge - 1);

  std::string first;
  // Delivery failures take precedence for the first part of the note. Without them, the note
  // exists only when some input went unjudged.
  if (never_answered != 0)
    first = html::count_noun(never_answered, "sample") + " never answered";
  else if (!unjudged.empty())
    first = "no result";
  else
    return {};

  if (unjudged.empty()) return fmt::format(FMT_COMPILE("<div class=\"evidence\">{}</div>"), first);
  std::string second;
  // Up to three unjudged inputs are listed by name, joined by commas; more than three collapse to
  // a count such as "5 inputs".
  if (unjudged.size() <= 3) {
    // Stated excerpts, when the row carries them, are preferred over links into the columns.
    const std::vector<std::string> links = row.excerpts
                                               ? missing_evidence_inputs(*row.excerpts, unjudged)
                                               : missing_evidence_inputs(row.columns, unjudged);
    for (const std::string& link : links) {
      if (!second.empty()) second += ", ";
      second += link;
    }
  } else {
    second = fmt::format(FMT_COMPILE("{} inputs"), unjudged.size());
  }
  return fmt::format(FMT_COMPILE("<div class=\"evidence\">{} \u2014 {}</div>"), first, second);
}

std::string samples_text(const Variant& v) {
  // Shown as "4 of 10" when a plan was stated, otherwise as "4".
  std::string text = v.samples_planned
                         ? fmt::format(FMT_COMPILE("{} of {}"), v.samples_executed, *v.samples_planned)
                         : fmt::format(FMT_COMPILE("{}"), v.samples_executed);
  if (v.nothing_evaluated) text += "<span class=\"never-evaluated\">none evaluated</span>";
  return text;
}

double latency_scale(const std::vector<Variant>& variants) {
  // This is the largest stated p50, p95 or p99 across the service's Variants. NaN values are
  // ignored, and the result is 0 when nothing is stated. Every latency cell in the leaderboard is
  // drawn against this one scale.
  double scale = 0.0;
  auto take = [&](const std::optional<double>& value) {
    if (value && !std::isnan(*value)) scale = std::max(scale, *value);
  };
  for (const Variant& v : variants) {
    take(v.p50);
    take(v.p95);
    take(v.p99);
  }
  return scale;
}

void append_leaderboard_row(html::Page& page, const Variant& v, const RowDescription& row,
                            const postconditions::Comparison& comparison) {
  std::string title;
  // A title tooltip carries the display name only when it differs from the label shown, as when a
  // configuration_name was stated.
  if (v.display_name != v.label) title = fmt::format(FMT_COMPILE(" title=\"{}\""), html::escape(v.display_name));
  std::string reason;
  // Declined rows carry their reason and, when an average time was stated, the timing note.
  if (row.decline_reason)
    reason = fmt::format(FMT_COMPILE("<div class=\"declined-reason\">{}{}</div>"),
                         html::escape(*row.decline_reason), timing_note(v));
  page.format(FMT_COMPILE(
      "<tr{}>\n<td class=\"rank\">{}</td>\n<td><span class=\"config-name\"{}><span "
      "class=\"cfg-badge\">{}</span>{}</span>{}</td>\n"),
      row.decline_reason ? " class=\"declined\"" : "", row.rank_text, title, row.badge,
      html::escape(v.label), reason);
  page += "<td class=\"differs\">";
  append_differs_cell(page, v, row.base, row.diffs);
  page += "</td>\n";

  // Widened to 64 bits so the sum of two uint32 counts cannot wrap. The denominator counts judged
  // samples, not executed ones.
  const std::uint64_t judged = std::uint64_t{v.successes} + v.failures;
  page.format(FMT_COMPILE(
      "<td class=\"passrate\"><span class=\"bar-track\"><span class=\"bar-fill pass\" "
      "style=\"width:{}%\"></span></span> {} ({}/{}){}</td>\n"),
      html::bar_percent(v.pass_rate * 100, 1), html::fixed_decimals(v.pass_rate, 3), v.successes, judged,
      evidence_note(v, comparison, row));
  html::append_stated_latency_cell(page, v.p50, row.latency_scale);
  page.format(FMT_COMPILE("<td class=\"cost\">{}</td>\n<td class=\"num\">{}</td>\n<td>{}</td>\n</tr>\n"),
                      html::cost_cell(v.average_ms, v.average_tokens), samples_text(v),
                      html::termination_badge(v.termination_reason));
}

void append_overview(html::Page& page, std::span<const ServiceComparison> services,
                     std::span<const Leaderboard> boards) {
  page +=
      "<section class=\"overview\">\n<h2>Overview</h2>\n<table>\n<thead>\n<tr><th>Service</th>"
      "<th>Configurations</th><th>Best overall</th></tr>\n</thead>\n<tbody>\n";
  for (std::size_t i = 0; i < services.size(); ++i) {
    std::string best;
    // Every Variant at rank 1 is listed, joined by ≈ for near ties. A service with no ranked
    // Variant leaves the cell empty.
    if (i < boards.size())
      for (const html::Ranked<Variant>& item : boards[i].ranked) {
        if (item.rank != 1) continue;
        if (!best.empty()) best += " \u2248 ";
        html::append_escaped(best, item.item.label);
      }
    const std::string id = html::escape(services[i].service);
    // The link targets the section id that append_service writes from the same escaped identifier.
    page.format(FMT_COMPILE("<tr><td><a href=\"#{}\">{}</a></td><td class=\"num\">{}</td><td>{}</td></tr>\n"),
                        id, id, services[i].variants.size(), best);
  }
  page += "</tbody>\n</table>\n</section>\n";
}

void append_leaderboard(html::Page& page, const ServiceComparison& service,
                        const Leaderboard& board, const BaseRef& base,
                        std::span<const std::uint64_t> badges,
                        std::span<const postconditions::Column> columns,
                        const postconditions::Comparison& comparison, double scale) {
  // Built once from the columns and shared by every row through RowDescription.
  const postconditions::StatedExcerpts excerpts(columns);
  auto badge_of = [&](const Variant& v) -> std::uint64_t {
    // The pointer offset gives the Variant's index in service.variants, which the badges span is
    // indexed by; an index past the span yields 0.
    const auto index = static_cast<std::size_t>(&v - service.variants.data());
    return index < badges.size() ? badges[index] : 0;
  };
  // Every row is compared with the one base, so configurations that state the same long
  // values share their diffs; the memo goes with the leaderboard.
  html::DiffMemo diffs;
  page += kLeaderboardHead;
  for (const html::Ranked<Variant>& item : board.ranked) {
    // The rank text is the number, with " ≈" appended for a near tie, for example "2 ≈".
    RowDescription row{fmt::format(FMT_COMPILE("{}{}"), item.rank, item.tied ? " \u2248" : ""),
                       base, columns, badge_of(item.item), std::nullopt,
                       scale, &excerpts, &diffs};
    append_leaderboard_row(page, item.item, row, comparison);
  }
  if (!board.declined.empty()) {
    // 8 matches the eight header cells of kLeaderboardHead.
    page.format(fmt::runtime(kDeclinedDivider), 8);
    for (const Declined& declined : board.declined) {
      // Declined rows show an em dash in place of a rank and pass their reason, which turns on the
      // declined styling.
      RowDescription row{"\u2014", base, columns, badge_of(*declined.variant), declined.reason,
                         scale, &excerpts, &diffs};
      append_leaderboard_row(page, *declined.variant, row, comparison);
    }
  }
  page += "</tbody>\n</table>\n";
}

void append_service(html::Page& page, const ServiceComparison& service, const Leaderboard& board,
                    bool several, std::size_t ordinal) {
  const std::vector<Variant>& variants = service.variants;
  const BaseRef base = base_config(variants);
  const std::vector<const Variant*> order = badge_order(variants, base.label);

  // Badges start at 1 in badge order and are stored at each Variant's own index, so the
  // leaderboard can find them while walking ranked order.
  std::vector<std::uint64_t> badges(variants.size(), 0);
  std::vector<postconditions::Column> columns;
  std::vector<html::FailureGroup> groups;
  std::vector<html::LatencyRow> latency_rows;
  columns.reserve(order.size());
  groups.reserve(order.size());
  latency_rows.reserve(order.size());
  // Columns, failure groups and latency rows are pushed in badge order, so badge b is column b -
  // 1, which evidence_note relies on.
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Variant& v = *order[i];
    const std::uint64_t badge = i + 1;
    badges[static_cast<std::size_t>(&v - variants.data())] = badge;
    columns.push_back(postconditions::Column{v.label, v.standings, v.failure_distribution, v.inputs,
                                             badge, v.successes, v.failures});
    groups.push_back(html::FailureGroup{v.label, v.failure_distribution});
    latency_rows.push_back(html::LatencyRow{v.label, badge, v.passing_latencies, v.p50, v.p95,
                                            v.p99, v.average_ms, v.samples_executed,
                                            v.nothing_evaluated});
  }
  postconditions::Comparison comparison = postconditions::Comparison::build(columns);
  // ordinal is the service's 1-based position in the report.
  comparison.id_prefix = postconditions::id_prefix(ordinal);
  const double scale = latency_scale(variants);

  const std::string id = html::escape(service.service);
  page.format(FMT_COMPILE("<section class=\"service\" id=\"{}\">\n"), id);
  // A lone service gets no heading, because its identifier is already in the page title.
  if (several) page.format(FMT_COMPILE("<h2>{}</h2>\n"), id);
  append_nothing_judged(page, variants);
  page += "<h3>Overview</h3>\n";
  append_base_line(page, base);
  append_leaderboard(page, service, board, base, badges, columns, comparison, scale);
  postconditions::append_blocks(page, comparison, columns);
  postconditions::append_expected_values(page, comparison, columns);
  html::append_failure_breakdown(page, "Configuration", groups);
  html::append_latency_block(page, latency_rows, "Configuration");
  page += "</section>\n";
}

void append_report(html::Page& page, const std::vector<ServiceComparison>& services) {
  const std::string title = services.size() == 1
                                ? fmt::format(FMT_COMPILE("Zintu Exploration: {}"), services.front().service)
                                : std::string("Zintu Exploration Report");
  html::append_page_start(page, title, kStyle);
  // With no services, the page holds only the empty-state message, and no leaderboards are built.
  if (services.empty()) {
    page += kNoServices;
    html::append_page_end(page);
    return;
  }
  std::vector<Leaderboard> boards;
  boards.reserve(services.size());
  bool any_tie = false;
  // All leaderboards are built before any writing because the overview and the tie legend precede
  // the sections; boards[i] belongs to services[i].
  for (const ServiceComparison& service : services) {
    boards.push_back(leaderboard_order(service.variants));
    for (const html::Ranked<Variant>& item : boards.back().ranked) any_tie = any_tie || item.tied;
  }
  const bool several = services.size() >= 2;
  if (several) append_overview(page, services, boards);
  if (any_tie) page += kNearTieLegend;
  for (std::size_t i = 0; i < services.size(); ++i)
    append_service(page, services[i], boards[i], several, i + 1);
  html::append_page_end(page);
}

}  // namespace explore
