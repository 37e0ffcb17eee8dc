// The YAML value tree: parsing, scalar resolution, limits, messages and positions.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include <fmt/format.h>

#include "yaml/describe.h"
#include "yaml/tree.h"
#include "yaml/value.h"

// What parsing a text asks of the heap: the program's own operator new counts the bytes it
// hands out while a test asks it to (libyaml's buffers come from malloc and are not counted).
namespace {
bool counting_allocations = false;
std::size_t allocated_bytes = 0;
}  // namespace

namespace {
// Out of line, so that the compiler does not take a free() after an operator new for a mismatch.
[[gnu::noinline]] void* take(std::size_t n) noexcept {
  if (counting_allocations) allocated_bytes += n;
  return std::malloc(n == 0 ? 1 : n);
}
[[gnu::noinline]] void give_back(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(std::size_t n) {
  if (void* p = take(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return take(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return take(n); }
void operator delete(void* p) noexcept { give_back(p); }
void operator delete[](void* p) noexcept { give_back(p); }
void operator delete(void* p, std::size_t) noexcept { give_back(p); }
void operator delete[](void* p, std::size_t) noexcept { give_back(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give_back(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give_back(p); }

namespace {

using yaml::Mapping;
using yaml::Null;
using yaml::Sequence;
using yaml::Tagged;
using yaml::YamlValue;

YamlValue parsed(std::string_view text) {
  auto r = YamlValue::parse(text);
  EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error().message);
  return r ? *r : YamlValue{};
}

// The value of the only key of a one-entry document mapping.
YamlValue value_of(std::string_view text) {
  YamlValue doc = parsed(text);
  const auto* m = std::get_if<Mapping>(&doc.value);
  if (!m || m->size() != 1) {
    ADD_FAILURE() << text << " is no one-entry mapping";
    return {};
  }
  return m->front().second;
}

struct ErrorCase {
  std::string text;
  std::string message;
  std::optional<yaml::Mark> position;
};

void expect_error(const ErrorCase& c) {
  auto r = YamlValue::parse(c.text);
  ASSERT_FALSE(r.has_value()) << c.text;
  EXPECT_EQ(r.error().message, c.message) << c.text;
  ASSERT_EQ(r.error().position.has_value(), c.position.has_value()) << c.text;
  if (c.position) {
    EXPECT_EQ(r.error().position->line, c.position->line) << c.text;
    EXPECT_EQ(r.error().position->column, c.position->column) << c.text;
  }
}

std::string nested(int depth, std::string_view inner = "") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(YamlParse, NullDocuments) {
  for (std::string_view text : {"", "# only a comment\n", "---\n", "---", "  \n\n", "--- # c\n...\n"}) {
    YamlValue v = parsed(text);
    EXPECT_TRUE(v.is_null()) << '"' << text << '"';
  }
}

TEST(YamlParse, Errors) {
  const std::string more = "deserializing from YAML containing more than one document is not supported";
  const ErrorCase cases[] = {
      // more than one document, also an empty one, never with a position
      {"a: 1\n---\nb: 2\n", more, std::nullopt},
      {"a: 1\n---\n", more, std::nullopt},
      {"--- a\n--- b\n", more, std::nullopt},
      // duplicate keys: prefix, suffix and the mapping's position
      {"a: 1\na: 2\n", "duplicate entry with key \"a\"", yaml::Mark{1, 1}},
      {"schemaVersion: x\nid: y\nexecution:\n  a: 1\n  a: 2\n",
       "execution: duplicate entry with key \"a\" at line 4 column 3", yaml::Mark{4, 3}},
      {"0x10: a\n16: b\n", "duplicate entry with key 16", yaml::Mark{1, 1}},
      {"x:\n  - {1.5: a, 1.50: b}\n", "x[0]: duplicate entry with key 1.5 at line 2 column 5", yaml::Mark{2, 5}},
      {".nan: a\n.NaN: b\n", "duplicate entry with key .nan", yaml::Mark{1, 1}},
      {"true: a\nTrue: b\n", "duplicate entry with key `true`", yaml::Mark{1, 1}},
      {"~: a\nnull: b\n", "duplicate entry with null key", yaml::Mark{1, 1}},
      {"? [1, 2]\n: a\n? [1, 2]\n: b\n", "duplicate entry in YAML map", yaml::Mark{1, 1}},
      {"? {a: 1, b: 2}\n: a\n? {b: 2, a: 1}\n: b\n", "duplicate entry in YAML map", yaml::Mark{1, 1}},
      {"!x a: 1\n!<!x> a: 2\n", "duplicate entry in YAML map", yaml::Mark{1, 1}},
      {"!!str a: 1\na: 2\n", "duplicate entry with key \"a\"", yaml::Mark{1, 1}},
      {"\"a\\tb\": 1\n'a\tb': 2\n", "duplicate entry with key \"a\\tb\"", yaml::Mark{1, 1}},
      // integers beyond 64 bits: node path, found phrase, scalar position
      {"execution:\n  samplesExecuted: 18446744073709551616\n",
       "execution.samplesExecuted: invalid type: integer `18446744073709551616` as u128, expected any YAML value "
       "at line 2 column 20",
       yaml::Mark{2, 20}},
      {"-9223372036854775809", "invalid type: integer `-9223372036854775809` as i128, expected any YAML value",
       yaml::Mark{1, 1}},
      {"- 0x10000000000000000", ".[0]: invalid type: integer `18446744073709551616` as u128, expected any YAML value at line 1 column 3",
       yaml::Mark{1, 3}},
      // standard tags that reject their text
      {"!!int abc", "invalid value: string \"abc\", expected an integer", yaml::Mark{1, 1}},
      {"a: !!float x", "a: invalid value: string \"x\", expected a float at line 1 column 4", yaml::Mark{1, 4}},
      {"a:\n  - b: !!bool yes", "a[0].b: invalid value: string \"yes\", expected a boolean at line 2 column 8",
       yaml::Mark{2, 8}},
      {"a: !!null ''", "a: invalid value: string \"\", expected null at line 1 column 4", yaml::Mark{1, 4}},
      {"? [1]\n: !!int x", "?: invalid value: string \"x\", expected an integer at line 2 column 3", yaml::Mark{2, 3}},
      // columns count characters, not bytes
      {"\xc3\xa9\xc3\xa9: !!int x", "\xc3\xa9\xc3\xa9: invalid value: string \"x\", expected an integer at line 1 column 5",
       yaml::Mark{1, 5}},
      // anchors
      {"a: *x\nb: &x 1\n", "unknown anchor at line 1 column 4", yaml::Mark{1, 4}},
      {"*x", "unknown anchor", yaml::Mark{1, 1}},
      {"&a [*a]", "recursion limit exceeded", yaml::Mark{1, 1}},
      {"a: &a {b: *a}", "recursion limit exceeded at line 1 column 4", yaml::Mark{1, 4}},
      // libyaml's own problems, with context
      {"a: 1\nb: c: d", "mapping values are not allowed in this context at line 2 column 5", yaml::Mark{2, 5}},
      {"key: [1\n", "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence at line 1 column 6",
       yaml::Mark{2, 1}},
      {"{a: 1", "did not find expected ',' or '}' at line 2 column 1, while parsing a flow mapping", yaml::Mark{2, 1}},
      {"'abc", "found unexpected end of stream at line 1 column 5, while scanning a quoted scalar", yaml::Mark{1, 5}},
      {"\t- a", "found character that cannot start any token, while scanning for the next token", yaml::Mark{1, 1}},
      {std::string("a\x01", 2), "control characters are not allowed at position 1", yaml::Mark{1, 1}},
      {"a: \"\xff\"", "invalid leading UTF-8 octet at position 4", yaml::Mark{1, 1}},
      // a failure while building comes before a later libyaml problem
      {"a: 1\na: 2\nb: [", "duplicate entry with key \"a\"", yaml::Mark{1, 1}},
      {"a: *x\n]", "unknown anchor at line 1 column 4", yaml::Mark{1, 4}},
      {"a: 1\n]", "did not find expected key at line 2 column 1, while parsing a block mapping", yaml::Mark{2, 1}},
  };
  for (const ErrorCase& c : cases) expect_error(c);
}

TEST(YamlParse, DocumentEndAndCommentsAfterIt) {
  YamlValue v = parsed("a: 1\n...\n# trailing\n");
  ASSERT_NE(v.find("a"), nullptr);
}

struct ScalarCase {
  std::string text;
  YamlValue expected;
};

TEST(YamlParse, PlainScalarResolution) {
  const double inf = std::numeric_limits<double>::infinity();
  const ScalarCase cases[] = {
      {"~", {Null{}}},
      {"null", {Null{}}},
      {"Null", {Null{}}},
      {"NULL", {Null{}}},
      {"", {Null{}}},
      {"nULL", {std::string("nULL")}},
      {"true", {true}},
      {"True", {true}},
      {"FALSE", {false}},
      {"yes", {std::string("yes")}},
      {"on", {std::string("on")}},
      {"007", {std::string("007")}},
      {"-01", {std::string("-01")}},
      {"+007", {std::string("+007")}},
      {"0", {std::uint64_t{0}}},
      {"0x1F", {std::uint64_t{31}}},
      {"0x1f", {std::uint64_t{31}}},
      {"0X1F", {std::string("0X1F")}},
      {"0o17", {std::uint64_t{15}}},
      {"0b101", {std::uint64_t{5}}},
      {"+5", {std::uint64_t{5}}},
      {"-0", {std::uint64_t{0}}},
      {"-0x0", {std::uint64_t{0}}},
      {"-5", {std::int64_t{-5}}},
      {"-0x10", {std::int64_t{-16}}},
      {"0x+5", {std::string("0x+5")}},
      {"+0x-5", {std::string("+0x-5")}},
      {"0x", {std::string("0x")}},
      {"18446744073709551615", {std::uint64_t{18446744073709551615u}}},
      {"-9223372036854775808", {std::int64_t{INT64_MIN}}},
      {"1e3", {1000.0}},
      {".5", {0.5}},
      {"5.", {5.0}},
      {"-1.5e-3", {-0.0015}},
      {"+1.5", {1.5}},
      {"0.5", {0.5}},
      {"00.5", {0.5}},
      {"1e400", {std::string("1e400")}},
      {"1e-400", {0.0}},
      {"4e-320", {4e-320}},  // subnormal: a value, not an underflow to zero
      {"nan", {std::string("nan")}},
      {"inf", {std::string("inf")}},
      {"1_000", {std::string("1_000")}},
      {".inf", {inf}},
      {"+.inf", {inf}},
      {"-.INF", {-inf}},
      {"+.nan", {std::string("+.nan")}},
      {"++1", {std::string("++1")}},
      {"+-1", {std::string("+-1")}},
      {"1e", {std::string("1e")}},
      {".", {std::string(".")}},
      {"0x1.8p1", {std::string("0x1.8p1")}},
      // wider than 128 bits: no integer, but still a float
      {"340282366920938463463374607431768211456", {340282366920938463463374607431768211456.0}},
      {"<<", {std::string("<<")}},
      // quoted and block scalars are never resolved
      {"'7'", {std::string("7")}},
      {"\"true\"", {std::string("true")}},
      {"''", {std::string("")}},
      {"|\n  12\n", {std::string("12\n")}},
      // standard tags
      {"!!int '12'", {std::uint64_t{12}}},
      {"!!float 1", {1.0}},
      {"!!float '007'", {7.0}},
      {"!!bool 'true'", {true}},
      {"!!null ~", {Null{}}},
      {"!!str 5", {std::string("5")}},
      {"!!binary aGk=", {std::string("aGk=")}},
  };
  for (const ScalarCase& c : cases) {
    YamlValue v = value_of("k: " + c.text);
    EXPECT_EQ(v.value.index(), c.expected.value.index()) << c.text;
    if (v.value.index() != c.expected.value.index()) continue;
    if (auto* d = std::get_if<double>(&v.value)) {
      EXPECT_EQ(*d, std::get<double>(c.expected.value)) << c.text;
    } else {
      EXPECT_TRUE(v == c.expected) << c.text;
    }
  }
  YamlValue nan = value_of("k: .NaN");
  ASSERT_TRUE(std::holds_alternative<double>(nan.value));
  EXPECT_TRUE(std::isnan(std::get<double>(nan.value)));
}

TEST(YamlParse, KeysThatDifferOnlyInFormAreDistinct) {
  YamlValue doc = parsed("1: a\n1.0: b\n-1: c\n'1': d\n!x 1: e\n");
  EXPECT_EQ(std::get<Mapping>(doc.value).size(), 5u);
}

TEST(YamlParse, TagsAndTaggedNodes) {
  YamlValue v = value_of("k: !x 5");
  const auto* t = std::get_if<Tagged>(&v.value);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->tag, "x");
  EXPECT_TRUE(*t->node == YamlValue{std::uint64_t{5}});

  v = value_of("k: ! 5");
  t = std::get_if<Tagged>(&v.value);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->tag, "!");

  v = value_of("k: !x '5'");
  t = std::get_if<Tagged>(&v.value);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(*t->node == YamlValue{std::string("5")});

  v = value_of("k: !x [1]");
  t = std::get_if<Tagged>(&v.value);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(std::holds_alternative<Sequence>(t->node->value));

  // standard tags on collections are ignored
  EXPECT_TRUE(std::holds_alternative<Sequence>(value_of("k: !!seq [1]").value));
  EXPECT_TRUE(std::holds_alternative<Mapping>(value_of("k: !!map {a: 1}").value));

  // a local tag resolves its plain scalar as if untagged, overflow included
  expect_error({"k: !x 18446744073709551616",
                "k: invalid type: integer `18446744073709551616` as u128, expected any YAML value at line 1 column 4",
                yaml::Mark{1, 4}});
}

TEST(YamlParse, StripTagsAndFind) {
  // YAML cannot write a node with two tags: build one by hand.
  YamlValue inner{std::uint64_t{2}};
  YamlValue once{Tagged{"y", std::make_shared<const YamlValue>(inner)}};
  YamlValue twice{Tagged{"x", std::make_shared<const YamlValue>(once)}};
  EXPECT_TRUE(YamlValue::strip_tags(twice) == inner);
  EXPECT_EQ(&YamlValue::strip_tags(inner), &inner);

  YamlValue m = parsed("!a a: 1\na: 2\nb: 3\n");
  ASSERT_NE(m.find("a"), nullptr);
  EXPECT_TRUE(*m.find("a") == YamlValue{std::uint64_t{2}});
  EXPECT_EQ(m.find("c"), nullptr);
  EXPECT_EQ(parsed("[1]").find("a"), nullptr);
}

TEST(YamlParse, AnchorsAndAliases) {
  YamlValue doc = parsed("a: &x [1, 2]\nb: *x\nc: &x 3\nd: *x\n");
  EXPECT_TRUE(*doc.find("b") == *doc.find("a"));
  EXPECT_TRUE(*doc.find("d") == YamlValue{std::uint64_t{3}});
  // "<<" is an ordinary key: nothing is merged
  doc = parsed("base: &b {x: 1}\nderived:\n  <<: *b\n  y: 2\n");
  const YamlValue* derived = doc.find("derived");
  ASSERT_NE(derived, nullptr);
  EXPECT_NE(derived->find("<<"), nullptr);
  EXPECT_EQ(derived->find("x"), nullptr);
  // an alias key equal to an earlier key is a duplicate
  expect_error({"&k a: 1\n*k : 2\n", "duplicate entry with key \"a\"", yaml::Mark{1, 1}});
}

TEST(YamlParse, NestingLimit) {
  YamlValue v = parsed(nested(128));
  const YamlValue* n = &v;
  int depth = 0;
  while (const auto* s = std::get_if<Sequence>(&n->value)) {
    ++depth;
    if (s->empty()) break;
    n = &s->front();
  }
  EXPECT_EQ(depth, 128);
  expect_error({nested(129), "recursion limit exceeded at line 1 column 129", yaml::Mark{1, 129}});
  // far deeper nesting fails the same way, without reading it all
  expect_error({nested(1'000'000), "recursion limit exceeded at line 1 column 129", yaml::Mark{1, 129}});
  std::string maps;
  for (int i = 0; i < 129; ++i) maps += "{a: ";
  maps += "1";
  for (int i = 0; i < 129; ++i) maps += "}";
  expect_error({maps, "recursion limit exceeded at line 1 column 513", yaml::Mark{1, 513}});
}

TEST(YamlParse, AliasBombEndsQuickly) {
  // 26 levels of ten aliases each to the level before
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'z'; ++c) {
    std::string alias = fmt::format("*{}", static_cast<char>(c - 1));
    bomb += fmt::format("{}: &{} [{}", c, c, alias);
    for (int i = 1; i < 10; ++i) bomb += ", " + alias;
    bomb += "]\n";
  }
  auto start = std::chrono::steady_clock::now();
  expect_error({bomb, "repetition limit exceeded", std::nullopt});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // one large anchored node replayed many times is bounded as well
  std::string wide = "a: &a [";
  for (int i = 0; i < 2000; ++i) wide += "x, ";
  wide += "x]\nb: [";
  for (int i = 0; i < 5000; ++i) wide += "*a, ";
  wide += "*a]\n";
  start = std::chrono::steady_clock::now();
  expect_error({wide, "repetition limit exceeded", std::nullopt});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(YamlParse, AliasesAreBoundedByTheBytesTheyRepeat) {
  // Nodes and scalar bytes, aliases repeated, may come to 100 times the text's own size.
  const std::string big(1'000'000, 'x');
  auto repeated = [&](int times) {
    std::string text = "a: &a " + big + "\nb: [*a";
    for (int i = 1; i < times; ++i) text += ", *a";
    return text + "]\n";
  };
  for (int times : {1'000, 10'000}) {
    auto start = std::chrono::steady_clock::now();
    expect_error({repeated(times), "repetition limit exceeded", std::nullopt});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
  // Below the bound the aliases read as their anchored node.
  std::string text = repeated(90);
  auto tree = yaml::Tree::parse(text);
  ASSERT_TRUE(tree) << tree.error().message;
  auto b = tree->root().find("b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size(), 90u);
  for (yaml::NodeRef item : *b) EXPECT_EQ(item.text(), big);

  // A mapping of a thousand keys repeated a million times ends before anything is copied.
  std::string map = "a: &m {k0: 0";
  for (int i = 1; i < 1000; ++i) map += fmt::format(", k{}: {}", i, i);
  map += "}\nb: [*m";
  for (int i = 1; i < 1'000'000; ++i) map += ",*m";
  map += "]\n";
  auto start = std::chrono::steady_clock::now();
  expect_error({map, "repetition limit exceeded", std::nullopt});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(YamlParse, AliasesRepeatTheirNodeAtTheirOwnDepth) {
  // A hundred levels anchored at the top, repeated 31 levels down: the copy of the 98th
  // level would be the 129th.
  std::string text = "a: &a " + nested(100) + "\nb: " + nested(30, "*a") + "\n";
  expect_error({text, "recursion limit exceeded at line 1 column 104", yaml::Mark{1, 104}});
  // An alias inside its own anchored node repeats it until the depth budget ends it.
  expect_error({"a: &a [1, &b [2, [3, *b]]]\n", "recursion limit exceeded at line 1 column 11", yaml::Mark{1, 11}});
  expect_error({"a: &a {x: [1, &b [2, [[[[3]]]], {z: *a}, [[[[4]]]], {q: *b}]]}\n",
                "recursion limit exceeded at line 1 column 22", yaml::Mark{1, 22}});
}

TEST(YamlParse, LargeMappings) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += fmt::format("k{}: {}\n", i, i);
  auto start = std::chrono::steady_clock::now();
  YamlValue v = parsed(text);
  EXPECT_EQ(std::get<Mapping>(v.value).size(), 200000u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // past the first few keys, equal keys are found through their hashes
  std::string nested_map = "m:\n  x: 1\n";
  for (int i = 0; i < 40; ++i) nested_map += fmt::format("  k{}: {}\n", i, i);
  expect_error({nested_map + "  k1: again\n", "m: duplicate entry with key \"k1\" at line 2 column 3", yaml::Mark{2, 3}});
  expect_error({nested_map + "  k39: again\n", "m: duplicate entry with key \"k39\" at line 2 column 3", yaml::Mark{2, 3}});
}

// A small text makes a small tree: what a parse allocates grows with the text from a few
// KiB, whatever the size of the chunks and blocks that a large text grows.
TEST(YamlParse, SmallTextsAllocateLittle) {
  std::vector<std::string> texts = {
      "",
      "schemaVersion: zintu-explore-1\nserviceContractId: \"c\\td\"\n"
      "execution: {samplesExecuted: 1}\nstatistics: {observed: 1, successes: 1, failures: 0}\n"};
  for (int copies : {1, 10, 100, 1000}) {
    std::string text = "- |\n  a literal\n  text kept by the tree\n";
    for (int i = 0; i < copies; ++i) text += "- " + fmt::format("{{k{}: \"x\\ty\", v: [1, 2, 3]}}\n", i);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    allocated_bytes = 0;
    counting_allocations = true;
    auto tree = yaml::Tree::parse(text);
    counting_allocations = false;
    ASSERT_TRUE(tree) << tree.error().message;
    // Nodes of 16 bytes for every 4 bytes of these dense texts, room for as many again as the
    // arena grows, and the kept texts.
    EXPECT_LE(allocated_bytes, 4096 + 10 * text.size()) << text.size() << " bytes of text";
  }
}

// The tree's storage grows with the document: from a first node chunk and a first text block
// sized from the text, by further chunks and blocks. Every shape here crosses those boundaries
// (nodes denser than the first chunk expects, kept texts longer than the text), and every node
// and text must read back whole.
TEST(YamlParse, StorageGrowsPastItsFirstChunkAndTextBlock) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t elements;
    std::string element;  // a text element's text, or empty for the element's index
  };
  std::vector<Case> cases;
  for (std::size_t n : {0u, 1u, 63u, 64u, 65u, 1'000u, 5'000u, 100'000u, 300'000u}) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += fmt::format("{}{}", i ? "," : "", i);
    cases.push_back({"numbers", text + "]\n", n, ""});
  }
  for (std::size_t n : {10u, 1'000u, 20'000u}) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += fmt::format("{}{{k: {}}}", i ? "," : "", i);
    cases.push_back({"mappings", text + "]\n", n, ""});
  }
  // Each "\L" escape keeps three bytes: the kept texts outgrow the text they come from.
  const std::string separator = "\xE2\x80\xA8";
  for (std::size_t n : {1u, 200u, 2'000u, 8'000u}) {
    std::string text, element = "- \"", kept;
    for (int j = 0; j < 100; ++j) {
      element += "\\L";
      kept += separator;
    }
    for (std::size_t i = 0; i < n; ++i) text += element + "\"\n";
    cases.push_back({"kept texts", text, n, kept});
  }
  // One kept text longer than the first block, below and above the size that gets a block
  // of its own.
  for (std::size_t n : {100u, 1'000u, 87'381u, 87'382u, 200'000u}) {
    std::string text = "- \"", kept;
    for (std::size_t j = 0; j < n; ++j) {
      text += "\\L";
      kept += separator;
    }
    cases.push_back({"one kept text", text + "\"\n", 1, kept});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} of {} bytes", c.what, c.text.size()));
    auto tree = yaml::Tree::parse(c.text);
    ASSERT_TRUE(tree) << tree.error().message;
    yaml::NodeRef root = tree->root();
    ASSERT_EQ(root.kind(), yaml::NodeKind::Sequence);
    ASSERT_EQ(root.size(), c.elements);
    std::size_t i = 0;
    for (yaml::NodeRef item : root) {
      if (!c.element.empty()) {
        ASSERT_EQ(item.kind(), yaml::NodeKind::Text);
        ASSERT_TRUE(item.text() == c.element) << "element " << i;
      } else {
        if (item.kind() == yaml::NodeKind::Mapping) item = *item.find("k");
        ASSERT_EQ(item.kind(), yaml::NodeKind::Unsigned);
        ASSERT_EQ(item.unsigned_value(), i);
      }
      ++i;
    }
    EXPECT_EQ(i, c.elements);
    // A tree converted from the owning form grows from the smallest chunk, without a text.
    YamlValue value = root.to_value();
    EXPECT_TRUE(yaml::Tree::from(value).root().to_value() == value);
  }
}

TEST(YamlParse, LargeScalarIsLinear) {
  std::string text = "k: ";
  text.append(50u << 20, 'x');
  auto start = std::chrono::steady_clock::now();
  YamlValue v = value_of(text);
  EXPECT_EQ(std::get<std::string>(v.value).size(), 50u << 20);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(YamlParse, BinaryInputNeverCrashes) {
  expect_error({std::string("a: 1\0b: 2", 9), "control characters are not allowed at position 4", yaml::Mark{1, 1}});
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    std::string text(static_cast<std::size_t>(rng() % 200), '\0');
    for (char& c : text) c = static_cast<char>(rng() % 256);
    (void)YamlValue::parse(text);  // a value or an error, never a crash
  }
}

TEST(YamlParse, EveryPrefixOfADocumentParsesOrFails) {
  const std::string doc =
      "schemaVersion: zintu-explore-1\n"
      "serviceContractId: \"svc/contract\"\n"
      "factors: {temperature: 0.5, model: 'm', on: true}\n"
      "execution: &e\n"
      "  samplesPlanned: 10\n"
      "  samplesExecuted: 0x0A\n"
      "copy: *e\n"
      "statistics:\n"
      "  observed: .5\n"
      "  criteria:\n"
      "    - ? !tag [a, b]\n"
      "      : |\n"
      "        text\n"
      "inputs: [ {inputIndex: 1, inputExcerpt: \"x\\ty\"} ]\n";
  ASSERT_TRUE(YamlValue::parse(doc).has_value());
  for (std::size_t n = 0; n <= doc.size(); ++n) {
    auto r = YamlValue::parse(std::string_view(doc).substr(0, n));
    if (!r) {
      EXPECT_FALSE(r.error().message.empty());
    }
  }
}

// An editor's byte order mark in front of the text changes nothing: the same value, or the
// same message with the same positions, byte offsets included.
TEST(YamlParse, LeadingByteOrderMarkIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string texts[] = {
      "",
      "# only a comment\n",
      "schemaVersion: zintu-explore-1\nserviceContractId: c\nexecution: {samplesExecuted: 1}\n",
      "---\na: 1\n",
      "--- [1, 2]\n...\n",
      "- \"caf\xC3\xA9\\t\"\n- 'd\xC3\xA9j\xC3\xA0 vu'\n- plain \xC3\xA9\n",  // texts kept or viewed in place
      "a: [1\n",                                 // line and column, also of the context
      "a: 1\na: 2\n",                            // duplicate key at the mapping's position
      "k: \xC3\xA9\nv: \"x\x01\"\n",             // a byte offset
      std::string("a: 1\0b: 2", 9),
      "a: 1\n---\nb: 2\n",
  };
  for (const std::string& text : texts) {
    auto plain = YamlValue::parse(text);
    auto marked = YamlValue::parse(bom + text);
    ASSERT_EQ(marked.has_value(), plain.has_value()) << text << " -> " << (marked ? "" : marked.error().message);
    if (plain) {
      EXPECT_TRUE(*marked == *plain) << text;
      continue;
    }
    EXPECT_EQ(marked.error().message, plain.error().message) << text;
    ASSERT_EQ(marked.error().position.has_value(), plain.error().position.has_value()) << text;
    if (plain.error().position) {
      EXPECT_EQ(marked.error().position->line, plain.error().position->line) << text;
      EXPECT_EQ(marked.error().position->column, plain.error().position->column) << text;
    }
  }
  expect_error({bom + "a: [1\n",
                "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence at line 1 column 4",
                yaml::Mark{2, 1}});
  expect_error({bom + "k: \xC3\xA9\nv: \"x\x01\"\n", "control characters are not allowed at position 11", yaml::Mark{1, 1}});
  // Only one mark is skipped: a second one starts the text one column in, where a document
  // marker is no longer one.
  EXPECT_TRUE(YamlValue::parse(bom + "---\na: 1\n").has_value());
  EXPECT_FALSE(YamlValue::parse(bom + bom + "---\na: 1\n").has_value());
  // A mark anywhere else is no byte order mark.
  EXPECT_FALSE(YamlValue::parse("a: 1\n" + bom + "b: 2\n").has_value());
}

TEST(YamlText, NumberText) {
  const std::pair<YamlValue, std::string> cases[] = {
      {{std::uint64_t{16}}, "16"},
      {{std::int64_t{-3}}, "-3"},
      {{1.0}, "1.0"},
      {{1e15}, "1000000000000000.0"},
      {{1e16}, "1e16"},
      {{12.34}, "12.34"},
      {{0.001234}, "0.001234"},
      {{0.00001}, "0.00001"},
      {{1e-6}, "1e-6"},
      {{1.5e-7}, "1.5e-7"},
      {{-2.5}, "-2.5"},
      {{0.0}, "0.0"},
      {{-0.0}, "-0.0"},
      {{123456789012345680.0}, "1.2345678901234568e17"},
      {{1234567.5}, "1234567.5"},
      {{std::numeric_limits<double>::quiet_NaN()}, ".nan"},
      {{std::numeric_limits<double>::infinity()}, ".inf"},
      {{-std::numeric_limits<double>::infinity()}, "-.inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(YamlValue::number_text(value), text);
}

TEST(YamlText, FoundPhrases) {
  const std::pair<YamlValue, std::string> cases[] = {
      {{Null{}}, "unit value"},
      {{true}, "boolean `true`"},
      {{std::uint64_t{7}}, "integer `7`"},
      {{std::int64_t{-1}}, "integer `-1`"},
      {{2.0}, "floating point `2.0`"},
      {{1e16}, "floating point `10000000000000000.0`"},
      {{1e-7}, "floating point `0.0000001`"},
      {{-0.0}, "floating point `-0.0`"},
      {{std::numeric_limits<double>::quiet_NaN()}, "floating point `NaN`"},
      {{-std::numeric_limits<double>::infinity()}, "floating point `-inf`"},
      {{std::string("a\"b\\\n\t\r")}, "string \"a\\\"b\\\\\\n\\t\\r\""},
      {{std::string("7")}, "string \"7\""},
      {{Sequence{}}, "sequence"},
      {{Mapping{}}, "map"},
      {{Tagged{"x", std::make_shared<const YamlValue>(YamlValue{Sequence{}})}}, "sequence"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(yaml::found_phrase(value), text);
}

}  // namespace
