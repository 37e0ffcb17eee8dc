// Checking UTF-8: the validator that reads a run of ASCII 16 bytes at a time decides exactly
// as a decoder that goes one code point at a time.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/utf8.h"

namespace {

// One code point at a time, as text::decode_code_point reads them: the plain definition.
bool valid_by_code_points(std::string_view s) {
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = text::decode_code_point(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

struct Case {
  std::string bytes;
  bool valid;
};

// Sequences at the edges of what is well-formed.
const Case kCases[] = {
    {"", true},
    {"a", true},
    {std::string(1, '\0'), true},
    {"\x7f", true},
    {"\x80", false},                      // a continuation byte alone
    {"\xbf", false},
    {"\xc0\x80", false},                  // overlong NUL
    {"\xc1\xbf", false},                  // overlong U+007F
    {"\xc2\x80", true},                   // U+0080
    {"\xdf\xbf", true},                   // U+07FF
    {"\xc2", false},                      // cut short at the end
    {"\xc2\x41", false},
    {"\xe0\x80\x80", false},              // overlong
    {"\xe0\x9f\xbf", false},              // overlong U+07FF
    {"\xe0\xa0\x80", true},               // U+0800
    {"\xed\x9f\xbf", true},               // U+D7FF
    {"\xed\xa0\x80", false},              // U+D800, a surrogate
    {"\xed\xbf\xbf", false},              // U+DFFF
    {"\xee\x80\x80", true},               // U+E000
    {"\xef\xbf\xbf", true},               // U+FFFF
    {"\xef\xbb\xbf", true},               // a byte order mark
    {"\xe2\x82", false},                  // cut short
    {"\xe2\x82\x41", false},
    {"\xf0\x80\x80\x80", false},          // overlong
    {"\xf0\x8f\xbf\xbf", false},          // overlong U+FFFF
    {"\xf0\x90\x80\x80", true},           // U+10000
    {"\xf4\x8f\xbf\xbf", true},           // U+10FFFF
    {"\xf4\x90\x80\x80", false},          // above U+10FFFF
    {"\xf5\x80\x80\x80", false},
    {"\xf8\x88\x80\x80\x80", false},      // five bytes
    {"\xfe", false},
    {"\xff", false},
    {"\xf0\x9f\x98", false},              // cut short
    {"\xf0\x9f\x98\x80", true},           // U+1F600
    {"caf\xc3\xa9", true},
    {std::string("a\0b\xff", 4), false},  // an invalid byte after a zero byte still counts
    {std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xc3\xa9", 18), true},
};

// Every case at every offset around the 8- and 16-byte blocks, after ASCII or zero bytes and
// followed by more, so that a sequence stands across each block boundary somewhere.
TEST(IsUtf8, SameAsOneCodePointAtATimeAtEveryOffset) {
  for (const auto& c : kCases) {
    ASSERT_EQ(valid_by_code_points(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    for (char pad : {'x', '\0'}) {
      for (std::size_t before = 0; before <= 33; ++before) {
        for (std::size_t after : {0, 1, 7, 15, 16, 17}) {
          std::string s = std::string(before, pad) + c.bytes + std::string(after, pad);
          EXPECT_EQ(text::is_utf8(s), c.valid) << testing::PrintToString(c.bytes) << " at " << before << "+" << after;
        }
      }
    }
  }
}

// All one- and two-byte texts, and every lead byte with every second byte and a choice of
// third and fourth bytes, each at the end of a 16-byte block and straddling it.
TEST(IsUtf8, SameAsOneCodePointAtATimeForEveryLeadAndSecondByte) {
  const unsigned char tails[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc2, 0xff};
  std::size_t mismatches = 0;
  for (int a = 0; a < 256; ++a) {
    for (int b = -1; b < 256; ++b) {
      std::string seq(1, static_cast<char>(a));
      if (b >= 0) seq += static_cast<char>(b);
      for (int t = -1; t < static_cast<int>(sizeof tails); ++t) {
        std::string s3 = seq;
        if (t >= 0) s3 += static_cast<char>(tails[t]);
        for (int u = -1; u < (a >= 0xf0 && t >= 0 ? static_cast<int>(sizeof tails) : 0); ++u) {
          std::string s = s3;
          if (u >= 0) s += static_cast<char>(tails[u]);
          for (std::size_t before : {0, 14, 15}) {
            std::string padded = std::string(before, 'x') + s + "yz";
            if (text::is_utf8(padded) != valid_by_code_points(padded) && ++mismatches <= 10)
              ADD_FAILURE() << testing::PrintToString(padded);
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(IsUtf8, LongTexts) {
  std::string ascii(1 << 20, 'a');
  EXPECT_TRUE(text::is_utf8(ascii));
  EXPECT_TRUE(text::is_utf8(std::string(1 << 20, '\0')));
  for (std::size_t at : {std::size_t{0}, std::size_t{8}, std::size_t{15}, std::size_t{16}, ascii.size() - 1}) {
    std::string bad = ascii;
    bad[at] = '\x80';
    EXPECT_FALSE(text::is_utf8(bad)) << at;
  }
  std::string mixed;
  for (int i = 0; i < 10000; ++i) mixed += "ab\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 long ascii run here!\n";
  EXPECT_TRUE(text::is_utf8(mixed));
  mixed.pop_back();
  mixed.back() = '\xf0';
  EXPECT_FALSE(text::is_utf8(mixed));
}

// The one-line form writes what would break the line, or hide or reorder what it shows, as
// the quoted form writes it; every other character, combining marks included, stays.
TEST(OneLine, InvisibleCharactersAreWrittenOut) {
  struct Case { std::string in; std::string shown; };
  const Case cases[] = {
      {"plain \"q\" \\ path", "plain \"q\" \\ path"},
      {"a\nb\tc\x1b[31m\xc2\x85", "a\\nb\\tc\\u{1b}[31m\\u{85}"},
      {"\xef\xbb\xbfzintu-baseline-1", "\\u{feff}zintu-baseline-1"},                    // byte order mark
      {"report-\xe2\x80\xaelmth.exe", "report-\\u{202e}lmth.exe"},                   // right-to-left override
      {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u{2066}x\\u{2069}"},                             // isolates
      {"a\xe2\x80\x8b" "b\xe2\x80\x8d" "c\xe2\x81\xa0" "d", "a\\u{200b}b\\u{200d}c\\u{2060}d"},     // zero-width
      {"line\xe2\x80\xa8para\xe2\x80\xa9", "line\\u{2028}para\\u{2029}"},               // separators
      {"soft\xc2\xadhyphen \xf3\xa0\x80\x81tag", "soft\\u{ad}hyphen \\u{e0001}tag"},
      // Printable characters stay, whatever the quoted form makes of them.
      {"e\xcc\x81 \xc2\xa0\xe2\x80\x83 \xef\xbf\xbd \xe2\x80\x94 \xf0\x9f\x98\x80", "e\xcc\x81 \xc2\xa0\xe2\x80\x83 \xef\xbf\xbd \xe2\x80\x94 \xf0\x9f\x98\x80"},
      {"bad \xff\xe2\x80", "bad \xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::one_line(c.in), c.shown) << testing::PrintToString(c.in);
}

// Every character the one-line form writes out, the quoted form writes out the same way.
TEST(OneLine, WritesOutOnlyWhatTheQuotedFormWritesOut) {
  std::size_t written_out = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s;
    text::append_code_point(s, cp);
    const std::string line = text::one_line(s);
    if (line == s) continue;
    ++written_out;
    EXPECT_EQ("\"" + line + "\"", text::quoted(s)) << std::hex << static_cast<std::uint32_t>(cp);
  }
  // 65 controls, 163 format characters, two separators.
  EXPECT_EQ(written_out, 65u + 163u + 2u);
}

}  // namespace
