/*
 * Tests the line diff, the HTML diff block built from it, and the change chips, base-config lists
 * and factor details that embed such blocks. Hand cases pin down exact output. Two direct
 * reference versions, a full longest-common-subsequence table and a plain block writer, are
 * compared with the library on seeded random inputs. A DiffMemo is checked to compute each
 * distinct pair of texts once and to leave rendered bytes unchanged. A last test renders whole
 * pages of aliased YAML factors under a CPU limit through the command-line program.
 */
#include "html/diff.h"

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "support.h"

using testing_support::Into;
using testing_support::TempDir;

namespace {

using Kind = html::DiffLine::Kind;

// Compact notation for expectations: "=a", "-a", "+a".
std::vector<std::string> notate(const std::vector<html::DiffLine>& lines) {
  // Each line becomes its sign followed by its text; any kind that is neither Same nor Removed
  // shows as '+'.
  std::vector<std::string> out;
  for (const auto& line : lines) {
    char sign = line.kind == Kind::Same ? '=' : line.kind == Kind::Removed ? '-' : '+';
    // Adding the char to a std::string puts the sign in front, so an empty Removed line notates as
    // "-".
    out.push_back(sign + std::string(line.text));
  }
  return out;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  // Every line, the last included, ends in a line feed, so an empty vector joins to "".
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// The cases fix these rules: trailing line feeds are ignored, "\r\n" splits lines like "\n", a
// '\r' left last once trailing line feeds are dropped stays in the line, and on a tie removals
// come before additions ("x\na" against "a\ny\na" gives "-x" first).
TEST(LineDiff, Cases) {
  struct Case {
    const char* old_text;
    const char* new_text;
    std::vector<std::string> expected;
  } cases[] = {
      {"a\nb", "a\nb\n\n\n", {"=a", "=b"}},
      {"a", "b", {"-a", "+b"}},
      {"", "a\nb", {"+a", "+b"}},
      {"a\nb\n", "", {"-a", "-b"}},
      {"", "", {}},
      {"\n\n", "", {}},
      {"a\r\nb", "a\nb", {"=a", "=b"}},
      {"a\r\nb\r\n", "a\nb", {"=a", "-b\r", "+b"}},
      // A carriage return left at the end once the trailing line feeds are gone stays.
      {"a\r\n", "a", {"-a\r", "+a"}},
      {"a\n\nb", "a\nb", {"=a", "-", "=b"}},
      {"a\nb\nc", "a\nx\nc", {"=a", "-b", "+x", "=c"}},
      {"x\na", "a\ny\na", {"-x", "=a", "+y", "+a"}},
      {"a\nb\nc", "c\na\nb", {"+c", "=a", "=b", "-c"}},
  };
  // On failure both inputs are printed to name the case.
  for (const auto& c : cases)
    EXPECT_EQ(notate(html::line_diff(c.old_text, c.new_text)), c.expected)
        << c.old_text << " | " << c.new_text;
}

// The full-table longest-common-subsequence diff written out directly, to hold the compact
// implementation to the same choices on random inputs.
std::vector<std::string> reference_diff(const std::vector<std::string>& o,
                                        const std::vector<std::string>& n) {
  // table[i][j] holds the length of the longest common subsequence of o[i..] and n[j..]; the extra
  // row and column of zeros stand for empty suffixes.
  const std::size_t m = o.size(), k = n.size();
  std::vector<std::vector<int>> table(m + 1, std::vector<int>(k + 1, 0));
  // The `i-- > 0` form counts down through m-1..0 without wrapping the unsigned index below zero.
  for (std::size_t i = m; i-- > 0;)
    for (std::size_t j = k; j-- > 0;)
      table[i][j] = o[i] == n[j] ? table[i + 1][j + 1] + 1
                                 : std::max(table[i + 1][j], table[i][j + 1]);
  std::vector<std::string> out;
  std::size_t i = 0, j = 0;
  while (i < m && j < k) {
    // Equal lines are always kept as Same.
    if (o[i] == n[j]) {
      out.push_back("=" + o[i]);
      ++i, ++j;
    } else if (table[i + 1][j] < table[i][j + 1]) {
      out.push_back("+" + n[j++]);
    } else {
      out.push_back("-" + o[i++]);
    }
  }
  // Once one side runs out, the rest of the other is all removed or all added.
  for (; i < m; ++i) out.push_back("-" + o[i]);
  for (; j < k; ++j) out.push_back("+" + n[j]);
  return out;
}

TEST(LineDiff, MatchesTheFullTableOnRandomInputs) {
  // A fixed seed makes the 500 rounds the same on every run.
  std::mt19937 random(1234);
  for (int round = 0; round < 500; ++round) {
    auto make = [&random] {
      // Up to 11 lines over only four letters, so repeated lines and ties between equal-length
      // alignments come up often.
      std::vector<std::string> lines(random() % 12);
      for (auto& line : lines) line = std::string(1, static_cast<char>('a' + random() % 4));
      return lines;
    };
    std::vector<std::string> o = make(), n = make();
    // join ends every line with a line feed, which line_diff drops, so both diffs see the same
    // lines.
    EXPECT_EQ(notate(html::line_diff(join(o), join(n))), reference_diff(o, n)) << round;
  }
}

std::vector<std::string> numbered(std::size_t count, const std::string& stem) {
  std::vector<std::string> lines;
  // For example numbered(3, "c") gives "c0", "c1", "c2".
  for (std::size_t i = 0; i < count; ++i) lines.push_back(stem + std::to_string(i));
  return lines;
}

// Each side has shared + 1 lines, so the table needs (shared + 1)^2 cells: 4096^2 = 16,777,216 is
// asserted within the budget and 4097^2 = 16,785,409 beyond it.
TEST(LineDiff, ExactUpToTheCellBudgetCoarseBeyond) {
  // old = A, c...; new = c..., B. Exactly: remove A, keep every c, add B.
  for (std::size_t shared : {std::size_t{4095}, std::size_t{4096}}) {
    std::vector<std::string> common = numbered(shared, "c");
    std::vector<std::string> o = common, n = common;
    o.insert(o.begin(), "A");
    n.push_back("B");
    ASSERT_EQ((shared + 1) * (shared + 1) <= html::line_diff_cell_budget, shared == 4095);
    std::string old_text = join(o), new_text = join(n);
    auto lines = html::line_diff(old_text, new_text);
    if (shared == 4095) {
      // Exact result: one removal, 4095 Same lines and one addition, 4097 lines in all.
      ASSERT_EQ(lines.size(), shared + 2);
      EXPECT_EQ(lines.front(), (html::DiffLine{Kind::Removed, "A"}));
      EXPECT_EQ(lines.back(), (html::DiffLine{Kind::Added, "B"}));
    } else {
      // Past the budget every old line goes and every new line comes.
      ASSERT_EQ(lines.size(), 2 * (shared + 1));
      for (std::size_t i = 0; i <= shared; ++i) EXPECT_EQ(lines[i].kind, Kind::Removed);
      for (std::size_t i = shared + 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].kind, Kind::Added);
    }
  }
}

// Only the first and last lines are shared; far beyond the cell budget, they still come out as
// Same around the changed middle.
TEST(LineDiff, HugeValuesAreDiffedQuickly) {
  std::vector<std::string> o = numbered(200000, "old"), n = numbered(200000, "new");
  o.insert(o.begin(), "head");
  n.insert(n.begin(), "head");
  o.push_back("tail");
  n.push_back("tail");
  std::string old_text = join(o), new_text = join(n);
  auto start = std::chrono::steady_clock::now();
  auto lines = html::line_diff(old_text, new_text);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  // 1 head + 200000 removed + 200000 added + 1 tail = 400002 lines; the first addition sits at
  // index 1 + 200000.
  ASSERT_EQ(lines.size(), 400002u);
  EXPECT_EQ(lines.front(), (html::DiffLine{Kind::Same, "head"}));
  EXPECT_EQ(lines[1], (html::DiffLine{Kind::Removed, "old0"}));
  EXPECT_EQ(lines[200001], (html::DiffLine{Kind::Added, "new0"}));
  EXPECT_EQ(lines.back(), (html::DiffLine{Kind::Same, "tail"}));
  std::string block = html::diff_pre(old_text, new_text);
  // 24 characters are the 18 of the opening tag plus "  head": an unchanged line is shown behind
  // two spaces.
  EXPECT_EQ(block.substr(0, 24), "<pre class=\"diff\">  head");
}

// Expected markup: a fold names how many unchanged lines it hides, removals carry a minus sign
// (U+2212), additions a plus.
std::string fold(int n) { return "<span class=\"fold\">\u22ef " + std::to_string(n) + " lines unchanged \u22ef</span>"; }
std::string del(const std::string& s) { return "<span class=\"del\">\u2212 " + s + "</span>"; }
std::string add(const std::string& s) { return "<span class=\"add\">+ " + s + "</span>"; }

// Runs of unchanged lines of up to four are shown whole; longer runs keep their last line when a
// change follows only, their first when a change precedes only (or none occurs), and both when
// inside, folding the rest.
TEST(DiffPre, FoldShapes) {
  auto l = [](int i) { return "l" + std::to_string(i); };
  std::vector<std::string> ten = numbered(10, "l");
  struct Case {
    std::string old_text, new_text;
    std::vector<std::string> body;  // lines inside the pre element
  } cases[] = {
      {"", "", {}},
      {"\n\n", "\n", {}},
      {join(ten), join(ten), {"  l0", fold(9)}},
      {join(numbered(4, "l")), join(numbered(4, "l")), {"  l0", "  l1", "  l2", "  l3"}},
      {join(numbered(5, "l")), join(numbered(5, "l")), {"  l0", fold(4)}},
      // Six unchanged, one changed, six unchanged.
      {join({l(0), l(1), l(2), l(3), l(4), l(5), "old", l(6), l(7), l(8), l(9), l(10), l(11)}),
       join({l(0), l(1), l(2), l(3), l(4), l(5), "new", l(6), l(7), l(8), l(9), l(10), l(11)}),
       {fold(5), "  l5", del("old"), add("new"), "  l6", fold(5)}},
      // Four unchanged between changes are all shown, five are folded to 3.
      {join({"a", l(0), l(1), l(2), l(3), "b"}), join({"A", l(0), l(1), l(2), l(3), "B"}),
       {del("a"), add("A"), "  l0", "  l1", "  l2", "  l3", del("b"), add("B")}},
      {join({"a", l(0), l(1), l(2), l(3), l(4), "b"}), join({"A", l(0), l(1), l(2), l(3), l(4), "B"}),
       {del("a"), add("A"), "  l0", fold(3), "  l4", del("b"), add("B")}},
      {"<x>\n\"q\"", "<x>\n&", {"  &lt;x&gt;", del("&quot;q&quot;"), add("&amp;")}},
  };
  for (const auto& c : cases) {
    std::string expected = "<pre class=\"diff\">";
    for (const auto& line : c.body) expected += line + "\n";
    // Body lines are joined by line feeds, with none after the last.
    if (!c.body.empty()) expected.pop_back();
    expected += "</pre>";
    EXPECT_EQ(html::diff_pre(c.old_text, c.new_text), expected) << c.old_text;
  }
}

// The diff block written out directly from the diff lines, to hold the streaming writer to
// the same bytes on random inputs.
std::string reference_pre(const std::vector<html::DiffLine>& lines) {
  // body collects output lines, run the unchanged lines waiting since the last change, and changed
  // whether any change has been seen yet.
  std::vector<std::string> body;
  std::vector<std::string> run;
  bool changed = false;
  // trailing marks the run after the last change, or the whole input when nothing changed.
  auto flush = [&](bool trailing) {
    const std::size_t k = run.size();
    // One line is shown beside a fold at either end and two in the middle, so a middle run of 5
    // folds 3; f is only used when the run has more than four lines.
    const std::string f = fold(static_cast<int>(trailing || !changed ? k - 1 : k - 2));
    if (k <= 4) {
      for (const auto& line : run) body.push_back("  " + line);
    } else if (trailing) {
      body.insert(body.end(), {"  " + run.front(), f});
    } else if (!changed) {
      body.insert(body.end(), {f, "  " + run.back()});
    } else {
      body.insert(body.end(), {"  " + run.front(), f, "  " + run.back()});
    }
    run.clear();
  };
  for (const auto& line : lines) {
    if (line.kind == Kind::Same) {
      run.emplace_back(line.text);
      continue;
    }
    // A change ends the waiting run as a leading or inner one, and then marks every later run as
    // after a change.
    flush(false);
    changed = true;
    body.push_back(line.kind == Kind::Removed ? del(std::string(line.text)) : add(std::string(line.text)));
  }
  // Whatever is still waiting is the trailing run.
  flush(true);
  std::string out = "<pre class=\"diff\">";
  for (std::size_t i = 0; i < body.size(); ++i) out += (i ? "\n" : "") + body[i];
  return out + "</pre>";
}

TEST(DiffPre, MatchesTheDiffLinesOnRandomInputs) {
  std::mt19937 random(99);
  // Carriage returns and empty lines are mixed in to exercise "\r\n" handling and blank lines.
  const char* words[] = {"a", "b", "a\r", ""};
  for (int round = 0; round < 500; ++round) {
    auto make = [&] {
      std::string text;
      for (std::size_t i = random() % 24; i > 0; --i) text += std::string(words[random() % 4]) + "\n";
      // Half of the texts end without a line feed.
      if (random() % 2) text += "b";
      return text;
    };
    const std::string o = make(), n = make();
    EXPECT_EQ(html::diff_pre(o, n), reference_pre(html::line_diff(o, n))) << o << " | " << n;
  }
}

TEST(ChangeChips, Cells) {
  std::string eighty(80, 'v');
  std::vector<html::FactorPair> base = {{"model", "small"}, {"prompt", "line one\nline two\nline three"}};
  // No overrides show a muted em dash.
  EXPECT_EQ(html::change_chips({}, base), "<span class=\"muted\">\u2014</span>");
  // Keys and values are escaped; the count reads "1 change" for one and "changes" above that.
  EXPECT_EQ(html::change_chips({{"t<", "0.5&"}}, base),
            "<span class=\"override-count\">1 change</span> <span class=\"chip\"><span "
            "class=\"chip-key\">t&lt;</span> 0.5&amp;</span>");
  // An override with no value reads "unset"; chips are separated by one space.
  EXPECT_EQ(html::change_chips({{"a", std::nullopt}, {"b", std::nullopt}}, base),
            "<span class=\"override-count\">2 changes</span> "
            "<span class=\"chip\"><span class=\"chip-key\">a</span> unset</span> "
            "<span class=\"chip\"><span class=\"chip-key\">b</span> unset</span>");
  // A one-line value of 80 characters is shown inline; one character more makes it a collapsible
  // chip.
  EXPECT_EQ(html::change_chips({{"k", eighty}}, base),
            "<span class=\"override-count\">1 change</span> <span class=\"chip\"><span "
            "class=\"chip-key\">k</span> " + eighty + "</span>");
  // A key absent from the base is "added", with the value's size in kB to one decimal.
  EXPECT_EQ(html::change_chips({{"k", eighty + "v"}}, base),
            "<span class=\"override-count\">1 change</span> <details class=\"chip-details\"><summary>"
            "<span class=\"chip long\"><span class=\"chip-key\">k</span> added \u00b7 0.0 kB <span "
            "class=\"caret\">\u25b8</span></span></summary><pre>" + eighty + "v</pre></details>");
  // A multi-line value counts its lines with trailing line feeds dropped, so "a<\nb\n\n" is 2
  // lines.
  EXPECT_EQ(html::change_chips({{"k", "a<\nb\n\n"}}, base),
            "<span class=\"override-count\">1 change</span> <details class=\"chip-details\"><summary>"
            "<span class=\"chip long\"><span class=\"chip-key\">k</span> added \u00b7 2 lines <span "
            "class=\"caret\">\u25b8</span></span></summary><pre>a&lt;\nb</pre></details>");
  EXPECT_EQ(html::change_chips({{"prompt", "line one\nline 2\nline three\nline four"}}, base),
            "<span class=\"override-count\">1 change</span> <details class=\"chip-details\"><summary>"
            "<span class=\"chip long\"><span class=\"chip-key\">prompt</span> differs \u00b7 +2 \u22121 "
            "<span class=\"caret\">\u25b8</span></span></summary>" +
                html::diff_pre(base[1].value, "line one\nline 2\nline three\nline four") +
                "</details>");
  // A short base value and a long override still diff against the base.
  std::string cell = html::change_chips({{"model", "x\ny"}, {"z", "1"}}, base);
  EXPECT_NE(cell.find("differs \u00b7 +2 \u22121"), std::string::npos);
  // The last chip ends the cell with no separator after it.
  EXPECT_NE(cell.back(), ' ');
  EXPECT_TRUE(cell.starts_with("<span class=\"override-count\">2 changes</span> <details"));
  EXPECT_TRUE(cell.ends_with("<span class=\"chip-key\">z</span> 1</span>"));
}

TEST(AppendBaseConfig, DisclosureList) {
  // An empty list appends nothing to the page.
  std::string page = "x";
  html::append_base_config(Into(page), "<b>Base</b>", {});
  EXPECT_EQ(page, "x");

  std::string long_first(70, 'p');
  // Short values stay inline; a multi-line value shows its first line and its line count, and a
  // long single line shows its first 60 characters and its size; the pre keeps "\r\n" but drops
  // the trailing line feed.
  html::append_base_config(Into(page), "<b>Base</b>",
                           {{"a&", "short <v>"},
                            {"b", "first\r\nsecond\n"},
                            {"c", long_first + "\nmore"},
                            {"d", std::string(81, 'q')}});
  EXPECT_EQ(page,
            "x<details class=\"factor-list base-config\"><summary><b>Base</b></summary><dl>"
            "<dt>a&amp;</dt><dd>short &lt;v&gt;</dd>"
            "<dt>b</dt><dd><details class=\"long-value\"><summary>first&hellip; <span "
            "class=\"muted\">(2 lines)</span></summary><pre>first\r\nsecond</pre></details></dd>"
            "<dt>c</dt><dd><details class=\"long-value\"><summary>" + std::string(60, 'p') +
                "&hellip; <span class=\"muted\">(2 lines)</span></summary><pre>" + long_first +
                "\nmore</pre></details></dd>"
                "<dt>d</dt><dd><details class=\"long-value\"><summary>" + std::string(60, 'q') +
                "&hellip; <span class=\"muted\">(0.0 kB)</span></summary><pre>" +
                std::string(81, 'q') + "</pre></details></dd></dl></details>\n");
}

TEST(FactorDetailsDiffed, DiffOnlyForChangedLongValues) {
  std::vector<html::FactorPair> base = {{"a", "same\nlong"}, {"b", "short"}, {"c", "x"}};
  // Without factors only the escaped summary text is returned.
  EXPECT_EQ(html::factor_details_diffed("Sum<", {}, base, "base"), "Sum&lt;");
  // a equals its base and b is short, so neither is diffed; c differs and spans lines, so it gets
  // a diff; new has no base and is shown plain.
  std::string out = html::factor_details_diffed(
      "Sum<", {{"a", "same\nlong"}, {"b", "other"}, {"c", "x\ny"}, {"new", "n\nm"}}, base, "<base>");
  EXPECT_EQ(out,
            "<details class=\"factor-list\"><summary>Sum&lt;</summary><dl>"
            "<dt>a</dt><dd><pre>same\nlong</pre></dd>"
            "<dt>b</dt><dd>other</dd>"
            "<dt>c</dt><dd><details class=\"long-value\"><summary>differs from &lt;base&gt; <span "
            "class=\"muted\">&middot; +1 \u22120</span></summary>" + html::diff_pre("x", "x\ny") +
                "</details></dd>"
                "<dt>new</dt><dd><pre>n\nm</pre></dd></dl></details>");
  // Same-line "x" followed by added "y" is the +1 −0 counted above.
  EXPECT_EQ(html::diff_pre("x", "x\ny"), "<pre class=\"diff\">  x\n" + add("y") + "</pre>");
}


TEST(DiffMemo, ComputesEachPairOfContentsOnce) {
  html::DiffMemo memo;
  auto check = [&memo](std::string_view o, std::string_view n, std::size_t computed) {
    // The memo's script must equal diff_runs of a fresh line diff, and computed() counts pairs
    // diffed so far.
    EXPECT_EQ(memo.script(o, n), html::diff_runs(html::line_diff(o, n))) << o << " | " << n;
    EXPECT_EQ(memo.computed(), computed) << o << " | " << n;
  };
  // Equal contents from different storage are one pair.
  std::vector<std::string> olds(5, "a\nb\nc"), news(5, "a\nx\nc\nd");
  // Five separately stored copies of one pair cost one computation.
  for (std::size_t i = 0; i < olds.size(); ++i) check(olds[i], news[i], 1);
  // Pairs that differ in any way are computed afresh, whatever they share.
  struct Case {
    const char* old_text;
    const char* new_text;
    std::size_t computed;
  } cases[] = {
      {"a\nx\nc\nd", "a\nb\nc", 2},    // the same texts swapped
      {"a\nb\nc", "a\nx\nc\nd\n", 3},  // one byte more
      {"a\nb\nc", "a\nx\nc\ne", 4},    // one byte other
      {"a\nb", "\nc", 5},              // the same bytes split elsewhere
      {"a\nb\n", "c", 6},
      {"a\nb\nc", "a\nx\nc\nd", 6},    // the first pair again
      {"a\nb\n", "c", 6},
      {"", "", 7},
      {"", "", 7},
  };
  // The first pair and the pair of empty texts come back without a new computation, so earlier
  // results stay held across these pairs.
  for (const auto& c : cases) check(c.old_text, c.new_text, c.computed);
}

TEST(DiffMemo, WidgetsRenderAsWithoutIt) {
  const std::string prompt = "line one\nline two\nline three\n" + std::string(90, 'p');
  const std::string other = "line one\nline 2\nline three\n" + std::string(90, 'p') + "\nmore";
  std::vector<html::FactorPair> base;
  std::vector<html::Override> overrides;
  std::vector<html::FactorPair> factors;
  // Forty factors state the one long value, each in its own storage, beside a short and an
  // added one.
  for (int i = 0; i < 40; ++i) {
    const std::string name = fmt::format("f{:02}", i);
    base.push_back({name, prompt});
    overrides.push_back({name, other});
    // Odd factors equal their base and need no diff; even ones differ from it.
    factors.push_back({name, i % 2 ? prompt : other});
  }
  base.push_back({"model", "small"});
  overrides.push_back({"model", std::string("large")});
  overrides.push_back({"new", std::string("a\nb")});
  factors.push_back({"new", "a\nb"});

  html::DiffMemo memo;
  EXPECT_EQ(html::change_chips(overrides, base, &memo), html::change_chips(overrides, base));
  EXPECT_EQ(html::factor_details_diffed("#2", factors, base, "#1", &memo),
            html::factor_details_diffed("#2", factors, base, "#1"));
  // One computation served all forty chips and twenty factor diffs.
  EXPECT_EQ(memo.computed(), 1u);

  // Written straight into the page, the bytes are the same.
  std::string page;
  html::append_change_chips(Into(page), overrides, base, &memo);
  EXPECT_EQ(page, html::change_chips(overrides, base));
  page.clear();
  // The writing forms match the string forms for empty inputs too.
  html::append_change_chips(Into(page), {}, base, &memo);
  EXPECT_EQ(page, html::change_chips({}, base));
  page.clear();
  html::append_factor_details_diffed(Into(page), "#2", factors, base, "#1", &memo);
  EXPECT_EQ(page, html::factor_details_diffed("#2", factors, base, "#1"));
  page.clear();
  html::append_factor_details_diffed(Into(page), "#<2>", {}, base, "#1", &memo);
  EXPECT_EQ(page, "#&lt;2&gt;");
  // The writing forms reuse the memo's stored pair.
  EXPECT_EQ(memo.computed(), 1u);
}

// A long text whose first line differs between the two sides, so that the line diff fills its
// whole table (4,096 lines each way: just within the cell budget) and shows only a few lines.
std::string aliased_text(char first) {
  // Builds a YAML double-quoted scalar: each "\\n" is a backslash and n, which YAML reads as a
  // line feed, giving 4096 lines of which only the first differs between the two sides.
  std::string text(1, first);
  for (int i = 1; i < 4096; ++i) text += i % 2 ? "\\na" : "\\nb";
  return '"' + text + '"';
}

// The first factor defines the text under an anchor when define is set, and every other factor is
// an alias of it, so the file states the long text once however many factors use it.
std::string factors_aliasing(std::string_view indent, char first, const std::string& anchor,
                             bool define, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += fmt::format("{}f{:03}: ", indent, i);
    out += define && i == 0 ? "&" + anchor + " " + aliased_text(first) : "*" + anchor;
    out += '\n';
  }
  return out;
}

// Configuration 0 is the base and holds the 'x' text; every other configuration holds the 'y' text
// under its own anchor t.
std::string exploration(int k, int aliases) {
  return fmt::format(
      "schemaVersion: zintu-explore-1\nserviceContractId: svc\nconfiguration: c{0}\n"
      "configurationName: c{0}\n{1}factors:\n{2}execution:\n  samplesPlanned: 4\n"
      "  samplesExecuted: 4\n  terminationReason: COMPLETED\nstatistics:\n  observed: 0.5\n"
      "  successes: 2\n  failures: 2\n",
      k, k == 0 ? "baseConfiguration: true\n" : "",
      factors_aliasing("  ", k == 0 ? 'x' : 'y', "t", true, aliases));
}

// Odd iterations use the 'x' text under anchor x, even ones the 'y' text under anchor y; only
// iterations 1 and 2 define their anchor, and later ones alias it.
std::string optimization(int iterations, int aliases) {
  std::string out =
      "schemaVersion: zintu-optimize-1\nserviceContractId: svc\nexperimentId: e\n"
      "objective: MAXIMIZE\ntermination: COMPLETED\niterations:\n";
  for (int i = 1; i <= iterations; ++i) {
    const bool odd = i % 2 == 1;
    out += fmt::format(
        "  - iteration: {}\n    factors:\n{}    score: 0.5\n    execution:\n"
        "      samplesExecuted: 4\n      terminationReason: COMPLETED\n    statistics:\n"
        "      observed: 0.5\n      successes: 2\n      failures: 2\n",
        i, factors_aliasing("      ", odd ? 'x' : 'y', odd ? "x" : "y", i <= 2, aliases));
  }
  out += fmt::format(
      "convergence:\n  totalIterations: {}\n  bestIteration: 1\n  bestScore: 0.5\n"
      "  terminationReason: COMPLETED\n",
      iterations);
  return out;
}

// Many factors aliasing one long text, in every configuration: each of hundreds of factor
// diffs is the same pair of texts. Diffed once per pair, the page costs a fraction of a
// second (about 1.5 s under the sanitizers); diffed per factor, it costs 4 to 8 s of CPU in
// a release build, and the limit stops the run.
TEST(RepeatedFactorDiffs, RenderWithinACpuLimit) {
  struct Case {
    const char* kind;
    std::vector<std::pair<std::string, std::string>> files;
    std::size_t diffs;  // diff blocks on the page
  } cases[] = {
      {"explore", {}, 5 * 120},
      // Iterations alternate the two texts: each diffs against the original and against its
      // predecessor.
      {"optimize", {{"svc/run.yaml", optimization(5, 60)}}, 2 * 60 + 4 * 60},
  };
  // Six exploration files: the base configuration and five that differ from it in each of 120
  // factors.
  for (int k = 0; k < 6; ++k)
    cases[0].files.emplace_back(fmt::format("svc/{:02}.yaml", k), exploration(k, 120));
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers multiply the cost of every step; the limit still stops diffing each alias.
  const std::string limit = "ulimit -t 12";
#else
  // The shell's CPU limit ends the run with a nonzero status once it is spent.
  const std::string limit = "ulimit -t 3";
#endif
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [name, text] : c.files) dir.write(name, text);
    const auto r = testing_support::run_zintu_in_shell(limit, {c.kind, dir.path().string()});
    EXPECT_EQ(r.status, 0) << c.kind << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.kind;
    // Output of a failed run is not counted.
    if (r.status != 0) continue;
    std::size_t blocks = 0;
    // Each search resumes one character past the previous hit, counting every opening of a diff
    // block.
    for (std::size_t at = r.out.find("<pre class=\"diff\">"); at != std::string::npos;
         at = r.out.find("<pre class=\"diff\">", at + 1))
      ++blocks;
    EXPECT_EQ(blocks, c.diffs) << c.kind;
    // First line "x" against "y", then 4095 unchanged lines as a trailing run: "  a" shown and
    // 4094 folded.
    EXPECT_NE(r.out.find("<pre class=\"diff\"><span class=\"del\">\u2212 x</span>\n<span "
                         "class=\"add\">+ y</span>\n  a\n<span class=\"fold\">\u22ef 4094 lines "
                         "unchanged \u22ef</span></pre>"),
              std::string::npos)
        << c.kind;
  }
}

}  // namespace
