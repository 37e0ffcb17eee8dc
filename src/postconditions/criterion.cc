#include <algorithm>

#include <fmt/format.h>

#include "html/format.h"
#include "postconditions/panels.h"

namespace postconditions {

namespace {

std::string badge(std::uint64_t ordinal) {
  return fmt::format("<span class=\"cfg-badge\">{}</span>", ordinal);
}

void append_class_line(std::string& page, std::string_view mark, std::string_view glyph,
                       std::string_view text, std::string_view count) {
  page += fmt::format(
      "<div class=\"pc-class\"><span class=\"g {}\">{}</span><span class=\"txt\">{}</span>"
      "<span class=\"cnt\">{}</span></div>",
      mark, glyph, text, count);
}

void append_rate_cell(std::string& page, const Column& column, std::string_view criterion) {
  const html::StandingsBlockView* block = block_of(column, criterion);
  std::uint64_t held = column.successes, not_held = column.failures;
  if (block && block->counts) {
    held = block->counts->held;
    not_held = block->counts->not_held;
  }
  const std::uint64_t samples = held + not_held;
  if (samples == 0) {
    page += "<span class=\"pc-cell crit-cell\"><span class=\"muted\">-</span></span>";
    return;
  }
  if (nothing_judged(column)) {
    page +=
        "<span class=\"pc-cell crit-cell\"><span class=\"crit-rate\" style=\"color:#f9a825\">—"
        "</span><span class=\"crit-count\">nothing judged</span></span>";
    return;
  }
  const double rate = static_cast<double>(held) / static_cast<double>(samples);
  std::string bound;
  if (block && block->bound) {
    bound = "<span class=\"crit-bound\">at least " + fixed_decimals(block->bound->lower_bound, 3);
    if (block->bound->confidence)
      bound += " at " + fixed_decimals(*block->bound->confidence * 100, 0) + "%";
    bound += "</span>";
  }
  page += fmt::format(
      "<span class=\"pc-cell crit-cell\"><span class=\"crit-rate\" style=\"color:{}\">{}</span>"
      "<span class=\"crit-count\">{} of {} samples</span>{}</span>",
      share_colour(rate), fixed_decimals(rate, 3), held, samples, bound);
}

}  // namespace

bool nothing_judged(const Column& column) {
  bool any_row = false;
  for (const html::StandingsBlockView& block : column.blocks)
    for (const html::StandingsRowView& row : block.rows) {
      if (row.passed > 0 || row.failed > 0) return false;
      any_row = true;
    }
  return any_row;
}

void append_verdict_classes(std::string& page, const Column& column) {
  if (nothing_judged(column)) {
    append_class_line(
        page, "m-none", "○",
        "no sample was evaluated — nothing the service returned could be judged",
        html::count_noun(std::uint64_t{column.successes} + column.failures, "sample"));
    return;
  }
  if (column.successes > 0)
    append_class_line(page, "m-pass", "✓", "every check held",
                      html::count_noun(column.successes, "sample"));

  std::vector<const artefact::FailureDistributionEntry*> entries;
  entries.reserve(column.distribution.size());
  for (const auto& entry : column.distribution) entries.push_back(&entry);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return a->count > b->count; });
  constexpr std::size_t shown = 5;
  for (std::size_t i = 0; i < entries.size() && i < shown; ++i) {
    const artefact::FailureDistributionEntry& entry = *entries[i];
    const bool delivery = entry.kind && *entry.kind == "delivery";
    std::string text = fmt::format("{} <code>{}</code>",
                                   delivery ? "no delivery —" : "first failure at",
                                   html::escape(entry.condition));
    std::string count = html::count_noun(entry.count, "sample");
    if (entry.input_index) count += fmt::format(" · input {}", *entry.input_index);
    append_class_line(page, delivery ? "m-none" : "m-fail", delivery ? "○" : "✗", text, count);
  }
  if (entries.size() > shown) {
    std::uint64_t rest = 0;
    for (std::size_t i = shown; i < entries.size(); ++i) rest += entries[i]->count;
    page += fmt::format("<div class=\"pc-tail\">… {} — {}</div>",
                        html::count_noun(entries.size() - shown, "further failing condition"),
                        html::count_noun(rest, "sample"));
  }
}

void append_slack_note(std::string& page, std::string_view criterion,
                       std::span<const Column> columns) {
  std::string items;
  for (const Column& column : columns) {
    const html::StandingsBlockView* block = block_of(column, criterion);
    if (!block || !block->optional_slack) continue;
    if (!items.empty()) items += " · ";
    items += badge(column.ordinal) + "<code>optional-slack: " + html::escape(*block->optional_slack) +
             "</code>";
  }
  if (items.empty()) return;
  page += "<p class=\"legend\">Optional checks may fail within a declared budget without failing "
          "their criterion: " +
          items + "</p>\n";
}

void append_criterion(std::string& page, const Comparison& comparison,
                      const CriterionView& criterion, std::size_t index,
                      std::span<const Column> columns) {
  const std::size_t number = index + 1;
  const auto postconditions = static_cast<std::uint64_t>(
      std::count_if(criterion.checks.begin(), criterion.checks.end(),
                    [](const CheckView& c) { return c.kind() == CheckKind::Postcondition; }));
  page += fmt::format(
      "<details class=\"crit\" style=\"--pc-columns: {}\"><summary><span class=\"crit-label\">"
      "<span class=\"crit-kind\">Criterion:</span> <span class=\"crit-name\">{}</span> "
      "<span class=\"crit-note\">{}</span></span>",
      columns.size(), html::escape(criterion.name), html::count_noun(postconditions, "postcondition"));
  for (const Column& column : columns) append_rate_cell(page, column, criterion.name);

  page += "</summary><div class=\"pc-panel\">";
  for (const Column& column : columns) {
    page += fmt::format("<div class=\"pc-cfg\" id=\"pc-{}-criterion-cfg-{}\">", number,
                        column.ordinal);
    if (columns.size() >= 2)
      page += "<div class=\"pc-who\">" + badge(column.ordinal) + html::escape(column.name) + "</div>";
    append_verdict_classes(page, column);
    page += "</div>";
  }
  page += "</div></details>\n";

  append_slack_note(page, criterion.name, columns);
  append_check_grid(page, comparison, criterion, number, columns);
}

}  // namespace postconditions
