#include "html/diff.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "html/format.h"
#include "text/utf8.h"

namespace html {

namespace {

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
  const std::size_t m = old_lines.size() - prefix;
  const std::size_t n = new_lines.size() - prefix;

  if (m != 0 && n > line_diff_cell_budget / m) {
    // Too large to diff line by line within bounded memory: keep the common end, and show
    // everything between as removed and added.
    std::size_t suffix = 0;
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
    std::swap(below, row);
  }

  std::size_t i = 0, j = 0;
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

namespace {

void append_fold(std::string& out, std::size_t lines) {
  out += "<span class=\"fold\">\u22ef ";
  out += count_noun(lines, "line");
  out += " unchanged \u22ef</span>\n";
}

void append_unchanged(std::string& out, std::string_view line) {
  out += "  ";
  append_escaped(out, line);
  out += '\n';
}

enum class RunPlace { Leading, Inner, Trailing };

void flush_run(std::string& out, const std::vector<std::string_view>& run, RunPlace place) {
  const std::size_t k = run.size();
  if (k <= 4) {
    for (std::string_view line : run) append_unchanged(out, line);
    return;
  }
  switch (place) {
    case RunPlace::Leading:
      append_fold(out, k - 1);
      append_unchanged(out, run.back());
      break;
    case RunPlace::Inner:
      append_unchanged(out, run.front());
      append_fold(out, k - 2);
      append_unchanged(out, run.back());
      break;
    case RunPlace::Trailing:
      append_unchanged(out, run.front());
      append_fold(out, k - 1);
      break;
  }
}

struct DiffCounts {
  std::size_t added = 0;
  std::size_t removed = 0;
};

DiffCounts count_changes(const std::vector<DiffLine>& lines) {
  DiffCounts counts;
  for (const DiffLine& line : lines) {
    if (line.kind == DiffLine::Kind::Added) ++counts.added;
    if (line.kind == DiffLine::Kind::Removed) ++counts.removed;
  }
  return counts;
}

// The base's values by name, built once per widget so that each lookup is constant time.
class BaseIndex {
 public:
  explicit BaseIndex(const std::vector<FactorPair>& base) {
    by_name_.reserve(base.size());
    for (const FactorPair& pair : base) by_name_.try_emplace(pair.name, &pair.value);
  }
  const std::string* find(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string_view, const std::string*> by_name_;
};

std::string diff_pre_of(const std::vector<DiffLine>& lines) {
  std::string out = "<pre class=\"diff\">";
  std::vector<std::string_view> run;
  bool changed_written = false;
  for (const DiffLine& line : lines) {
    if (line.kind == DiffLine::Kind::Same) {
      run.push_back(line.text);
      continue;
    }
    flush_run(out, run, changed_written ? RunPlace::Inner : RunPlace::Leading);
    run.clear();
    changed_written = true;
    if (line.kind == DiffLine::Kind::Removed) {
      out += "<span class=\"del\">\u2212 ";
    } else {
      out += "<span class=\"add\">+ ";
    }
    append_escaped(out, line.text);
    out += "</span>\n";
  }
  flush_run(out, run, RunPlace::Trailing);
  if (out.back() == '\n') out.pop_back();
  out += "</pre>";
  return out;
}

}  // namespace

std::string diff_pre(std::string_view old_text, std::string_view new_text) {
  return diff_pre_of(line_diff(old_text, new_text));
}

std::string change_chips(const std::vector<Override>& overrides,
                         const std::vector<FactorPair>& base) {
  if (overrides.empty()) return "<span class=\"muted\">\u2014</span>";
  std::string out = "<span class=\"override-count\">";
  out += count_noun(overrides.size(), "change");
  out += "</span> ";
  const BaseIndex base_index(base);
  for (const Override& item : overrides) {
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
      std::string body;
      if (const std::string* from = base_index.find(item.name)) {
        std::vector<DiffLine> lines = line_diff(*from, *item.value);
        DiffCounts counts = count_changes(lines);
        out += fmt::format(FMT_COMPILE("differs \u00b7 +{} \u2212{}"), counts.added, counts.removed);
        body = diff_pre_of(lines);
      } else {
        out += "added \u00b7 ";
        out += size_hint(*item.value);
        body = "<pre>";
        append_escaped(body, trim_trailing_line_feeds(*item.value));
        body += "</pre>";
      }
      out += " <span class=\"caret\">\u25b8</span></span></summary>";
      out += body;
      out += "</details>";
    }
    out += ' ';
  }
  out.pop_back();
  return out;
}

void append_base_config(html::Page& page, std::string_view summary_html,
                        const std::vector<FactorPair>& pairs) {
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
      const std::size_t feed = value.find('\n');
      std::string_view first_line = value.substr(0, feed);
      if (feed != std::string_view::npos && !first_line.empty() && first_line.back() == '\r')
        first_line.remove_suffix(1);
      page += "<details class=\"long-value\"><summary>";
      append_escaped(page, text::prefix_code_points(first_line, 60));
      page += "&hellip; <span class=\"muted\">(";
      page += size_hint(pair.value);
      page += ")</span></summary><pre>";
      append_escaped(page, trim_trailing_line_feeds(pair.value));
      page += "</pre></details>";
    }
    page += "</dd>";
  }
  page += "</dl></details>\n";
}

std::string factor_details_diffed(std::string_view summary, const std::vector<FactorPair>& factors,
                                  const std::vector<FactorPair>& base,
                                  std::string_view base_label) {
  if (factors.empty()) return escape(summary);
  std::string out = "<details class=\"factor-list\"><summary>";
  append_escaped(out, summary);
  out += "</summary><dl>";
  const BaseIndex base_index(base);
  for (const FactorPair& pair : factors) {
    out += "<dt>";
    append_escaped(out, pair.name);
    out += "</dt><dd>";
    const std::string* from = base_index.find(pair.name);
    if (from && *from != pair.value && (is_long_value(*from) || is_long_value(pair.value))) {
      std::vector<DiffLine> lines = line_diff(*from, pair.value);
      DiffCounts counts = count_changes(lines);
      out += "<details class=\"long-value\"><summary>differs from ";
      append_escaped(out, base_label);
      out += fmt::format(FMT_COMPILE(" <span class=\"muted\">&middot; +{} \u2212{}</span></summary>"),
                         counts.added, counts.removed);
      out += diff_pre_of(lines);
      out += "</details>";
    } else {
      out += long_value_html(pair.value);
    }
    out += "</dd>";
  }
  out += "</dl></details>";
  return out;
}

}  // namespace html
