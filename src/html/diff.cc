/*
 * Computes line diffs between an old and a new text, merges them into runs of one kind, and
 * renders them as HTML diff blocks, change chips and factor lists. line_diff skips the common
 * start, then fills a longest-common-subsequence table that keeps one direction bit per cell.
 * diff_runs compresses its output into counts, and DiffMemo caches those runs per pair of interned
 * texts. The renderers never store the lines: they re-read both texts with LineCursor, in step
 * with the run counts, so the runs must come from exactly those texts. Every widget writes either
 * into a string or straight into a page through the same template.
 */
#include "html/diff.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_map>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "html/format.h"
#include "text/utf8.h"

namespace html {

namespace {

// Trailing line feeds are trimmed first, so a final newline adds no empty line, and an empty or
// feeds-only text gives no lines. A '\r' is dropped only before a feed: "a\r\nb\n" gives "a" and
// "b", but a '\r' ending the last line stays.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  text = trim_trailing_line_feeds(text);
  if (text.empty()) return lines;
  std::size_t start = 0;
  while (true) {
    std::size_t feed = text.find('\n', start);
    std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    std::string_view line = text.substr(start, end - start);
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return lines;
}

// Numbers every distinct line once so that the table fill compares integers, not texts.
void intern(const std::vector<std::string_view>& old_lines,
            const std::vector<std::string_view>& new_lines, std::vector<std::uint32_t>& old_ids,
            std::vector<std::uint32_t>& new_ids) {
  std::unordered_map<std::string_view, std::uint32_t> ids;
  ids.reserve(old_lines.size() + new_lines.size());
  auto id_of = [&ids](std::string_view line) {
    // The candidate number is the map's size before insertion, so each new line gets the next
    // number and a repeated line gets its old one: lines a, b, a become 0, 1, 0.
    return ids.try_emplace(line, static_cast<std::uint32_t>(ids.size())).first->second;
  };
  old_ids.reserve(old_lines.size());
  for (std::string_view line : old_lines) old_ids.push_back(id_of(line));
  new_ids.reserve(new_lines.size());
  for (std::string_view line : new_lines) new_ids.push_back(id_of(line));
}

}  // namespace

std::vector<DiffLine> line_diff(std::string_view old_text, std::string_view new_text) {
  std::vector<std::string_view> old_lines = split_lines(old_text);
  std::vector<std::string_view> new_lines = split_lines(new_text);
  std::vector<DiffLine> out;
  out.reserve(old_lines.size() + new_lines.size());

  // The walk takes every equal pair at the start as it comes, so the common start needs no table.
  std::size_t prefix = 0;
  while (prefix < old_lines.size() && prefix < new_lines.size() &&
         old_lines[prefix] == new_lines[prefix]) {
    out.push_back({DiffLine::Kind::Same, old_lines[prefix]});
    ++prefix;
  }
  // m and n are the line counts left after the common start; the table covers only these.
  const std::size_t m = old_lines.size() - prefix;
  const std::size_t n = new_lines.size() - prefix;

  // Dividing instead of multiplying tests whether m times n exceeds the budget without
  // overflowing. When m is zero the table is empty and the walk below emits every remaining new
  // line as added.
  if (m != 0 && n > line_diff_cell_budget / m) {
    // Too large to diff line by line within bounded memory: keep the common end, and show
    // everything between as removed and added.
    std::size_t suffix = 0;
    // The suffix is bounded by m and n, so it never reaches back into the common start.
    while (suffix < m && suffix < n &&
           old_lines[old_lines.size() - 1 - suffix] == new_lines[new_lines.size() - 1 - suffix])
      ++suffix;
    for (std::size_t i = prefix; i < old_lines.size() - suffix; ++i)
      out.push_back({DiffLine::Kind::Removed, old_lines[i]});
    for (std::size_t j = prefix; j < new_lines.size() - suffix; ++j)
      out.push_back({DiffLine::Kind::Added, new_lines[j]});
    for (std::size_t i = old_lines.size() - suffix; i < old_lines.size(); ++i)
      out.push_back({DiffLine::Kind::Same, old_lines[i]});
    return out;
  }

  std::vector<std::uint32_t> old_ids, new_ids;
  intern(old_lines, new_lines, old_ids, new_ids);
  const std::uint32_t* o = old_ids.data() + prefix;
  const std::uint32_t* nw = new_ids.data() + prefix;

  // Two rows of counters suffice for the fill; the walk only needs, per cell of unequal
  // lines, whether L[i+1][j] < L[i][j+1], which is one bit.
  std::vector<std::uint32_t> below(n + 1, 0), row(n + 1, 0);
  // One bit per cell, m times n bits rounded up to whole 64-bit words; this is the memory the
  // budget bounds. Cell (i, j) is bit i*n+j.
  std::vector<std::uint64_t> prefer_added((m * n + 63) / 64, 0);
  for (std::size_t i = m; i-- > 0;) {
    row[n] = 0;
    for (std::size_t j = n; j-- > 0;) {
      if (o[i] == nw[j]) {
        row[j] = below[j + 1] + 1;
      } else if (below[j] < row[j + 1]) {
        row[j] = row[j + 1];
        std::size_t cell = i * n + j;
        prefer_added[cell / 64] |= std::uint64_t{1} << (cell % 64);
      } else {
        row[j] = below[j];
      }
    }
    // After the swap the finished row serves as the row below; the stale one is fully rewritten,
    // since every j is set and its last entry is reset.
    std::swap(below, row);
  }

  std::size_t i = 0, j = 0;
  // Equal lines are always taken as unchanged; otherwise the direction bit decides. For old a, b
  // and new b, c: a differs from b and no bit is set, so a is removed; b matches; the new side's c
  // is left over and added.
  while (i < m && j < n) {
    if (o[i] == nw[j]) {
      out.push_back({DiffLine::Kind::Same, old_lines[prefix + i]});
      ++i;
      ++j;
    } else if (std::size_t cell = i * n + j; prefer_added[cell / 64] >> (cell % 64) & 1) {
      out.push_back({DiffLine::Kind::Added, new_lines[prefix + j]});
      ++j;
    } else {
      out.push_back({DiffLine::Kind::Removed, old_lines[prefix + i]});
      ++i;
    }
  }
  for (; i < m; ++i) out.push_back({DiffLine::Kind::Removed, old_lines[prefix + i]});
  for (; j < n; ++j) out.push_back({DiffLine::Kind::Added, new_lines[prefix + j]});
  return out;
}

// Adjacent runs never share a kind; empty input gives no runs.
std::vector<DiffRun> diff_runs(const std::vector<DiffLine>& lines) {
  std::vector<DiffRun> runs;
  for (const DiffLine& line : lines) {
    if (!runs.empty() && runs.back().kind == line.kind) {
      ++runs.back().count;
    } else {
      runs.push_back({line.kind, 1});
    }
  }
  return runs;
}

// A string is stored only on a miss, so equal contents share one stored string whose address
// stands for them in script.
const std::string& DiffMemo::intern(std::string_view text) {
  auto found = texts_.find(text);
  if (found == texts_.end()) found = texts_.emplace(text).first;
  return *found;
}

// The diff is computed from the caller's texts, whose contents equal the interned ones. computed_
// counts only the misses that actually ran line_diff.
const std::vector<DiffRun>& DiffMemo::script(std::string_view old_text, std::string_view new_text) {
  // Interning turns equal contents into one address, so the pair lookup is exact: a hit is
  // always the diff of these very texts, never of a pair that merely hashes alike.
  const TextPair key{&intern(old_text), &intern(new_text)};
  auto found = scripts_.find(key);
  if (found == scripts_.end()) {
    std::vector<DiffRun> runs = diff_runs(line_diff(old_text, new_text));
    // Cached scripts live as long as the memo, so spare capacity is released.
    runs.shrink_to_fit();
    ++computed_;
    found = scripts_.emplace(key, std::move(runs)).first;
  }
  return found->second;
}

namespace {

// The widgets below write either into a string or straight into the page; the page cannot
// take back a byte, so every separator is written before the piece that needs it.

template <class Out>
void append_fold(Out& out, std::size_t lines) {
  out += "<span class=\"fold\">\u22ef ";
  out += count_noun(lines, "line");
  out += " unchanged \u22ef</span>";
}

template <class Out>
void append_unchanged(Out& out, std::string_view line) {
  // Two spaces line unchanged lines up with the two-character marks of removed and added lines.
  out += "  ";
  append_escaped(out, line);
}

// The lines of a diff block, joined by line feeds.
template <class Out>
class BlockLines {
 public:
  explicit BlockLines(Out& out) : out_(out) {}
  Out& next() {
    // The feed goes before every line but the first, so the block never ends with a line feed.
    if (!first_) out_ += '\n';
    first_ = false;
    return out_;
  }

 private:
  Out& out_;
  bool first_ = true;
};

// The lines of a text as split_lines cuts them, taken one at a time: a diff block shows few
// of a long text's unchanged lines, so the others are passed over rather than stored.
class LineCursor {
 public:
  // This must cut lines exactly as split_lines does, since run counts from line_diff index into
  // it. Reading past the end yields empty lines, and skip stops early at the end.
  explicit LineCursor(std::string_view text) : rest_(trim_trailing_line_feeds(text)) {}
  std::string_view next() {
    const std::size_t feed = rest_.find('\n');
    std::string_view line = rest_.substr(0, feed);
    if (feed == std::string_view::npos) {
      rest_ = {};
    } else {
      rest_.remove_prefix(feed + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    return line;
  }
  void skip(std::size_t count) {
    for (; count != 0 && !rest_.empty(); --count) {
      const std::size_t feed = rest_.find('\n');
      rest_.remove_prefix(feed == std::string_view::npos ? rest_.size() : feed + 1);
    }
  }

 private:
  std::string_view rest_;
};

// Where an unchanged run sits decides which of its ends stay visible as context next to a change.
enum class RunPlace { Leading, Inner, Trailing };

// Writes `count` unchanged lines taken from `text`, folding long stretches.
template <class Out>
void flush_run(BlockLines<Out>& lines, LineCursor& text, std::size_t count, RunPlace place) {
  // Runs of four lines or fewer are shown whole. Longer ones keep one line beside each
  // neighbouring change. An inner run of 10 becomes a line, a fold of "8 lines unchanged" and a
  // line. A leading run keeps only its last line and a trailing run keeps only its first.
  if (count <= 4) {
    for (std::size_t i = 0; i < count; ++i) append_unchanged(lines.next(), text.next());
    return;
  }
  switch (place) {
    case RunPlace::Leading:
      text.skip(count - 1);
      append_fold(lines.next(), count - 1);
      append_unchanged(lines.next(), text.next());
      break;
    case RunPlace::Inner:
      append_unchanged(lines.next(), text.next());
      text.skip(count - 2);
      append_fold(lines.next(), count - 2);
      append_unchanged(lines.next(), text.next());
      break;
    case RunPlace::Trailing:
      append_unchanged(lines.next(), text.next());
      text.skip(count - 1);
      append_fold(lines.next(), count - 1);
      break;
  }
}

struct DiffCounts {
  std::size_t added = 0;
  std::size_t removed = 0;
};

// Unchanged runs are not counted.
DiffCounts count_changes(const std::vector<DiffRun>& runs) {
  DiffCounts counts;
  for (const DiffRun& run : runs) {
    if (run.kind == DiffLine::Kind::Added) counts.added += run.count;
    if (run.kind == DiffLine::Kind::Removed) counts.removed += run.count;
  }
  return counts;
}

// `format` applied to two counts, appended.
template <class Out, class Format>
void append_counts(Out& out, const Format& format, const DiffCounts& counts) {
  // Formatting into a buffer first lets the same code append to a string and to a page.
  fmt::memory_buffer text;
  fmt::format_to(std::back_inserter(text), format, counts.added, counts.removed);
  out += std::string_view(text.data(), text.size());
}

// The base's values by name, built once per widget so that each lookup is constant time.
class BaseIndex {
 public:
  explicit BaseIndex(const std::vector<FactorPair>& base) {
    by_name_.reserve(base.size());
    // try_emplace keeps the first pair of a repeated name. The stored pointers refer into `base`,
    // which must outlive the index.
    for (const FactorPair& pair : base) by_name_.try_emplace(pair.name, &pair.value);
  }
  const std::string* find(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string_view, const std::string*> by_name_;
};

// The diff block of `runs` over the lines of the two texts, written where it goes rather than
// built apart and copied in: long diffs run to megabytes.
template <class Out>
void append_diff_pre(Out& out, const std::vector<DiffRun>& runs, std::string_view old_text,
                     std::string_view new_text) {
  // Each cursor walks its own text. Unchanged runs read from the old text and skip the same number
  // of new lines, removed runs read the old text and added runs read the new, so both stay aligned
  // with the runs.
  LineCursor olds(old_text), news(new_text);
  out += "<pre class=\"diff\">";
  BlockLines<Out> lines(out);
  bool changed_written = false;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const DiffRun& run = runs[r];
    if (run.kind == DiffLine::Kind::Same) {
      // The last run is trailing even when no change came before, so two equal texts show their
      // first line and a fold. Runs of unchanged 6, removed 1, unchanged 2 show a fold of 5, one
      // line, the removed line, then both lines.
      const RunPlace place = r + 1 == runs.size() ? RunPlace::Trailing
                             : changed_written    ? RunPlace::Inner
                                                  : RunPlace::Leading;
      flush_run(lines, olds, run.count, place);
      news.skip(run.count);
      continue;
    }
    changed_written = true;
    const bool removed = run.kind == DiffLine::Kind::Removed;
    const std::string_view mark = removed ? "<span class=\"del\">\u2212 " : "<span class=\"add\">+ ";
    LineCursor& text = removed ? olds : news;
    for (std::size_t i = 0; i < run.count; ++i) {
      lines.next() += mark;
      // The feed and the mark are already in `out`, so the escaped text follows them in order.
      append_escaped(out, text.next());
      out += "</span>";
    }
  }
  out += "</pre>";
}

// Without a memo the runs go into the caller's `fresh`, and the returned reference lives only as
// long as that local.
const std::vector<DiffRun>& script_of(DiffMemo* memo, std::string_view old_text,
                                      std::string_view new_text, std::vector<DiffRun>& fresh) {
  if (memo) return memo->script(old_text, new_text);
  fresh = diff_runs(line_diff(old_text, new_text));
  return fresh;
}

template <class Out>
void change_chips_into(Out& out, const std::vector<Override>& overrides,
                       const std::vector<FactorPair>& base, DiffMemo* memo) {
  // With no overrides the cell shows only a dash.
  if (overrides.empty()) {
    out += "<span class=\"muted\">\u2014</span>";
    return;
  }
  out += "<span class=\"override-count\">";
  out += count_noun(overrides.size(), "change");
  out += "</span>";
  const BaseIndex base_index(base);
  for (const Override& item : overrides) {
    out += ' ';
    if (!item.value) {
      out += "<span class=\"chip\"><span class=\"chip-key\">";
      append_escaped(out, item.name);
      out += "</span> unset</span>";
    } else if (!is_long_value(*item.value)) {
      out += "<span class=\"chip\"><span class=\"chip-key\">";
      append_escaped(out, item.name);
      out += "</span> ";
      append_escaped(out, *item.value);
      out += "</span>";
    } else {
      out += "<details class=\"chip-details\"><summary><span class=\"chip long\"><span "
             "class=\"chip-key\">";
      append_escaped(out, item.name);
      out += "</span> ";
      const std::string_view caret = " <span class=\"caret\">\u25b8</span></span></summary>";
      // A long value whose name the base holds is diffed against the base's value, even when the
      // two are equal, which gives +0 −0. Otherwise the whole value is shown as added, with its
      // size.
      if (const std::string* from = base_index.find(item.name)) {
        std::vector<DiffRun> fresh;
        const std::vector<DiffRun>& runs = script_of(memo, *from, *item.value, fresh);
        append_counts(out, FMT_COMPILE("differs \u00b7 +{} \u2212{}"), count_changes(runs));
        out += caret;
        append_diff_pre(out, runs, *from, *item.value);
      } else {
        out += "added \u00b7 ";
        out += size_hint(*item.value);
        out += caret;
        out += "<pre>";
        append_escaped(out, trim_trailing_line_feeds(*item.value));
        out += "</pre>";
      }
      out += "</details>";
    }
  }
}

template <class Out>
void factor_details_diffed_into(Out& out, std::string_view summary,
                                const std::vector<FactorPair>& factors,
                                const std::vector<FactorPair>& base, std::string_view base_label,
                                DiffMemo* memo) {
  // Without factors only the escaped summary is written, with no collapsible list.
  if (factors.empty()) {
    append_escaped(out, summary);
    return;
  }
  out += "<details class=\"factor-list\"><summary>";
  append_escaped(out, summary);
  out += "</summary><dl>";
  const BaseIndex base_index(base);
  for (const FactorPair& pair : factors) {
    out += "<dt>";
    append_escaped(out, pair.name);
    out += "</dt><dd>";
    const std::string* from = base_index.find(pair.name);
    // A diff is shown only when the base has the name, the values differ and at least one of them
    // is long. A short base value replaced by a long one is diffed; two short values are not.
    if (from && *from != pair.value && (is_long_value(*from) || is_long_value(pair.value))) {
      std::vector<DiffRun> fresh;
      const std::vector<DiffRun>& runs = script_of(memo, *from, pair.value, fresh);
      out += "<details class=\"long-value\"><summary>differs from ";
      append_escaped(out, base_label);
      append_counts(out, FMT_COMPILE(" <span class=\"muted\">&middot; +{} \u2212{}</span></summary>"),
                    count_changes(runs));
      append_diff_pre(out, runs, *from, pair.value);
      out += "</details>";
    } else {
      out += long_value_html(pair.value);
    }
    out += "</dd>";
  }
  out += "</dl></details>";
}

}  // namespace

// Computes the runs afresh, with no memo.
std::string diff_pre(std::string_view old_text, std::string_view new_text) {
  std::string out;
  append_diff_pre(out, diff_runs(line_diff(old_text, new_text)), old_text, new_text);
  return out;
}

std::string change_chips(const std::vector<Override>& overrides,
                         const std::vector<FactorPair>& base, DiffMemo* memo) {
  std::string out;
  change_chips_into(out, overrides, base, memo);
  return out;
}

void append_change_chips(html::Page& page, const std::vector<Override>& overrides,
                         const std::vector<FactorPair>& base, DiffMemo* memo) {
  change_chips_into(page, overrides, base, memo);
}

void append_base_config(html::Page& page, std::string_view summary_html,
                        const std::vector<FactorPair>& pairs) {
  // With no pairs nothing is written, not even the summary.
  if (pairs.empty()) return;
  page += "<details class=\"factor-list base-config\"><summary>";
  page += summary_html;
  page += "</summary><dl>";
  for (const FactorPair& pair : pairs) {
    page += "<dt>";
    append_escaped(page, pair.name);
    page += "</dt><dd>";
    if (!is_long_value(pair.value)) {
      append_escaped(page, pair.value);
    } else {
      const std::string_view value = pair.value;
      // The summary shows the value's first line, cut to 60 code points. A '\r' is dropped only
      // when a feed follows, as split_lines does.
      const std::size_t feed = value.find('\n');
      std::string_view first_line = value.substr(0, feed);
      if (feed != std::string_view::npos && !first_line.empty() && first_line.back() == '\r')
        first_line.remove_suffix(1);
      page += "<details class=\"long-value\"><summary>";
      append_escaped(page, text::prefix_code_points(first_line, 60));
      page += "&hellip; <span class=\"muted\">(";
      page += size_hint(pair.value);
      page += ")</span></summary><pre>";
      // The full value follows in the block, without its trailing line feeds.
      append_escaped(page, trim_trailing_line_feeds(pair.value));
      page += "</pre></details>";
    }
    page += "</dd>";
  }
  page += "</dl></details>\n";
}

std::string factor_details_diffed(std::string_view summary, const std::vector<FactorPair>& factors,
                                  const std::vector<FactorPair>& base,
                                  std::string_view base_label, DiffMemo* memo) {
  std::string out;
  factor_details_diffed_into(out, summary, factors, base, base_label, memo);
  return out;
}

void append_factor_details_diffed(html::Page& page, std::string_view summary,
                                  const std::vector<FactorPair>& factors,
                                  const std::vector<FactorPair>& base, std::string_view base_label,
                                  DiffMemo* memo) {
  factor_details_diffed_into(page, summary, factors, base, base_label, memo);
}

}  // namespace html
