// Differential test: the document tree and expat's namespace-aware parser must agree on which
// documents are well-formed, and on the names, namespaces and attribute values they hold.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xml/document.h"

#if ZINTU_HAVE_EXPAT
#include <expat.h>
#endif

namespace {

#if ZINTU_HAVE_EXPAT

// Expat joins a namespace URI and a local name with this character. It is not a legal XML
// character, so it cannot occur inside a URI or a name of an accepted document, and the joined
// form splits one way only.
constexpr char kSeparator = '\x01';

// One element as both sides describe it: "uri\x01local" (or "local"), then its attributes.
struct Seen {
  // Expat reports a name with no namespace as the bare local name, with no separator; expanded()
  // builds the same form on the tree side.
  std::string name;
  // Kept in the order each side reports them, so the comparison also requires both sides to list
  // attributes in the same order.
  std::vector<std::pair<std::string, std::string>> attributes;
  bool operator==(const Seen&) const = default;
};

// The elements list is only compared on acceptance: both producers leave it empty when the
// document is rejected.
struct Outcome {
  bool accepted = false;
  std::vector<Seen> elements;  // document order
};

// Example: ("urn:p", "a") gives "urn:p\x01a", while ("", "a") gives just "a", as expat writes it.
std::string expanded(std::string_view ns, std::string_view local) {
  if (ns.empty()) return std::string(local);
  return std::string(ns) + kSeparator + std::string(local);
}

Outcome with_expat(const std::string& text) {
  Outcome out;
  // Forcing UTF-8 and passing a separator turns on expat's namespace processing, so start handlers
  // receive expanded names rather than prefixed ones.
  XML_Parser parser = XML_ParserCreateNS("UTF-8", kSeparator);
  XML_SetUserData(parser, &out);
  // A captureless lambda converts to the plain function pointer the C API needs; the Outcome
  // travels through the user-data pointer set just above.
  XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char** atts) {
    Seen seen{name, {}};
    // Expat passes attributes as a null-terminated array of alternating name and value strings.
    for (int k = 0; atts[k]; k += 2) seen.attributes.emplace_back(atts[k], atts[k + 1]);
    static_cast<Outcome*>(data)->elements.push_back(std::move(seen));
  });
  // The whole text goes in one call marked final, so a truncated document fails here instead of
  // waiting for more input.
  out.accepted = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  // Expat has already reported elements seen before the error; clearing them matches with_tree,
  // which reports none for a rejected text.
  if (!out.accepted) out.elements.clear();
  return out;
}

// Walks the tree with an explicit stack rather than recursion, visiting elements in the same
// pre-order in which expat fires its start handlers.
Outcome with_tree(const std::string& text) {
  Outcome out;
  auto doc = xml::Document::parse(text);
  if (!doc) return out;
  out.accepted = true;
  std::vector<xml::Element> pending{doc->root()};
  while (!pending.empty()) {
    xml::Element e = pending.back();
    pending.pop_back();
    Seen seen{expanded(e.namespace_uri(), e.local_name()), {}};
    for (std::size_t k = 0; k < e.attribute_count(); ++k) {
      auto a = e.attribute_at(k);
      seen.attributes.emplace_back(expanded(a.namespace_uri, a.local_name), std::string(a.value));
    }
    out.elements.push_back(std::move(seen));
    // Children are pushed in reverse so the first child is popped next. For example, with children
    // b and c, c is pushed first, then b; b and its whole subtree are visited before c.
    std::vector<xml::Element> children(e.children().begin(), e.children().end());
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return out;
}

// Builds random documents from fixed pieces; a given seed always yields the same sequence. Some
// outputs are rejected by design, for example a repeated attribute name or an undeclared p: or q:
// prefix.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  // Assembles an optional declaration or byte order mark, optional leading misc, one root element
  // and optional trailing misc.
  std::string document() {
    std::string out;
    if (chance(3)) out += pick({"<?xml version=\"1.0\"?>", "<?xml version='1.0' encoding='UTF-8'?>\n",
                                "<?xml version=\"1.0\" standalone=\"yes\" ?>", "\xEF\xBB\xBF"});
    if (chance(3)) out += pick({"<!-- lead -->", "\n", "<?pi lead?>\n"});
    element(out, 0);
    if (chance(3)) out += pick({"\n", "<!-- trail -->", " <?pi?>"});
    return out;
  }

  // One small random edit: a deleted, inserted or swapped character, or a cut.
  std::string mutate(std::string text) {
    // index(n) needs n > 0, so an empty text is returned unchanged.
    if (text.empty()) return text;
    // The position then steps back to the lead byte of its UTF-8 sequence. For example, landing on
    // the A9 of C3 A9 moves it to C3.
    std::size_t at = index(text.size());
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;  // whole characters
    // Each of the four edits is chosen with equal odds.
    switch (index(4)) {
      case 0:
        text.erase(at, 1);
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) text.erase(at, 1);
        break;
      case 1:
        text.insert(at, pick({"<", ">", "&", "\"", "'", "/", "]", "-", "=", " ", "\x01", "x", "?", "!", ";", "#"}));
        break;
      case 2:
        // Swaps only two ASCII bytes, so no multi-byte character is split.
        if (at + 1 < text.size() && static_cast<unsigned char>(text[at]) < 0x80 &&
            static_cast<unsigned char>(text[at + 1]) < 0x80)
          std::swap(text[at], text[at + 1]);
        break;
      default:
        // A cut at position 0 empties the text; any later mutation then returns it unchanged.
        text.resize(at);
    }
    return text;
  }

 private:
  // True with probability 1/in.
  bool chance(unsigned in) { return index(in) == 0; }
  // Uniform over [0, n-1].
  std::size_t index(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  std::string pick(std::initializer_list<const char*> options) { return *(options.begin() + index(options.size())); }

  // Recursive. Past depth 3 every element is self-closed, so nesting stays within five levels.
  void element(std::string& out, int depth) {
    std::string name = pick({"a", "b", "item", "x-y", "_z.1", "\xC3\xA9", "\xE4\xB8\xAD", "p:a", "q:b", "xml:c"});
    out += "<" + name;
    int attributes = static_cast<int>(index(4));
    // The declaration is left out one time in four, which leaves the prefix unbound and the
    // document ill-formed for both parsers.
    if (name.starts_with("p:") && !chance(4)) out += " xmlns:p='urn:p'";
    if (name.starts_with("q:") && !chance(4)) out += " xmlns:q=\"urn:q\"";
    for (int k = 0; k < attributes; ++k) {
      // Names are drawn independently, so duplicates, and prefixed names with no declaration,
      // occur on purpose.
      std::string attribute = pick({"id", "v", "p:id", "q:v", "xml:lang", "xmlns", "xmlns:p", "xmlns:q", "w"});
      std::string value;
      if (attribute == "xmlns") {
        value = pick({"urn:d", "", "urn:p"});
      } else if (attribute.starts_with("xmlns:")) {
        value = pick({"urn:p", "urn:q", "urn:x&amp;y"});
      } else {
        // These values mix literal tab, LF, CR and CRLF with character references, so both sides'
        // attribute normalisation is compared.
        value = pick({"1", "a b", "x&amp;y", "&#x9;tab", "line\nfeed", "cr\r\nlf", "lone\rcr", "t\tab",
                      "&lt;&gt;&quot;&apos;", "\xC3\xA9", "&#233;&#x1F600;", "", "&#13;&#10;", "]]>"});
      }
      char quote = chance(2) ? '"' : '\'';
      out += std::string(pick({" ", "\n  ", "\t"})) + attribute + pick({"=", " = "}) + quote + value + quote;
    }
    if (chance(3) || depth > 3) {
      out += pick({"/>", " />"});
      return;
    }
    out += ">";
    // Zero to four child items.
    int items = static_cast<int>(index(5));
    for (int k = 0; k < items; ++k) {
      if (chance(2)) {
        element(out, depth + 1);
      } else {
        // "]]" and "a > b" are legal character data; only "]]>" would be an error.
        out += pick({"text", "&amp;", "&#65;&#x42;", "<!-- c -->", "<?pi d?>", "<![CDATA[<x>]]]>", "  \n",
                     "\r\n", "a > b", "]]", "\xE2\x82\xAC"});
      }
    }
    out += "</" + name + ">";
  }

  std::mt19937 rng_;
};

// Divergences that come from deliberate choices, not faults: an empty prefixed declaration
// undeclares the prefix here (expat refuses it), and the declaration's version must read
// "1." and digits here while expat takes any version text.
bool known_divergence(const std::string& text) {
  // This is a plain substring search, so an empty declaration anywhere in the text excuses the
  // whole document.
  for (std::string_view bad : {"xmlns:p=''", "xmlns:p=\"\"", "xmlns:q=''", "xmlns:q=\"\""}) {
    if (text.find(bad) != std::string::npos) return true;
  }
  // The text is parsed again only to read the tree's own error message.
  auto ours = xml::Document::parse(text);
  if (ours) return false;
  const std::string& m = ours.error().message;
  return m.starts_with("expected '1' not") || m.starts_with("expected '.' not") || m.starts_with("expected digit not");
}

void expect_agreement(const std::string& text, int& compared) {
  // The tree rejects any DTD, so documents with one are not compared at all.
  if (text.find("<!DOCTYPE") != std::string::npos) return;
  Outcome ours = with_tree(text);
  Outcome theirs = with_expat(text);
  // The excuse applies only when the two sides disagree on acceptance.
  if (ours.accepted != theirs.accepted && known_divergence(text)) return;
  ++compared;
  // Parsed a third time so that a failure can print the tree's message.
  auto shown = xml::Document::parse(text);
  ASSERT_EQ(ours.accepted, theirs.accepted)
      << "document: " << text << "\nours: " << (shown ? std::string("accepted") : shown.error().message);
  ASSERT_EQ(ours.elements.size(), theirs.elements.size()) << text;
  for (std::size_t k = 0; k < ours.elements.size(); ++k) {
    ASSERT_EQ(ours.elements[k].name, theirs.elements[k].name) << text;
    ASSERT_EQ(ours.elements[k].attributes, theirs.elements[k].attributes) << text;
  }
}

TEST(XmlAgainstExpat, GeneratedDocuments) {
  Generator gen(20250314);
  int compared = 0, accepted = 0;
  for (int k = 0; k < 4000; ++k) {
    std::string doc = gen.document();
    expect_agreement(doc, compared);
    // A fatal assertion inside expect_agreement returns only from that helper; this check stops
    // the test loop too.
    if (HasFatalFailure()) return;
    if (xml::Document::parse(doc)) ++accepted;
    std::string broken = doc;
    // The three mutations build on one another, and each intermediate text is compared.
    for (int m = 0; m < 3; ++m) {
      broken = gen.mutate(broken);
      expect_agreement(broken, compared);
      if (HasFatalFailure()) return;
    }
  }
  // Both kinds of document must really occur, or the comparison proves little.
  EXPECT_GT(accepted, 1000);
  // Each of 4000 rounds offers four texts, 16000 in all; skipped DOCTYPE texts and excused
  // divergences must leave more than 14000 compared.
  EXPECT_GT(compared, 14000);
}

TEST(XmlAgainstExpat, HandWrittenCases) {
  int compared = 0;
  for (std::string text : {
           "<a xmlns='urn:d'><b xmlns=''/></a>",
           "<a xmlns:p='urn:p' xmlns:q='urn:p' p:x='1' q:x='2'/>",
           "<a xmlns:p='urn:p' p:x='1' x='2'/>",
           "<a xmlns:xml='http://www.w3.org/XML/1998/namespace' xml:lang='en'/>",
           "<a xmlns:xml='urn:wrong'/>",
           "<a xmlns:xml='http://www.w3.org/XML/1998/namespace' xmlns:xml='http://www.w3.org/XML/1998/namespace'/>",
           "<a xmlns:p='http://www.w3.org/XML/1998/namespace'/>",
           "<a xmlns:p='http://www.w3.org/2000/xmlns/'/>",
           "<a xmlns:xmlns='urn:x'/>",
           "<xmlns:a/>",
           "<a>&#0;</a>",
           "<a>&#xFFFE;</a>",
           "<a>\xEF\xBF\xBE</a>",
           "<a v='&#x10FFFF;'/>",
           "<a>\x7F\xC2\x80</a>",
           "<a><!-- - --></a>",
           "<a><!-- --></a>",
           "<a><!----></a>",
           "<a><!-----></a>",
           "<a><?pi?></a>",
           "<a><?xml-x?></a>",
           "<a>]]&gt;</a>",
           "<a>]]]></a>",
           "<a/>\n\n",
           "  <a/>",
           "<a></a >",
           "<a></ a>",
           "<a b='1'c='2'/>",
           "<a\n\tb\r\n=\r\n'1'/>",
           "<a/ >",
           "<a>\r</a>",
       }) {
    // The compared count is not checked here, since each case is meant to be compared.
    expect_agreement(text, compared);
  }
}

#else

// Keeps the test visible as skipped when the build has no expat.
TEST(XmlAgainstExpat, Unavailable) { GTEST_SKIP() << "expat not found"; }

#endif

}  // namespace
