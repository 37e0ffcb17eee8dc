/*
 * Tests xml::Document against exact error messages, each carrying a row:column position, and
 * against the names, namespaces and attributes it exposes. It also covers attribute normalisation,
 * text that must stay valid after the Document is moved, and limits: million-deep nesting, tens of
 * thousands of attributes, and a cap on distinct namespace URIs. Timing checks catch recursion or
 * quadratic work. Every case goes through the static parse or parse_owned, and results are read
 * through root(), attribute lookups and child iteration.
 */
#include "xml/document.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Returns "(accepted)" on success, so a case expecting an error shows a readable mismatch instead
// of crashing.
std::string error_of(std::string_view text) {
  auto doc = xml::Document::parse(text);
  if (doc) return "(accepted)";
  return doc.error().message;
}

struct ErrorCase {
  std::string input;
  std::string message;
};

// Rows and columns start at 1, and a position points at a name's first character. For example, in
// "  <b></c>" on row 2, the 'c' sits at column 8.
TEST(XmlErrors, EachMessageWithItsPosition) {
  const std::vector<ErrorCase> cases = {
      {"<a xmlns:xml='urn:x'/>", "'xml' namespace prefix mapped to wrong URI at 1:4"},
      {"<a xmlns:p='http://www.w3.org/XML/1998/namespace'/>",
       "the 'xml' namespace URI is used for not 'xml' prefix at 1:4"},
      {"<a xmlns='http://www.w3.org/XML/1998/namespace'/>",
       "the 'xml' namespace URI is used for not 'xml' prefix at 1:4"},
      {"<a xmlns:p='http://www.w3.org/2000/xmlns/'/>",
       "the 'xmlns' URI is used at 1:4, but it must not be declared"},
      {"<a xmlns:xmlns='urn:x'/>", "the 'xmlns' prefix is used at 1:4, but it must not be"},
      {"<xmlns:a/>", "the 'xmlns' prefix is used at 1:2, but it must not be"},
      {"<a xmlns:p='urn:x' xmlns:p='urn:y'/>", "namespace 'p' at 1:20 is already defined"},
      {"<a xmlns:xml='http://www.w3.org/XML/1998/namespace' xmlns:xml='http://www.w3.org/XML/1998/namespace'/>",
       "namespace 'xml' at 1:53 is already defined"},
      {"<p:a/>", "an unknown namespace prefix 'p' at 1:2"},
      {"<a p:x='1'/>", "an unknown namespace prefix 'p' at 1:4"},
      {"<a>\n  <b></c>\n</a>", "expected 'b' tag, not 'c' at 2:8"},
      {"<a></a></a>", "unexpected close tag at 1:8"},
      {"</a>", "unexpected close tag at 1:1"},
      {"<a>&nbsp;</a>", "unknown entity reference 'nbsp' at 1:4"},
      {"<a>& </a>", "malformed entity reference at 1:4"},
      {"<a>&amp </a>", "malformed entity reference at 1:4"},
      {"<a>&#xZZ;</a>", "malformed entity reference at 1:4"},
      {"<a>&#;</a>", "malformed entity reference at 1:4"},
      {"<a>&#1114112;</a>", "malformed entity reference at 1:4"},
      {"<a x='1<2'/>", "unescaped '<' found at 1:8"},
      {"<a x='1' x='2'/>", "attribute 'x' at 1:10 is already defined"},
      {"<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>", "attribute 'q:x' at 1:36 is already defined"},
      {"", "the document does not have a root node"},
      {"  \n<!-- only a comment -->\n", "the document does not have a root node"},
      {"<a><b/>", "the root node was opened but never closed"},
      {"<a/><?xml version='1.0'?>", "unexpected XML declaration at 1:5"},
      {" <?xml version='1.0'?><a/>", "unexpected XML declaration at 1:2"},
      {"<!DOCTYPE a><a/>", "XML with DTD detected"},
      {"<?xml version='1.0'?>\n<!DOCTYPE a [<!ENTITY e 'x'>]>\n<a>&e;</a>", "XML with DTD detected"},
      {"<a><!DOCTYPE a></a>", "XML with DTD detected"},
      {"<1a/>", "invalid name token at 1:2"},
      {"<a>< b</a>", "invalid name token at 1:5"},
      {"<a:/>", "invalid name token at 1:2"},
      {"<a:b:c xmlns:a='u'/>", "invalid name token at 1:2"},
      {"<a>\x01</a>", "a non-XML character '\\u{1}' found at 1:4"},
      {"<a>&#0;</a>", "a non-XML character '\\0' found at 1:4"},
      {"<a x='&#xFFFE;'/>", "a non-XML character '\\u{fffe}' found at 1:7"},
      {"<a>\xEF\xBF\xBF</a>", "a non-XML character '\\u{ffff}' found at 1:4"},
      {"<a>\xC3(</a>", "a non-XML character '\\u{fffd}' found at 1:4"},
      {"<a x '1'/>", "expected '=' not ''' at 1:6"},
      {"<a x=1/>", "expected quote not '1' at 1:6"},
      {"<a x='1'y='2'/>", "expected whitespace not 'y' at 1:9"},
      {"<a/ >", "expected '>' not ' ' at 1:4"},
      // White space taken from the document is escaped, so the message stays on one line.
      {"<a/\n>", "expected '>' not '\\n' at 1:4"},
      {"<a/\t>", "expected '>' not '\\t' at 1:4"},
      {"<a/\r>", "expected '>' not '\\r' at 1:4"},
      {"<?xml version='2.0'?><a/>", "expected '1' not '2' at 1:16"},
      {"<?xml version='1.x'?><a/>", "expected digit not 'x' at 1:18"},
      {"<?xml encoding='UTF-8'?><a/>", "expected 'version' at 1:7"},
      {"<?xml version='1.0' standalone='maybe'?><a/>", "expected 'yes' or 'no' not 'maybe' at 1:33"},
      {"<?xml version='1.0' foo='bar'?><a/>", "expected '?>' at 1:21"},
      {"<a><!-- a -- b --></a>", "comment at 1:4 contains '--'"},
      {"<a><!-- a ---></a>", "comment at 1:4 contains '--'"},
      {"<a>x ]]> y</a>", "']]>' at 1:6 is not allowed inside a character data"},
      {"text<a/>", "unknown token at 1:1"},
      {"<a/>text", "unknown token at 1:5"},
      {"<a/><b/>", "unknown token at 1:5"},
      {"<a><!ELEMENT a ANY></a>", "unknown token at 1:4"},
      {"<![CDATA[x]]><a/>", "unknown token at 1:1"},
      {"<a", "unexpected end of stream"},
      {"<a x='1", "unexpected end of stream"},
      {"<a><!-- x", "unexpected end of stream"},
      {"<a><![CDATA[x", "unexpected end of stream"},
      {"<a><?pi x", "unexpected end of stream"},
      {"<a>&amp", "unexpected end of stream"},
      // Columns count characters, not bytes; CR LF and a lone CR end a row each.
      {"<a é='1' é='2'/>", "attribute 'é' at 1:10 is already defined"},
      {"<a>\r\n<b>\r</c></a>", "expected 'b' tag, not 'c' at 3:3"},
      {"\xEF\xBB\xBF<a><\x31/></a>", "invalid name token at 1:5"},
  };
  // EXPECT rather than ASSERT, so every mismatching case is reported.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.input), c.message) << "input: " << c.input;
}

TEST(XmlTree, NamesNamespacesAndChildren) {
  auto doc = xml::Document::parse(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- lead -->\n"
      "<r:root xmlns:r='urn:r' xmlns='urn:d' a='1' r:b='2' xml:lang='en'>\n"
      "  text <?pi data?> <![CDATA[<not-an-element>]]>\n"
      "  <child/>\n"
      "  <r:child xmlns='' c='3'><inner/></r:child>\n"
      "  <other xmlns:r='urn:r2'><r:x/></other>\n"
      "</r:root>\n<!-- trail -->\n");
  ASSERT_TRUE(doc) << doc.error().message;
  xml::Element root = doc->root();
  EXPECT_EQ(root.local_name(), "root");
  EXPECT_EQ(root.namespace_uri(), "urn:r");
  // attribute() by a bare name finds only unprefixed attributes.
  EXPECT_EQ(root.attribute("a"), "1");
  // Qualified attributes are not found by their local name.
  EXPECT_EQ(root.attribute("b"), std::nullopt);
  EXPECT_EQ(root.attribute("lang"), std::nullopt);
  // The namespace declarations are not counted as attributes, leaving a, r:b and xml:lang in
  // written order.
  ASSERT_EQ(root.attribute_count(), 3u);
  EXPECT_EQ(root.attribute_at(1).namespace_uri, "urn:r");
  // The xml prefix resolves to its fixed URI without any declaration.
  EXPECT_EQ(root.attribute_at(2).namespace_uri, xml::xml_namespace_uri);

  std::vector<std::pair<std::string, std::string>> seen;
  for (xml::Element e : root.children()) seen.emplace_back(e.local_name(), e.namespace_uri());
  std::vector<std::pair<std::string, std::string>> want = {
      {"child", "urn:d"}, {"child", "urn:r"}, {"other", "urn:d"}};
  EXPECT_EQ(seen, want);

  auto it = root.children().begin();
  ++it;
  xml::Element second = *it;
  EXPECT_EQ(second.attribute("c"), "3");
  // xmlns='' takes the default namespace away for the element and its content.
  EXPECT_EQ((*second.children().begin()).namespace_uri(), "");
  ++it;
  // A prefix can be rebound deeper down; the inner binding wins there only.
  EXPECT_EQ((*(*it).children().begin()).namespace_uri(), "urn:r2");
  ++it;
  EXPECT_TRUE(it == root.children().end());
}

// Literal tab, LF and CR each become a space, and CRLF counts as one line end; characters produced
// by references are kept as written.
TEST(XmlTree, AttributeNormalisation) {
  struct Case {
    std::string written;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"a\tb\nc", "a b c"},
      {"a\r\nb", "a b"},  // one line end, one space
      {"a\rb", "a b"},
      {"  padded  ", "  padded  "},  // no trimming
      {"", ""},
      {"&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
      {"&#9;&#10;&#13;&#x20;", "\t\n\r "},  // references are kept as characters
      {"&#xe9;&#233;&#x1F600;", "\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80"},
      {"it's", "it's"},
  };
  for (const auto& c : cases) {
    auto doc = xml::Document::parse("<a v=\"" + c.written + "\"/>");
    ASSERT_TRUE(doc) << c.written << ": " << doc.error().message;
    EXPECT_EQ(doc->root().attribute("v"), c.value) << c.written;
  }
  // Single quotes may enclose double quotes, which then stay literal.
  auto doc = xml::Document::parse("<a v='say \"hi\"'/>");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root().attribute("v"), "say \"hi\"");
}

TEST(XmlTree, TakenTextOutlivesTheCallerAndMoves) {
  // Short enough to sit inside the string object itself, so taking it over copies it.
  auto small = xml::Document::parse_owned(std::string("<a b='c'/>"));
  ASSERT_TRUE(small);
  // The root and attribute read after the move show that the document's views point at storage
  // that moved with it.
  xml::Document moved = std::move(*small);
  EXPECT_EQ(moved.root().local_name(), "a");
  EXPECT_EQ(moved.root().attribute("b"), "c");

  // Long enough to need heap storage, which parse_owned can take over by moving.
  std::string text = "<long-root-name xmlns='urn:long-default-namespace' value='as written'><child/></long-root-name>";
  auto doc = xml::Document::parse_owned(std::move(text));
  ASSERT_TRUE(doc);
  xml::Document other = std::move(*doc);
  EXPECT_EQ(other.root().namespace_uri(), "urn:long-default-namespace");
  EXPECT_EQ(other.root().attribute("value"), "as written");
  EXPECT_EQ((*other.root().children().begin()).local_name(), "child");
}

TEST(XmlTree, NormalisedNamespaceStaysWhileMoreValuesAreNormalised) {
  // The namespace's URI is itself a normalised value; thousands more follow it.
  std::string text = "<p:r xmlns:p='urn:a&amp;b'>";
  // Each of the 5000 values needs normalising. The checks below show that the namespace URI,
  // normalised first, is still intact after all the later values.
  for (int k = 0; k < 5000; ++k) text += "<p:e v='" + std::to_string(k) + "&#x9;&lt;'/>";
  text += "</p:r>";
  auto doc = xml::Document::parse(text);
  ASSERT_TRUE(doc) << doc.error().message;
  int k = 0;
  for (xml::Element e : doc->root().children()) {
    // ASSERT stops at the first bad child instead of reporting up to 5000.
    ASSERT_EQ(e.namespace_uri(), "urn:a&b");
    ASSERT_EQ(e.attribute("v"), std::to_string(k++) + "\t<");
  }
  EXPECT_EQ(k, 5000);
}

TEST(XmlTree, CharacterReferencesInContentAreChecked) {
  EXPECT_TRUE(xml::Document::parse("<a>&#x10FFFF;&#65;&#x41;</a>"));
  // A surrogate code point is rejected as a non-XML character, not as malformed.
  EXPECT_EQ(error_of("<a>&#xD800;</a>"), "a non-XML character '\\u{d800}' found at 1:4");
  EXPECT_EQ(error_of("<a>&#X41;</a>"), "malformed entity reference at 1:4");
  // An overflowing number is reported as malformed rather than wrapping to another code point.
  EXPECT_EQ(error_of("<a>&#99999999999999999999;</a>"), "malformed entity reference at 1:4");
}

TEST(XmlTree, NamespaceScopeEndsWithItsElement) {
  // Column 30 is the 'p' of <p:d/>, which comes after b's scope has ended.
  EXPECT_EQ(error_of("<a><b xmlns:p='u'><p:c/></b><p:d/></a>"), "an unknown namespace prefix 'p' at 1:30");
  // Undeclaring a prefix makes it unknown below.
  EXPECT_EQ(error_of("<a xmlns:p='u'><b xmlns:p=''><p:c/></b></a>"), "an unknown namespace prefix 'p' at 1:31");
  // The same prefix declared on nested elements is no clash.
  EXPECT_TRUE(xml::Document::parse("<a xmlns:p='u'><b xmlns:p='u'/></a>"));
  // The xml prefix needs no declaration, and may be declared with its own URI.
  EXPECT_TRUE(xml::Document::parse("<xml:a xmlns:xml='http://www.w3.org/XML/1998/namespace'/>"));
  auto doc = xml::Document::parse("<a xmlns='urn:d'><b xmlns='urn:e'/><c/></a>");
  ASSERT_TRUE(doc);
  std::vector<std::string> ns;
  for (auto e : doc->root().children()) ns.emplace_back(e.namespace_uri());
  // The inner default applies to b alone; its sibling c keeps urn:d.
  EXPECT_EQ(ns, (std::vector<std::string>{"urn:e", "urn:d"}));
}

TEST(XmlTree, XmlDeclarationForms) {
  for (std::string decl : {"<?xml version='1.0'?>", "<?xml version=\"1.1\" encoding='utf-8' standalone='no' ?>",
                           "\xEF\xBB\xBF<?xml version = '1.0' ?>"}) {
    EXPECT_TRUE(xml::Document::parse(decl + "<a/>")) << decl;
  }
  // A processing instruction whose target only starts with xml is no declaration.
  EXPECT_TRUE(xml::Document::parse("<?xml-stylesheet href='s'?><a/>"));
}

// A million levels: parsing, the descent below and the tree's destruction must all cope without
// exhausting the stack.
TEST(XmlTree, MillionDeepDocumentNeitherRecursesNorCrawls) {
  constexpr std::size_t depth = 1'000'000;
  std::string text;
  // Each level takes three bytes to open and four to close.
  text.reserve(depth * 7);
  for (std::size_t k = 0; k < depth; ++k) text += "<a>";
  std::string open_only = text;
  for (std::size_t k = 0; k < depth; ++k) text += "</a>";

  auto start = std::chrono::steady_clock::now();
  {
    auto doc = xml::Document::parse(text);
    ASSERT_TRUE(doc);
    std::size_t levels = 1;
    // Descends through first children only, counting the levels until an element has none.
    for (xml::Element e = doc->root();;) {
      auto children = e.children();
      if (children.begin() == children.end()) break;
      e = *children.begin();
      ++levels;
    }
    EXPECT_EQ(levels, depth);
  }  // the tree is destroyed here, too
  // Also exercises the failure path at full depth.
  EXPECT_EQ(error_of(open_only), "the root node was opened but never closed");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(XmlTree, ManyAttributesAndDeclarationsStayLinear) {
  std::string text = "<a";
  // 60000 distinct prefixes, then 120000 attributes. Duplicate checks and prefix lookups must stay
  // near linear to finish within the limit.
  for (int k = 0; k < 60000; ++k) text += " xmlns:p" + std::to_string(k) + "='urn:" + std::to_string(k) + "'";
  for (int k = 0; k < 60000; ++k) text += " p" + std::to_string(k) + ":x='1' y" + std::to_string(k) + "='2'";
  text += "/>";
  auto start = std::chrono::steady_clock::now();
  auto doc = xml::Document::parse(text);
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->root().attribute("y59999"), "2");
  // The removed "/>" is replaced by " y5='3'/>", which puts the 'y' at column text.size(): the
  // space takes index size-2, the 'y' index size-1, which is column size.
  EXPECT_EQ(error_of(text.substr(0, text.size() - 2) + " y5='3'/>"),
            "attribute 'y5' at 1:" + std::to_string(text.size()) + " is already defined");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(XmlTree, TooManyNamespaces) {
  std::string text = "<a>";
  // k runs from 0 to 65536, giving 65537 distinct URIs, one more than 2^16.
  for (int k = 0; k <= 65536; ++k) text += "<b xmlns='urn:" + std::to_string(k) + "'/>";
  text += "</a>";
  EXPECT_EQ(error_of(text), "more than 2^16 unique namespaces were parsed");
}

TEST(XmlTree, EveryPrefixOfAValidDocumentIsRejected) {
  const std::string text =
      "<?xml version=\"1.0\"?>\n<v:r xmlns:v='urn:v' a=\"x&amp;y\"><!-- c --><b c='&#65;'>t<![CDATA[d]]>"
      "<?p i?></b><v:e/></v:r>";
  ASSERT_TRUE(xml::Document::parse(text));
  // Every strict prefix, the empty text included, must be rejected; the full text (n == size) is
  // checked above.
  for (std::size_t n = 0; n < text.size(); ++n) {
    auto doc = xml::Document::parse(std::string_view(text).substr(0, n));
    EXPECT_FALSE(doc) << n;
  }
}

}  // namespace
