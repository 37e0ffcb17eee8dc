/*
 * Renders each criterion of a postconditions comparison as a collapsible panel. Its summary
 * carries the criterion name, its postcondition count and one rate cell per column. Its body lists
 * each column's outcome classes, then any optional-slack note and the check grid from
 * append_check_grid. Both append_criterion overloads gather, per column, the criterion's standings
 * block and whether nothing was judged, and hand them to panel. The plain overload looks these up
 * on every call; the other reads them from a PanelContext built once from the same columns, so
 * many criteria share its block index, flags and excerpt index.
 */
#include <algorithm>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "html/format.h"
#include "postconditions/panels.h"

namespace postconditions {

namespace {

std::string badge(std::uint64_t ordinal) {
  return fmt::format(FMT_COMPILE("<span class=\"cfg-badge\">{}</span>"), ordinal);
}

void append_class_line(html::Page& page, std::string_view mark, std::string_view glyph,
                       std::string_view text, std::string_view count) {
  page.format(FMT_COMPILE(
      "<div class=\"pc-class\"><span class=\"g {}\">{}</span><span class=\"txt\">{}</span>"
      "<span class=\"cnt\">{}</span></div>"),
      mark, glyph, text, count);
}

// `block` is the column's criterion block, if any; `unjudged` whether the column has nothing judged.
void append_rate_cell(html::Page& page, const Column& column, const html::StandingsBlockView* block,
                      bool unjudged) {
  // The column's own successes and failures are the fallback; a block with counts replaces both.
  std::uint64_t held = column.successes, not_held = column.failures;
  if (block && block->counts) {
    held = block->counts->held;
    not_held = block->counts->not_held;
  }
  const std::uint64_t samples = held + not_held;
  // No samples at all shows a dash. This is checked before the unjudged case, so an empty column
  // never reads as nothing judged.
  if (samples == 0) {
    page += "<span class=\"pc-cell crit-cell\"><span class=\"muted\">-</span></span>";
    return;
  }
  if (unjudged) {
    page +=
        "<span class=\"pc-cell crit-cell\"><span class=\"crit-rate\" style=\"color:#f9a825\">—"
        "</span><span class=\"crit-count\">nothing judged</span></span>";
    return;
  }
  // For example, 7 held and 3 not held give rate 0.700 and "7 of 10 samples". The confidence is a
  // fraction, so 0.95 prints as "at 95%".
  const double rate = static_cast<double>(held) / static_cast<double>(samples);
  std::string bound;
  if (block && block->bound) {
    bound = "<span class=\"crit-bound\">at least " + fixed_decimals(block->bound->lower_bound, 3);
    if (block->bound->confidence)
      bound += " at " + fixed_decimals(*block->bound->confidence * 100, 0) + "%";
    bound += "</span>";
  }
  page.format(FMT_COMPILE(
      "<span class=\"pc-cell crit-cell\"><span class=\"crit-rate\" style=\"color:{}\">{}</span>"
      "<span class=\"crit-count\">{} of {} samples</span>{}</span>"),
      share_colour(rate), fixed_decimals(rate, 3), held, samples, bound);
}

void append_outcome_lines(html::Page& page, const Column& column, bool unjudged);

// The slack items of the columns' criterion blocks, one block (or none) per column.
void append_slack_items(html::Page& page, std::span<const Column> columns,
                        std::span<const html::StandingsBlockView* const> blocks) {
  std::string items;
  // Stops at the shorter of the two spans. Columns whose block is missing or states no slack are
  // skipped, and nothing is written when none qualifies.
  for (std::size_t j = 0; j < columns.size() && j < blocks.size(); ++j) {
    const html::StandingsBlockView* block = blocks[j];
    if (!block || !block->optional_slack) continue;
    if (!items.empty()) items += " · ";
    items += badge(columns[j].ordinal) + "<code>optional-slack: " +
             html::escape(*block->optional_slack) + "</code>";
  }
  if (items.empty()) return;
  page += "<p class=\"legend\">Optional checks may fail within a declared budget without failing "
          "their criterion: " +
          items + "</p>\n";
}

}  // namespace

// Both vectors are sized to the column count, so index j always refers to column j.
PanelContext::PanelContext(std::span<const Column> columns)
    : nothing_judged(columns.size()), first_blocks(columns.size()), excerpts(columns) {
  for (std::size_t j = 0; j < columns.size(); ++j) {
    nothing_judged[j] = postconditions::nothing_judged(columns[j]);
    // try_emplace keeps the first block of each name, so block_of never finds a later block with
    // the same name in that column.
    for (const html::StandingsBlockView& block : columns[j].blocks)
      first_blocks[j].try_emplace(block.name, &block);
  }
}

const html::StandingsBlockView* PanelContext::block_of(std::size_t column,
                                                       std::string_view name) const {
  // A column outside the context yields no block rather than an out-of-range access.
  if (column >= first_blocks.size()) return nullptr;
  auto it = first_blocks[column].find(name);
  return it == first_blocks[column].end() ? nullptr : it->second;
}

bool nothing_judged(const Column& column) {
  // True only when the column has at least one row and no row passed or failed. A column without
  // rows returns false, while rows with only skipped counts still leave it true.
  bool any_row = false;
  for (const html::StandingsBlockView& block : column.blocks)
    for (const html::StandingsRowView& row : block.rows) {
      if (row.passed > 0 || row.failed > 0) return false;
      any_row = true;
    }
  return any_row;
}

void append_verdict_classes(html::Page& page, const Column& column) {
  append_outcome_lines(page, column, nothing_judged(column));
}

namespace {

void append_outcome_lines(html::Page& page, const Column& column, bool unjudged) {
  if (unjudged) {
    // The count widens successes to std::uint64_t before adding failures, so the sum is computed
    // in 64 bits.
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
  // Failure conditions are shown most frequent first; the stable sort keeps the distribution's own
  // order among equal counts.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return a->count > b->count; });
  constexpr std::size_t shown = 5;
  for (std::size_t i = 0; i < entries.size() && i < shown; ++i) {
    const artefact::FailureDistributionEntry& entry = *entries[i];
    // A condition of kind "delivery" is shown as a delivery failure with the open glyph; other
    // conditions are shown as the first failing condition.
    const bool delivery = entry.kind && *entry.kind == "delivery";
    std::string text = fmt::format(FMT_COMPILE("{} <code>{}</code>"),
                                   delivery ? "no delivery —" : "first failure at",
                                   html::escape(entry.condition));
    std::string count = html::count_noun(entry.count, "sample");
    if (entry.input_index) count += fmt::format(FMT_COMPILE(" · input {}"), *entry.input_index);
    append_class_line(page, delivery ? "m-none" : "m-fail", delivery ? "○" : "✗", text, count);
  }
  // Conditions past the first five collapse into one line. With 7 entries whose last two counts
  // are 4 and 2, the tail counts 2 further conditions and 6 samples.
  if (entries.size() > shown) {
    std::uint64_t rest = 0;
    for (std::size_t i = shown; i < entries.size(); ++i) rest += entries[i]->count;
    page.format(FMT_COMPILE("<div class=\"pc-tail\">… {} — {}</div>"),
                        html::count_noun(entries.size() - shown, "further failing condition"),
                        html::count_noun(rest, "sample"));
  }
}

}  // namespace

void append_slack_note(html::Page& page, std::string_view criterion,
                       std::span<const Column> columns) {
  std::vector<const html::StandingsBlockView*> blocks;
  blocks.reserve(columns.size());
  // Looks up each column's block by criterion name with the free block_of, giving one entry per
  // column as append_slack_items expects.
  for (const Column& column : columns) blocks.push_back(block_of(column, criterion));
  append_slack_items(page, columns, blocks);
}

namespace {

// `blocks` and `unjudged` hold one entry per column; `excerpts` may be null (the grid then
// indexes the columns' stated excerpts itself).
void panel(html::Page& page, const Comparison& comparison, const CriterionView& criterion,
           std::size_t index, std::span<const Column> columns,
           std::span<const html::StandingsBlockView* const> blocks, const std::vector<bool>& unjudged,
           const StatedExcerpts* excerpts) {
  // The 1-based criterion number goes into element ids here and in the check grid.
  const std::size_t number = index + 1;
  // Only checks of kind Postcondition count towards the note; checks of other kinds are left out.
  const auto postconditions = static_cast<std::uint64_t>(
      std::count_if(criterion.checks.begin(), criterion.checks.end(),
                    [](const CheckView& c) { return c.kind() == CheckKind::Postcondition; }));
  page.format(FMT_COMPILE(
      "<details class=\"crit\" style=\"--pc-columns: {}\"><summary><span class=\"crit-label\">"
      "<span class=\"crit-kind\">Criterion:</span> <span class=\"crit-name\">{}</span> "
      "<span class=\"crit-note\">{}</span></span>"),
      columns.size(), html::escape(criterion.name), html::count_noun(postconditions, "postcondition"));
  for (std::size_t j = 0; j < columns.size(); ++j)
    append_rate_cell(page, columns[j], blocks[j], unjudged[j]);

  page += "</summary><div class=\"pc-panel\">";
  for (std::size_t j = 0; j < columns.size(); ++j) {
    const Column& column = columns[j];
    // Ids combine the comparison's prefix, the criterion number and the column ordinal: prefix
    // "a-", criterion 2 and ordinal 3 give "a-pc-2-criterion-cfg-3".
    page.format(FMT_COMPILE("<div class=\"pc-cfg\" id=\"{}pc-{}-criterion-cfg-{}\">"), comparison.id_prefix, number,
                        column.ordinal);
    // The badge-and-name line appears only when there are at least two columns to tell apart.
    if (columns.size() >= 2)
      page += "<div class=\"pc-who\">" + badge(column.ordinal) + html::escape(column.name) + "</div>";
    append_outcome_lines(page, column, unjudged[j]);
    page += "</div>";
  }
  page += "</div></details>\n";

  append_slack_items(page, columns, blocks);
  // Without a shared excerpt index, the grid overload that builds its own index is called.
  if (excerpts)
    append_check_grid(page, comparison, criterion, number, columns, *excerpts);
  else
    append_check_grid(page, comparison, criterion, number, columns);
}

}  // namespace

void append_criterion(html::Page& page, const Comparison& comparison,
                      const CriterionView& criterion, std::size_t index,
                      std::span<const Column> columns) {
  std::vector<const html::StandingsBlockView*> blocks;
  std::vector<bool> unjudged;
  blocks.reserve(columns.size());
  unjudged.reserve(columns.size());
  for (const Column& column : columns) {
    blocks.push_back(block_of(column, criterion.name));
    unjudged.push_back(nothing_judged(column));
  }
  panel(page, comparison, criterion, index, columns, blocks, unjudged, nullptr);
}

void append_criterion(html::Page& page, const Comparison& comparison,
                      const CriterionView& criterion, std::size_t index,
                      std::span<const Column> columns, const PanelContext& context) {
  std::vector<const html::StandingsBlockView*> blocks;
  std::vector<bool> unjudged;
  blocks.reserve(columns.size());
  unjudged.reserve(columns.size());
  for (std::size_t j = 0; j < columns.size(); ++j) {
    blocks.push_back(context.block_of(j, criterion.name));
    // A flag missing from the context reads as judged.
    unjudged.push_back(j < context.nothing_judged.size() && context.nothing_judged[j]);
  }
  panel(page, comparison, criterion, index, columns, blocks, unjudged, &context.excerpts);
}

}  // namespace postconditions
