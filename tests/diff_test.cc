#include "html/diff.h"

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

using testing_support::Into;

namespace {

using Kind = html::DiffLine::Kind;

// Compact notation for expectations: "=a", "-a", "+a".
std::vector<std::string> notate(const std::vector<html::DiffLine>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    char sign = line.kind == Kind::Same ? '=' : line.kind == Kind::Removed ? '-' : '+';
    out.push_back(sign + std::string(line.text));
  }
  return out;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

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
  for (const auto& c : cases)
    EXPECT_EQ(notate(html::line_diff(c.old_text, c.new_text)), c.expected)
        << c.old_text << " | " << c.new_text;
}

// The full-table longest-common-subsequence diff written out directly, to hold the compact
// implementation to the same choices on random inputs.
std::vector<std::string> reference_diff(const std::vector<std::string>& o,
                                        const std::vector<std::string>& n) {
  const std::size_t m = o.size(), k = n.size();
  std::vector<std::vector<int>> table(m + 1, std::vector<int>(k + 1, 0));
  for (std::size_t i = m; i-- > 0;)
    for (std::size_t j = k; j-- > 0;)
      table[i][j] = o[i] == n[j] ? table[i + 1][j + 1] + 1
                                 : std::max(table[i + 1][j], table[i][j + 1]);
  std::vector<std::string> out;
  std::size_t i = 0, j = 0;
  while (i < m && j < k) {
    if (o[i] == n[j]) {
      out.push_back("=" + o[i]);
      ++i, ++j;
    } else if (table[i + 1][j] < table[i][j + 1]) {
      out.push_back("+" + n[j++]);
    } else {
      out.push_back("-" + o[i++]);
    }
  }
  for (; i < m; ++i) out.push_back("-" + o[i]);
  for (; j < k; ++j) out.push_back("+" + n[j]);
  return out;
}

TEST(LineDiff, MatchesTheFullTableOnRandomInputs) {
  std::mt19937 random(1234);
  for (int round = 0; round < 500; ++round) {
    auto make = [&random] {
      std::vector<std::string> lines(random() % 12);
      for (auto& line : lines) line = std::string(1, static_cast<char>('a' + random() % 4));
      return lines;
    };
    std::vector<std::string> o = make(), n = make();
    EXPECT_EQ(notate(html::line_diff(join(o), join(n))), reference_diff(o, n)) << round;
  }
}

std::vector<std::string> numbered(std::size_t count, const std::string& stem) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) lines.push_back(stem + std::to_string(i));
  return lines;
}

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
  ASSERT_EQ(lines.size(), 400002u);
  EXPECT_EQ(lines.front(), (html::DiffLine{Kind::Same, "head"}));
  EXPECT_EQ(lines[1], (html::DiffLine{Kind::Removed, "old0"}));
  EXPECT_EQ(lines[200001], (html::DiffLine{Kind::Added, "new0"}));
  EXPECT_EQ(lines.back(), (html::DiffLine{Kind::Same, "tail"}));
  std::string block = html::diff_pre(old_text, new_text);
  EXPECT_EQ(block.substr(0, 24), "<pre class=\"diff\">  head");
}

std::string fold(int n) { return "<span class=\"fold\">\u22ef " + std::to_string(n) + " lines unchanged \u22ef</span>"; }
std::string del(const std::string& s) { return "<span class=\"del\">\u2212 " + s + "</span>"; }
std::string add(const std::string& s) { return "<span class=\"add\">+ " + s + "</span>"; }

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
    if (!c.body.empty()) expected.pop_back();
    expected += "</pre>";
    EXPECT_EQ(html::diff_pre(c.old_text, c.new_text), expected) << c.old_text;
  }
}

TEST(ChangeChips, Cells) {
  std::string eighty(80, 'v');
  std::vector<html::FactorPair> base = {{"model", "small"}, {"prompt", "line one\nline two\nline three"}};
  EXPECT_EQ(html::change_chips({}, base), "<span class=\"muted\">\u2014</span>");
  EXPECT_EQ(html::change_chips({{"t<", "0.5&"}}, base),
            "<span class=\"override-count\">1 change</span> <span class=\"chip\"><span "
            "class=\"chip-key\">t&lt;</span> 0.5&amp;</span>");
  EXPECT_EQ(html::change_chips({{"a", std::nullopt}, {"b", std::nullopt}}, base),
            "<span class=\"override-count\">2 changes</span> "
            "<span class=\"chip\"><span class=\"chip-key\">a</span> unset</span> "
            "<span class=\"chip\"><span class=\"chip-key\">b</span> unset</span>");
  EXPECT_EQ(html::change_chips({{"k", eighty}}, base),
            "<span class=\"override-count\">1 change</span> <span class=\"chip\"><span "
            "class=\"chip-key\">k</span> " + eighty + "</span>");
  EXPECT_EQ(html::change_chips({{"k", eighty + "v"}}, base),
            "<span class=\"override-count\">1 change</span> <details class=\"chip-details\"><summary>"
            "<span class=\"chip long\"><span class=\"chip-key\">k</span> added \u00b7 0.0 kB <span "
            "class=\"caret\">\u25b8</span></span></summary><pre>" + eighty + "v</pre></details>");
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
  EXPECT_NE(cell.back(), ' ');
  EXPECT_TRUE(cell.starts_with("<span class=\"override-count\">2 changes</span> <details"));
  EXPECT_TRUE(cell.ends_with("<span class=\"chip-key\">z</span> 1</span>"));
}

TEST(AppendBaseConfig, DisclosureList) {
  std::string page = "x";
  html::append_base_config(Into(page), "<b>Base</b>", {});
  EXPECT_EQ(page, "x");

  std::string long_first(70, 'p');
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
  EXPECT_EQ(html::factor_details_diffed("Sum<", {}, base, "base"), "Sum&lt;");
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
  EXPECT_EQ(html::diff_pre("x", "x\ny"), "<pre class=\"diff\">  x\n" + add("y") + "</pre>");
}

}  // namespace
