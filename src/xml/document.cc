#include "xml/document.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "text/utf8.h"

namespace xml {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// Marks a value offset as one into the normalised values rather than into the text; so a
// text must stay below 2 GiB.
constexpr std::uint32_t kNormalised = 0x80000000u;

}  // namespace

// Flat arrays of 32-bit offsets into the text, so neither building nor destroying the tree
// recurses, and a name or value that needs no normalisation is never copied.
struct Tree {
  struct ElementData {
    std::uint32_t name = 0;  // the local name's offset in the text
    std::uint32_t name_length = 0;
    std::uint32_t qname_length = 0;  // the name as written ends where the local name ends
    std::uint32_t ns = 0;
    std::uint32_t first_attribute = 0;  // its attributes run up to the next element's first
    // While the element is open: its parent (kNone for the root), so the open elements need no
    // stack of their own. Once closed: one past its last descendant, which is where its next
    // sibling would be.
    std::uint32_t end = kNone;
  };
  struct AttributeData {
    std::uint32_t name = 0;  // the qualified name's offset in the text
    std::uint32_t name_length = 0;
    std::uint32_t value = 0;  // in the text, or kNormalised plus an offset in `normalised`
    std::uint32_t value_length = 0;
    std::uint32_t ns = 0;  // never 0 for a prefixed name, always 0 for an unprefixed one
  };

  std::string owned;      // the text, kept alive with the tree
  std::string_view text;  // `owned`, or a text its owner keeps alive
  // Values that normalisation changed. Reserved once for the rest of the text when the first
  // is met (normalising never lengthens a value), so it never moves and views into it last.
  std::string normalised;
  std::vector<std::string_view> namespaces;  // index 0: no namespace, 1: the xml namespace
  std::vector<ElementData> elements;         // in document order; 0 is the root
  std::vector<AttributeData> attributes;     // in document order, namespace declarations left out

  std::string_view slice(std::uint32_t offset, std::uint32_t length) const {
    if (offset & kNormalised) return std::string_view(normalised).substr(offset & ~kNormalised, length);
    return text.substr(offset, length);
  }
  std::uint32_t attributes_end(std::uint32_t element) const {
    return element + 1 < elements.size() ? elements[element + 1].first_attribute
                                         : static_cast<std::uint32_t>(attributes.size());
  }
};

namespace {

// Character classes of single bytes; every byte >= 0x80 starts or continues a multi-byte
// character and is decoded instead.
enum : std::uint8_t {
  kSpace = 1,      // the four XML white-space characters
  kNameStart = 2,  // ASCII name start characters (':' included; QName splitting comes later)
  kNameChar = 4,   // ASCII name characters
  kPlainText = 8,  // may stand for itself in character data: not < & ], nor a control
  kPlainAttr = 16,  // may stand for itself in an attribute value: not < & " ' nor white space other than ' '
  kAscii = 32,     // a valid ASCII XML character
};

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x80; ++c) {
    std::uint8_t v = 0;
    bool valid = c >= 0x20 || c == 0x09 || c == 0x0A || c == 0x0D;
    if (valid) v |= kAscii;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') v |= kSpace;
    bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
    if (start) v |= kNameStart | kNameChar;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') v |= kNameChar;
    if (valid && c != '<' && c != '&' && c != ']') v |= kPlainText;
    if (c >= 0x20 && c != '<' && c != '&' && c != '"' && c != '\'') v |= kPlainAttr;
    t[static_cast<std::size_t>(c)] = v;
  }
  return t;
}

constexpr std::array<std::uint8_t, 256> kClasses = make_classes();

std::uint8_t cls(char c) { return kClasses[static_cast<unsigned char>(c)]; }

bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool is_name_start(char32_t c) {
  if (c < 0x80) return (kClasses[c] & kNameStart) != 0;
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_name_char(char32_t c) {
  if (c < 0x80) return (kClasses[c] & kNameChar) != 0;
  return is_name_start(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// A character as messages show it: itself when it is a visible XML character, else escaped.
std::string shown(char32_t cp) {
  // The same escapes as the quoted form of the diagnostics, so a skip line stays one line.
  if (cp == 0) return "\\0";
  if (cp == '\t') return "\\t";
  if (cp == '\n') return "\\n";
  if (cp == '\r') return "\\r";
  if (!is_xml_char(cp) || cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
  std::string out;
  text::append_code_point(out, cp);
  return out;
}

struct QName {
  std::string_view prefix;  // empty: none
  std::string_view local;
  bool valid = true;
};

// Splits a name at its colon; a name with an empty part or more than one colon is no QName.
QName split(std::string_view name) {
  std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {{}, name, true};
  QName q{name.substr(0, colon), name.substr(colon + 1), true};
  if (q.prefix.empty() || q.local.empty() || q.local.find(':') != std::string_view::npos) {
    q.valid = false;
    return q;
  }
  char32_t cp;
  std::string_view l = q.local;
  if (text::decode_code_point(l, 0, cp) == 0 || !is_name_start(cp)) q.valid = false;
  return q;
}

// Upper bounds of the elements and attributes of a text, so that their arrays are allocated
// once at their final size: a vector that grows holds its old and its new buffer at once.
struct Bounds {
  std::size_t elements;
  std::size_t attributes;
};

// 1 in each byte lane of `word` that holds `c`, 0 in the others.
std::uint64_t lanes_equal(std::uint64_t word, std::uint64_t c) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  std::uint64_t x = word ^ (c * 0x0101010101010101ull);
  std::uint64_t nonzero = ((x & low7) + low7) | x;
  return (~nonzero >> 7) & 0x0101010101010101ull;
}

std::uint64_t lane_sum(std::uint64_t lanes) {
  lanes = (lanes & 0x00FF00FF00FF00FFull) + ((lanes >> 8) & 0x00FF00FF00FF00FFull);
  return (lanes * 0x0001000100010001ull) >> 48;
}

Bounds bounds(std::string_view s) {
  // Every element opens with '<' and takes at least three bytes ("<a>"); every attribute
  // has an '=' and takes at least five (' a=""'). A zero byte is no XML character, so the
  // parse ends at the first one at the latest and the count stops there: a file that is
  // mostly holes is not read beyond its first.
  std::uint64_t lt = 0, eq = 0;
  std::size_t k = 0;
  bool zero = false;
  while (!zero && k + 8 <= s.size()) {
    // Lane counts stay below 256 over at most 255 words.
    std::uint64_t lt_lanes = 0, eq_lanes = 0;
    for (int w = 0; w < 255 && k + 8 <= s.size(); ++w, k += 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + k, 8);
      if ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) {
        zero = true;
        break;
      }
      lt_lanes += lanes_equal(word, '<');
      eq_lanes += lanes_equal(word, '=');
    }
    lt += lane_sum(lt_lanes);
    eq += lane_sum(eq_lanes);
  }
  for (; k < s.size() && s[k] != '\0'; ++k) {
    lt += s[k] == '<';
    eq += s[k] == '=';
  }
  return {std::min<std::size_t>(lt, s.size() / 3), std::min<std::size_t>(eq, s.size() / 5)};
}

class Parser {
 public:
  explicit Parser(Tree& tree) : s_(tree.text), t_(tree) {}

  bool run();
  Error take_error() { return std::move(*error_); }

 private:
  // A namespace binding in force; bindings stand in declaration order, so those of the
  // innermost open element are on top.
  struct Binding {
    std::string_view prefix;
    std::uint32_t ns;
    std::uint32_t owner;     // the declaring element
    std::uint32_t shadowed;  // the binding of the same prefix it hides, or kNone
  };

  bool eof() const { return i_ >= s_.size(); }
  bool at(std::string_view lit) const { return s_.substr(i_).starts_with(lit); }
  std::uint32_t offset_of(std::string_view part) const { return static_cast<std::uint32_t>(part.data() - s_.data()); }

  std::string where(std::size_t offset) const;
  bool fail(std::string message) {
    error_ = Error{std::move(message)};
    return false;
  }
  bool fail_eof() { return fail("unexpected end of stream"); }
  bool fail_at(std::string_view what, std::size_t offset) {
    return fail(fmt::format("{} at {}", what, where(offset)));
  }
  bool expected_char(char want, std::size_t offset);
  bool expected_class(std::string_view what, std::size_t offset);
  bool non_xml_char(char32_t cp, std::size_t offset) {
    std::string c = cp == 0 ? std::string("\\0") : fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    return fail(fmt::format("a non-XML character '{}' found at {}", c, where(offset)));
  }
  // The length of the character at i_, which must be an XML character.
  bool xml_char(std::size_t& n) {
    char32_t cp;
    n = text::decode_code_point(s_, i_, cp);
    if (n == 0 || !is_xml_char(cp)) return non_xml_char(n == 0 ? 0xFFFD : cp, i_);
    return true;
  }
  // Steps over the character at i_, which must be an XML character.
  bool step_xml_char() {
    std::size_t n = 0;
    if (!xml_char(n)) return false;
    i_ += n;
    return true;
  }
  std::string char_at(std::size_t offset) const;
  bool count_node();

  void skip_spaces() {
    while (i_ < s_.size() && (cls(s_[i_]) & kSpace)) ++i_;
  }
  bool name(std::string_view& out);
  bool xml_declaration();
  bool misc(bool after_root, bool& element_next);
  bool comment();
  bool processing_instruction();
  bool cdata();
  bool chars_until(std::string_view end);
  bool equals_and_quote(char& quote);
  bool character_data();
  bool reference(std::string* out);
  bool start_tag();
  bool attribute_value(char quote, Tree::AttributeData& a);
  bool finish_start_tag(std::size_t name_position, std::string_view qname, std::uint32_t first, bool empty);
  bool declare(const Tree::AttributeData& a, std::uint32_t element, bool& xml_declared);
  bool close_tag();
  bool element_tree();
  std::uint32_t& top(std::string_view prefix);
  bool lookup(std::string_view prefix, std::uint32_t& ns) const;
  bool intern(std::string_view uri, std::uint32_t& ns);
  bool duplicate(std::uint32_t first, std::uint32_t candidate, std::size_t ordinary);
  void close_element();

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t origin_ = 0;
  Tree& t_;
  std::optional<Error> error_;

  std::uint32_t open_ = kNone;  // the innermost open element
  std::vector<Binding> bindings_;
  std::uint32_t default_top_ = kNone;                         // the default namespace's binding
  std::unordered_map<std::string_view, std::uint32_t> tops_;  // each prefix's binding, or kNone
  std::unordered_map<std::string_view, std::uint32_t> namespace_ids_;
  std::vector<std::uint32_t> seen_;  // open-addressing set of attribute indices, for many attributes
  std::uint64_t nodes_ = 1;          // the document node
  std::uint64_t attributes_ = 0;
  bool in_text_ = false;
  bool normalised_reserved_ = false;
};

std::string Parser::where(std::size_t offset) const {
  std::size_t row = 1, column = 1;
  for (std::size_t k = origin_; k < offset && k < s_.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(s_[k]);
    if (c == '\n' || (c == '\r' && (k + 1 >= s_.size() || s_[k + 1] != '\n'))) {
      ++row;
      column = 1;
    } else if (c != '\r' && (c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return fmt::format("{}:{}", row, column);
}

std::string Parser::char_at(std::size_t offset) const {
  char32_t cp;
  std::size_t n = text::decode_code_point(s_, offset, cp);
  return shown(n == 0 ? char32_t{0xFFFD} : cp);
}

bool Parser::expected_char(char want, std::size_t offset) {
  if (offset >= s_.size()) return fail_eof();
  return fail(fmt::format("expected '{}' not '{}' at {}", want, char_at(offset), where(offset)));
}

bool Parser::expected_class(std::string_view what, std::size_t offset) {
  if (offset >= s_.size()) return fail_eof();
  return fail(fmt::format("expected {} not '{}' at {}", what, char_at(offset), where(offset)));
}

bool Parser::count_node() {
  if (++nodes_ >= kNone) return fail("nodes limit reached");
  return true;
}

// A Name (colons allowed) at i_.
bool Parser::name(std::string_view& out) {
  std::size_t start = i_;
  if (eof()) return fail_eof();
  char32_t cp;
  std::size_t n = text::decode_code_point(s_, i_, cp);
  if (n == 0 || !is_name_start(cp)) return fail_at("invalid name token", start);
  i_ += n;
  while (i_ < s_.size()) {
    if (cls(s_[i_]) & kNameChar) {
      ++i_;
      continue;
    }
    if (static_cast<unsigned char>(s_[i_]) < 0x80) break;
    n = text::decode_code_point(s_, i_, cp);
    if (n == 0 || !is_name_char(cp)) break;
    i_ += n;
  }
  out = s_.substr(start, i_ - start);
  return true;
}

bool Parser::run() {
  if (s_.starts_with("\xEF\xBB\xBF")) i_ = origin_ = 3;
  if (at("<?xml") && (i_ + 5 >= s_.size() || (cls(s_[i_ + 5]) & kSpace) || s_.substr(i_ + 5).starts_with("?>"))) {
    if (!xml_declaration()) return false;
  }
  bool element_next = false;
  if (!misc(false, element_next)) return false;
  if (!element_next) return fail("the document does not have a root node");
  t_.namespaces.assign({std::string_view(), xml_namespace_uri});
  Bounds b = bounds(s_.substr(i_));
  t_.elements.reserve(b.elements);
  t_.attributes.reserve(b.attributes);
  if (!element_tree()) return false;
  return misc(true, element_next);
}

// <?xml version="1.x" (encoding="...")? (standalone="yes|no")? ?>, at i_.
// The "=" between an attribute's name and value, with optional spaces around it, and the
// value's opening quote, which is left in `quote`.
bool Parser::equals_and_quote(char& quote) {
  skip_spaces();
  if (eof()) return fail_eof();
  if (s_[i_] != '=') return expected_char('=', i_);
  ++i_;
  skip_spaces();
  if (eof()) return fail_eof();
  quote = s_[i_];
  if (quote != '"' && quote != '\'') return expected_class("quote", i_);
  ++i_;
  return true;
}

bool Parser::xml_declaration() {
  i_ += 5;
  // Reads one pseudo-attribute whose name must be `key`; leaves its value in `value`.
  auto pseudo = [&](std::string_view key, std::string_view& value, std::size_t& value_position) {
    if (!at(key)) return eof() ? fail_eof() : fail(fmt::format("expected '{}' at {}", key, where(i_)));
    i_ += key.size();
    char quote;
    if (!equals_and_quote(quote)) return false;
    value_position = i_;
    std::size_t end = s_.find(quote, i_);
    if (end == std::string_view::npos) return fail_eof();
    value = s_.substr(i_, end - i_);
    i_ = end + 1;
    return true;
  };
  auto check = [&](std::string_view value, std::size_t position, auto&& ok_first, auto&& ok_rest,
                   std::string_view first_what, std::string_view rest_what, std::size_t min_rest) {
    // Character-level errors so the message points at the offending character.
    for (std::size_t k = 0; k < value.size(); ++k) {
      bool ok = k == 0 ? ok_first(value[k]) : ok_rest(value[k]);
      if (!ok) return expected_class(k == 0 ? first_what : rest_what, position + k);
    }
    if (value.empty()) return expected_class(first_what, position);
    if (value.size() < 1 + min_rest) return expected_class(rest_what, position + value.size());
    return true;
  };

  skip_spaces();
  std::string_view value;
  std::size_t position = 0;
  if (!pseudo("version", value, position)) return false;
  std::size_t before;
  // VersionNum: '1.' [0-9]+
  if (value.empty() || value[0] != '1') return expected_char('1', position);
  if (value.size() < 2 || value[1] != '.') return expected_char('.', position + 1);
  if (value.size() < 3) return expected_class("digit", position + 2);
  for (std::size_t k = 2; k < value.size(); ++k)
    if (value[k] < '0' || value[k] > '9') return expected_class("digit", position + k);

  before = i_;
  skip_spaces();
  if (i_ > before && at("encoding")) {
    if (!pseudo("encoding", value, position)) return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto rest = [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'; };
    if (!check(value, position, letter, rest, "letter", "letter", 0)) return false;
    before = i_;
    skip_spaces();
  }
  if (i_ > before && at("standalone")) {
    if (!pseudo("standalone", value, position)) return false;
    if (value != "yes" && value != "no")
      return fail(fmt::format("expected 'yes' or 'no' not '{}' at {}", value, where(position)));
    skip_spaces();
  }
  if (eof()) return fail_eof();
  if (!at("?>")) return fail(fmt::format("expected '?>' at {}", where(i_)));
  i_ += 2;
  return true;
}

// White space, comments and processing instructions around the root element. Stops before a
// start tag (element_next) or at the end of the text.
bool Parser::misc(bool after_root, bool& element_next) {
  element_next = false;
  for (;;) {
    skip_spaces();
    if (eof()) return true;
    std::size_t start = i_;
    if (s_[i_] != '<') return fail_at("unknown token", start);
    if (at("<!--")) {
      if (!comment()) return false;
    } else if (at("<?")) {
      if (!processing_instruction()) return false;
    } else if (at("<!DOCTYPE")) {
      return fail("XML with DTD detected");
    } else if (at("</")) {
      return fail_at("unexpected close tag", start);
    } else if (at("<!") || after_root) {
      return fail_at("unknown token", start);
    } else {
      element_next = true;
      return true;
    }
  }
}

bool Parser::comment() {
  std::size_t start = i_;
  i_ += 4;
  if (!count_node()) return false;
  in_text_ = false;
  for (;;) {
    if (eof()) return fail_eof();
    char c = s_[i_];
    if (c == '-' && i_ + 1 < s_.size() && s_[i_ + 1] == '-') {
      if (i_ + 2 >= s_.size()) return fail_eof();
      if (s_[i_ + 2] != '>') return fail(fmt::format("comment at {} contains '--'", where(start)));
      i_ += 3;
      return true;
    }
    if (cls(c) & kAscii) {
      ++i_;
      continue;
    }
    if (!step_xml_char()) return false;
  }
}

// Characters up to and past `end`; each must be an XML character.
bool Parser::chars_until(std::string_view end) {
  for (;;) {
    if (eof()) return fail_eof();
    if (s_[i_] == end.front() && at(end)) {
      i_ += end.size();
      return true;
    }
    if (cls(s_[i_]) & kAscii) {
      ++i_;
      continue;
    }
    if (!step_xml_char()) return false;
  }
}

bool Parser::processing_instruction() {
  std::size_t start = i_;
  i_ += 2;
  std::string_view target;
  if (!name(target)) return false;
  if (target == "xml") return fail_at("unexpected XML declaration", start);
  if (!count_node()) return false;
  in_text_ = false;
  if (at("?>")) {
    i_ += 2;
    return true;
  }
  if (eof()) return fail_eof();
  if (!(cls(s_[i_]) & kSpace)) return expected_class("whitespace", i_);
  return chars_until("?>");
}

bool Parser::cdata() {
  i_ += 9;
  if (!in_text_ && !count_node()) return false;
  in_text_ = true;
  return chars_until("]]>");
}

// A run of character data at i_, up to the next '<' or the end of the text.
bool Parser::character_data() {
  if (!in_text_ && !count_node()) return false;
  in_text_ = true;
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (cls(c) & kPlainText) {
      ++i_;
      continue;
    }
    if (c == '<') return true;
    if (c == '&') {
      if (!reference(nullptr)) return false;
      continue;
    }
    if (c == ']') {
      if (at("]]>")) return fail(fmt::format("']]>' at {} is not allowed inside a character data", where(i_)));
      ++i_;
      continue;
    }
    if (!step_xml_char()) return false;
  }
  return true;
}

// A character or predefined entity reference at i_ ('&'); appends its character to `out`.
bool Parser::reference(std::string* out) {
  std::size_t start = i_;
  ++i_;
  if (eof()) return fail_eof();
  if (s_[i_] == '#') {
    ++i_;
    if (eof()) return fail_eof();
    unsigned base = 10;
    if (s_[i_] == 'x') {
      base = 16;
      ++i_;
    }
    std::uint32_t value = 0;
    std::size_t digits = 0;
    bool too_big = false;
    for (;;) {
      if (eof()) return fail_eof();
      char c = s_[i_];
      if (c == ';') break;
      unsigned d;
      if (c >= '0' && c <= '9') {
        d = static_cast<unsigned>(c - '0');
      } else if (base == 16 && c >= 'a' && c <= 'f') {
        d = static_cast<unsigned>(c - 'a' + 10);
      } else if (base == 16 && c >= 'A' && c <= 'F') {
        d = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return fail_at("malformed entity reference", start);
      }
      ++digits;
      if (!too_big) {
        value = value * base + d;
        if (value > 0x10FFFF) too_big = true;
      }
      ++i_;
    }
    ++i_;
    if (digits == 0 || too_big) return fail_at("malformed entity reference", start);
    char32_t cp = value;
    if (!is_xml_char(cp)) return non_xml_char(cp, start);
    if (out) text::append_code_point(*out, cp);
    return true;
  }
  char32_t cp;
  std::size_t n = text::decode_code_point(s_, i_, cp);
  if (n == 0 || !is_name_start(cp)) return fail_at("malformed entity reference", start);
  std::string_view entity;
  if (!name(entity)) return false;
  if (eof()) return fail_eof();
  if (s_[i_] != ';') return fail_at("malformed entity reference", start);
  ++i_;
  char c;
  if (entity == "lt") {
    c = '<';
  } else if (entity == "gt") {
    c = '>';
  } else if (entity == "amp") {
    c = '&';
  } else if (entity == "apos") {
    c = '\'';
  } else if (entity == "quot") {
    c = '"';
  } else {
    return fail(fmt::format("unknown entity reference '{}' at {}", entity, where(start)));
  }
  if (out) *out += c;
  return true;
}

// An attribute value after its opening quote. A value that normalisation leaves alone stays
// a view into the text; the first character that changes moves it to the normalised values.
bool Parser::attribute_value(char quote, Tree::AttributeData& a) {
  std::size_t start = i_;
  std::string* out = nullptr;  // set once the value differs from the text
  std::size_t out_start = 0;
  for (;;) {
    std::size_t run = i_;
    while (i_ < s_.size() && (cls(s_[i_]) & kPlainAttr)) ++i_;
    if (out) out->append(s_.substr(run, i_ - run));
    if (eof()) return fail_eof();
    char c = s_[i_];
    if (c == quote) {
      if (out) {
        a.value = kNormalised | static_cast<std::uint32_t>(out_start);
        a.value_length = static_cast<std::uint32_t>(out->size() - out_start);
      } else {
        a.value = static_cast<std::uint32_t>(start);
        a.value_length = static_cast<std::uint32_t>(i_ - start);
      }
      ++i_;
      return true;
    }
    if (c == '"' || c == '\'') {
      if (out) *out += c;
      ++i_;
      continue;
    }
    if (c == '<') return fail(fmt::format("unescaped '<' found at {}", where(i_)));
    if (c == '&' || c == '\r' || c == '\t' || c == '\n') {
      if (!out) {
        out = &t_.normalised;
        if (!normalised_reserved_) {
          out->reserve(s_.size() - start);
          normalised_reserved_ = true;
        }
        out_start = out->size();
        out->append(s_.substr(start, i_ - start));
      }
      if (c == '&') {
        if (!reference(out)) return false;
      } else if (c == '\r') {
        // A line end written as CR LF is one line feed before it becomes a space.
        *out += ' ';
        ++i_;
        if (i_ < s_.size() && s_[i_] == '\n') ++i_;
      } else {
        *out += ' ';
        ++i_;
      }
      continue;
    }
    std::size_t n = 0;
    if (!xml_char(n)) return false;
    if (out) out->append(s_.substr(i_, n));
    i_ += n;
  }
}

// A start tag at i_ ('<'). Its attributes go straight to the tree's array, namespace
// declarations among them, since a declaration applies to the attributes written before it.
bool Parser::start_tag() {
  ++i_;  // '<'
  std::size_t name_position = i_;
  std::string_view qname;
  if (!name(qname)) return false;
  auto first = static_cast<std::uint32_t>(t_.attributes.size());
  for (;;) {
    std::size_t before = i_;
    skip_spaces();
    if (eof()) return fail_eof();
    char c = s_[i_];
    if (c == '>') {
      ++i_;
      return finish_start_tag(name_position, qname, first, false);
    }
    if (c == '/') {
      ++i_;
      if (eof()) return fail_eof();
      if (s_[i_] != '>') return expected_char('>', i_);
      ++i_;
      return finish_start_tag(name_position, qname, first, true);
    }
    if (i_ == before) return expected_class("whitespace", i_);
    std::string_view attribute_name;
    if (!name(attribute_name)) return false;
    Tree::AttributeData a;
    a.name = offset_of(attribute_name);
    a.name_length = static_cast<std::uint32_t>(attribute_name.size());
    char quote;
    if (!equals_and_quote(quote)) return false;
    if (!attribute_value(quote, a)) return false;
    if (++attributes_ >= (std::uint64_t{1} << 32)) return fail("more than 2^32 attributes were parsed");
    t_.attributes.push_back(a);
  }
}

std::uint32_t& Parser::top(std::string_view prefix) {
  if (prefix.empty()) return default_top_;
  return tops_.try_emplace(prefix, kNone).first->second;
}

bool Parser::lookup(std::string_view prefix, std::uint32_t& ns) const {
  std::uint32_t b = default_top_;
  if (!prefix.empty()) {
    auto it = tops_.find(prefix);
    b = it == tops_.end() ? kNone : it->second;
  }
  if (b == kNone) {
    ns = 0;
    return prefix.empty();
  }
  ns = bindings_[b].ns;
  return ns != 0 || prefix.empty();
}

bool Parser::intern(std::string_view uri, std::uint32_t& ns) {
  if (uri.empty()) {
    ns = 0;
    return true;
  }
  auto [it, inserted] = namespace_ids_.try_emplace(uri, 0);
  if (inserted) {
    // The xml namespace and "none" are there from the start.
    if (t_.namespaces.size() - 2 >= (std::size_t{1} << 16)) {
      namespace_ids_.erase(it);
      return fail("more than 2^16 unique namespaces were parsed");
    }
    it->second = static_cast<std::uint32_t>(t_.namespaces.size());
    t_.namespaces.push_back(uri);
  }
  ns = it->second;
  return true;
}

// One namespace declaration of `element`, which is about to be added.
bool Parser::declare(const Tree::AttributeData& a, std::uint32_t element, bool& xml_declared) {
  std::string_view qname = s_.substr(a.name, a.name_length);
  std::string_view prefix;
  if (qname.size() > 5) {
    prefix = qname.substr(6);
    if (!split(qname).valid) return fail_at("invalid name token", a.name);
  }
  std::string_view uri = t_.slice(a.value, a.value_length);
  if (prefix == "xml") {
    if (uri != xml_namespace_uri) return fail_at("'xml' namespace prefix mapped to wrong URI", a.name);
    if (xml_declared) return fail(fmt::format("namespace 'xml' at {} is already defined", where(a.name)));
    xml_declared = true;
    return true;
  }
  if (prefix == "xmlns")
    return fail(fmt::format("the 'xmlns' prefix is used at {}, but it must not be", where(a.name)));
  if (uri == xml_namespace_uri) return fail_at("the 'xml' namespace URI is used for not 'xml' prefix", a.name);
  if (uri == xmlns_namespace_uri)
    return fail(fmt::format("the 'xmlns' URI is used at {}, but it must not be declared", where(a.name)));
  std::uint32_t& current = top(prefix);
  if (current != kNone && bindings_[current].owner == element) {
    if (prefix.empty()) return fail(fmt::format("attribute 'xmlns' at {} is already defined", where(a.name)));
    return fail(fmt::format("namespace '{}' at {} is already defined", prefix, where(a.name)));
  }
  std::uint32_t ns;
  if (!intern(uri, ns)) return false;
  bindings_.push_back({prefix, ns, element, current});
  current = static_cast<std::uint32_t>(bindings_.size() - 1);
  return true;
}

bool is_declaration(std::string_view qname) { return qname.starts_with("xmlns") && (qname.size() == 5 || qname[5] == ':'); }

// Whether attribute `candidate` repeats the expanded name of one before it from `first` on.
bool Parser::duplicate(std::uint32_t first, std::uint32_t candidate, std::size_t ordinary) {
  const auto& attributes = t_.attributes;
  auto local = [&](const Tree::AttributeData& a) {
    std::string_view q = s_.substr(a.name, a.name_length);
    return a.ns == 0 ? q : q.substr(q.find(':') + 1);
  };
  const Tree::AttributeData& c = attributes[candidate];
  std::string_view name = local(c);
  if (ordinary <= 8) {
    for (std::uint32_t k = first; k < candidate; ++k)
      if (attributes[k].ns == c.ns && local(attributes[k]) == name) return true;
    return false;
  }
  // Many attributes: a set of indices with linear probing, at most half full.
  std::size_t size = 16;
  while (size < 2 * ordinary) size *= 2;
  if (candidate == first) seen_.assign(size, kNone);
  std::size_t mask = size - 1;
  std::size_t h = (std::hash<std::string_view>{}(name) ^ (c.ns * 0x9E3779B97F4A7C15ull)) & mask;
  for (;; h = (h + 1) & mask) {
    std::uint32_t k = seen_[h];
    if (k == kNone) {
      seen_[h] = candidate;
      return false;
    }
    if (attributes[k].ns == c.ns && local(attributes[k]) == name) return true;
  }
}

bool Parser::finish_start_tag(std::size_t name_position, std::string_view qname, std::uint32_t first, bool empty) {
  auto index = static_cast<std::uint32_t>(t_.elements.size());
  auto end = static_cast<std::uint32_t>(t_.attributes.size());

  // Namespace declarations first: they apply to the element's own name and attributes.
  std::size_t ordinary = 0;
  bool xml_declared = false;  // the xml prefix gets no binding, so its repetition is caught here
  for (std::uint32_t k = first; k < end; ++k) {
    const Tree::AttributeData& a = t_.attributes[k];
    if (!is_declaration(s_.substr(a.name, a.name_length))) {
      ++ordinary;
      continue;
    }
    if (!declare(a, index, xml_declared)) return false;
  }

  QName name = split(qname);
  if (!name.valid) return fail_at("invalid name token", name_position);
  if (name.prefix == "xmlns")
    return fail(fmt::format("the 'xmlns' prefix is used at {}, but it must not be", where(name_position)));
  std::uint32_t element_ns = 1;
  if (name.prefix != "xml" && !lookup(name.prefix, element_ns))
    return fail(fmt::format("an unknown namespace prefix '{}' at {}", name.prefix, where(name_position)));

  if (t_.elements.size() >= kNone - 1) return fail("nodes limit reached");
  if (!count_node()) return false;
  in_text_ = false;

  // The ordinary attributes close up over the declarations, keeping their order.
  std::uint32_t kept = first;
  for (std::uint32_t k = first; k < end; ++k) {
    Tree::AttributeData a = t_.attributes[k];
    std::string_view attribute_qname = s_.substr(a.name, a.name_length);
    if (is_declaration(attribute_qname)) continue;
    QName an = split(attribute_qname);
    if (!an.valid) return fail_at("invalid name token", a.name);
    a.ns = 0;
    if (an.prefix == "xml") {
      a.ns = 1;
    } else if (!an.prefix.empty() && !lookup(an.prefix, a.ns)) {
      return fail(fmt::format("an unknown namespace prefix '{}' at {}", an.prefix, where(a.name)));
    }
    t_.attributes[kept] = a;
    // Duplicates are judged after expansion: two prefixes of one URI clash too.
    if (duplicate(first, kept, ordinary))
      return fail(fmt::format("attribute '{}' at {} is already defined", attribute_qname, where(a.name)));
    ++kept;
  }
  t_.attributes.resize(kept);

  Tree::ElementData data;
  data.name = offset_of(name.local);
  data.name_length = static_cast<std::uint32_t>(name.local.size());
  data.qname_length = static_cast<std::uint32_t>(qname.size());
  data.ns = element_ns;
  data.first_attribute = first;
  data.end = open_;
  t_.elements.push_back(data);
  open_ = index;
  if (empty) close_element();
  return true;
}

void Parser::close_element() {
  Tree::ElementData& e = t_.elements[open_];
  std::uint32_t parent = e.end;
  e.end = static_cast<std::uint32_t>(t_.elements.size());
  while (!bindings_.empty() && bindings_.back().owner == open_) {
    top(bindings_.back().prefix) = bindings_.back().shadowed;
    bindings_.pop_back();
  }
  open_ = parent;
  in_text_ = false;
}

bool Parser::close_tag() {
  i_ += 2;
  std::size_t name_position = i_;
  std::string_view qname;
  if (!name(qname)) return false;
  skip_spaces();
  if (eof()) return fail_eof();
  if (s_[i_] != '>') return expected_char('>', i_);
  ++i_;
  const Tree::ElementData& e = t_.elements[open_];
  std::string_view open_qname = s_.substr(e.name + e.name_length - e.qname_length, e.qname_length);
  if (qname != open_qname)
    return fail(fmt::format("expected '{}' tag, not '{}' at {}", open_qname, qname, where(name_position)));
  close_element();
  return true;
}

// The root element and everything in it, with the open elements linked through the tree
// instead of recursion.
bool Parser::element_tree() {
  if (!start_tag()) return false;
  while (open_ != kNone) {
    if (eof()) return fail("the root node was opened but never closed");
    if (s_[i_] != '<') {
      if (!character_data()) return false;
      continue;
    }
    std::size_t start = i_;
    char next = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
    if (next == '/') {
      if (!close_tag()) return false;
    } else if (next == '!') {
      if (at("<!--")) {
        if (!comment()) return false;
      } else if (at("<![CDATA[")) {
        if (!cdata()) return false;
      } else if (at("<!DOCTYPE")) {
        return fail("XML with DTD detected");
      } else {
        return fail_at("unknown token", start);
      }
    } else if (next == '?') {
      if (!processing_instruction()) return false;
    } else {
      if (!start_tag()) return false;
    }
  }
  return true;
}

}  // namespace

std::expected<Document, Error> Document::parse_tree(std::unique_ptr<Tree> tree) {
  if (tree->text.size() >= kNormalised) return std::unexpected(Error{"nodes limit reached"});
  Parser parser(*tree);
  if (!parser.run()) return std::unexpected(parser.take_error());
  return Document(std::move(tree));
}

std::expected<Document, Error> Document::parse(std::string_view text) {
  return parse_owned(std::string(text));
}

std::expected<Document, Error> Document::parse_owned(std::string&& text) {
  auto tree = std::make_unique<Tree>();
  tree->owned = std::move(text);
  tree->text = tree->owned;
  return parse_tree(std::move(tree));
}

std::expected<Document, Error> Document::parse_view(std::string_view text) {
  auto tree = std::make_unique<Tree>();
  tree->text = text;
  return parse_tree(std::move(tree));
}

Document::Document(std::unique_ptr<Tree> tree) : tree_(std::move(tree)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Element Document::root() const { return Element(tree_.get(), 0); }

std::string_view Element::local_name() const {
  const auto& e = tree_->elements[index_];
  return tree_->text.substr(e.name, e.name_length);
}

std::string_view Element::namespace_uri() const { return tree_->namespaces[tree_->elements[index_].ns]; }

std::optional<std::string_view> Element::attribute(std::string_view local_name) const {
  const Tree& t = *tree_;
  std::uint32_t end = t.attributes_end(index_);
  for (std::uint32_t k = t.elements[index_].first_attribute; k < end; ++k) {
    const auto& a = t.attributes[k];
    // An attribute without a namespace has no prefix: its written name is its local name.
    if (a.ns == 0 && a.name_length == local_name.size() &&
        std::memcmp(t.text.data() + a.name, local_name.data(), local_name.size()) == 0)
      return t.slice(a.value, a.value_length);
  }
  return std::nullopt;
}

Children Element::children() const {
  std::uint32_t limit = tree_->elements[index_].end;
  return Children(tree_, index_ + 1 < limit ? index_ + 1 : kNone, limit);
}

std::size_t Element::attribute_count() const { return tree_->attributes_end(index_) - tree_->elements[index_].first_attribute; }

Attribute Element::attribute_at(std::size_t i) const {
  const auto& a = tree_->attributes[tree_->elements[index_].first_attribute + i];
  std::string_view name = tree_->text.substr(a.name, a.name_length);
  if (a.ns != 0) name.remove_prefix(name.find(':') + 1);
  return {name, tree_->namespaces[a.ns], tree_->slice(a.value, a.value_length)};
}

Element Children::iterator::operator*() const { return Element(tree_, index_); }

Children::iterator& Children::iterator::operator++() {
  index_ = tree_->elements[index_].end;
  if (index_ >= limit_) index_ = kNone;
  return *this;
}

}  // namespace xml
