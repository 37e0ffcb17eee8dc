#include "xml/document.h"

#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "text/utf8.h"

namespace xml {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

}  // namespace

// Flat arrays, so neither building nor destroying the tree recurses.
struct Tree {
  struct ElementData {
    std::size_t name_offset = 0;
    std::size_t name_length = 0;
    std::uint32_t ns = 0;
    std::uint32_t first_child = kNone;
    std::uint32_t next_sibling = kNone;
    std::uint32_t attribute_count = 0;
    std::size_t first_attribute = 0;
  };
  struct AttributeData {
    std::size_t name_offset = 0;
    std::size_t name_length = 0;
    std::size_t value_offset = 0;
    std::size_t value_length = 0;
    std::uint32_t ns = 0;
  };

  std::string chars;                   // every name and value, back to back
  std::vector<std::string> namespaces;  // index 0: no namespace, 1: the xml namespace
  std::vector<ElementData> elements;   // in document order; 0 is the root
  std::vector<AttributeData> attributes;

  std::string_view text(std::size_t offset, std::size_t length) const {
    return std::string_view(chars).substr(offset, length);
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

class Parser {
 public:
  Parser(std::string_view s, Tree& tree) : s_(s), t_(tree) {}

  bool run();
  Error take_error() { return std::move(*error_); }

 private:
  struct Frame {
    std::uint32_t element;
    std::string_view qname;
    std::size_t undo;
    std::uint32_t last_child = kNone;
  };
  struct Binding {
    std::uint32_t ns;
    std::size_t depth;
  };
  struct Pending {
    std::string_view qname;
    std::size_t position;
    std::size_t value_offset;
    std::size_t value_length;
  };

  bool eof() const { return i_ >= s_.size(); }
  bool at(std::string_view lit) const { return s_.substr(i_).starts_with(lit); }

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
  bool attribute_value(char quote);
  bool finish_start_tag(std::size_t name_position, std::string_view qname, bool empty);
  bool close_tag();
  bool element_tree();
  bool lookup(std::string_view prefix, std::uint32_t& ns) const;
  bool intern(std::string_view uri, std::uint32_t& ns);
  void pop_frame();

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t origin_ = 0;
  Tree& t_;
  std::optional<Error> error_;

  std::vector<Frame> stack_;
  std::unordered_map<std::string_view, std::vector<Binding>> bindings_;  // "" is the default namespace
  std::vector<std::string_view> undo_;
  std::unordered_map<std::string, std::uint32_t> namespace_ids_;
  std::vector<Pending> pending_;
  std::unordered_set<std::string> seen_attributes_;
  std::uint64_t nodes_ = 1;  // the document node
  std::uint64_t attributes_ = 0;
  bool in_text_ = false;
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
  t_.namespaces.assign({std::string(), std::string(xml_namespace_uri)});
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
    char32_t cp;
    std::size_t n = text::decode_code_point(s_, i_, cp);
    if (n == 0 || !is_xml_char(cp)) return non_xml_char(n == 0 ? 0xFFFD : cp, i_);
    i_ += n;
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
    char32_t cp;
    std::size_t n = text::decode_code_point(s_, i_, cp);
    if (n == 0 || !is_xml_char(cp)) return non_xml_char(n == 0 ? 0xFFFD : cp, i_);
    i_ += n;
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
    char32_t cp;
    std::size_t n = text::decode_code_point(s_, i_, cp);
    if (n == 0 || !is_xml_char(cp)) return non_xml_char(n == 0 ? 0xFFFD : cp, i_);
    i_ += n;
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

// An attribute value after its opening quote; the normalised value goes to the tree's chars.
bool Parser::attribute_value(char quote) {
  std::string& out = t_.chars;
  for (;;) {
    std::size_t run = i_;
    while (i_ < s_.size() && (cls(s_[i_]) & kPlainAttr)) ++i_;
    out.append(s_.substr(run, i_ - run));
    if (eof()) return fail_eof();
    char c = s_[i_];
    if (c == quote) {
      ++i_;
      return true;
    }
    if (c == '"' || c == '\'') {
      out += c;
      ++i_;
    } else if (c == '<') {
      return fail(fmt::format("unescaped '<' found at {}", where(i_)));
    } else if (c == '&') {
      if (!reference(&out)) return false;
    } else if (c == '\r') {
      // A line end written as CR LF is one line feed before it becomes a space.
      out += ' ';
      ++i_;
      if (i_ < s_.size() && s_[i_] == '\n') ++i_;
    } else if (c == '\t' || c == '\n') {
      out += ' ';
      ++i_;
    } else {
      char32_t cp;
      std::size_t n = text::decode_code_point(s_, i_, cp);
      if (n == 0 || !is_xml_char(cp)) return non_xml_char(n == 0 ? 0xFFFD : cp, i_);
      out.append(s_.substr(i_, n));
      i_ += n;
    }
  }
}

bool Parser::start_tag() {
  ++i_;  // '<'
  std::size_t name_position = i_;
  std::string_view qname;
  if (!name(qname)) return false;
  pending_.clear();
  for (;;) {
    std::size_t before = i_;
    skip_spaces();
    if (eof()) return fail_eof();
    char c = s_[i_];
    if (c == '>') {
      ++i_;
      return finish_start_tag(name_position, qname, false);
    }
    if (c == '/') {
      ++i_;
      if (eof()) return fail_eof();
      if (s_[i_] != '>') return expected_char('>', i_);
      ++i_;
      return finish_start_tag(name_position, qname, true);
    }
    if (i_ == before) return expected_class("whitespace", i_);
    Pending p;
    p.position = i_;
    if (!name(p.qname)) return false;
    char quote;
    if (!equals_and_quote(quote)) return false;
    p.value_offset = t_.chars.size();
    if (!attribute_value(quote)) return false;
    p.value_length = t_.chars.size() - p.value_offset;
    if (++attributes_ >= (std::uint64_t{1} << 32)) return fail("more than 2^32 attributes were parsed");
    pending_.push_back(p);
  }
}

bool Parser::lookup(std::string_view prefix, std::uint32_t& ns) const {
  auto it = bindings_.find(prefix);
  if (it == bindings_.end() || it->second.empty()) {
    ns = 0;
    return prefix.empty();
  }
  ns = it->second.back().ns;
  return ns != 0 || prefix.empty();
}

bool Parser::intern(std::string_view uri, std::uint32_t& ns) {
  if (uri.empty()) {
    ns = 0;
    return true;
  }
  auto [it, inserted] = namespace_ids_.try_emplace(std::string(uri), 0);
  if (inserted) {
    // The xml namespace and "none" are there from the start.
    if (t_.namespaces.size() - 2 >= (std::size_t{1} << 16))
      return fail("more than 2^16 unique namespaces were parsed");
    it->second = static_cast<std::uint32_t>(t_.namespaces.size());
    t_.namespaces.emplace_back(uri);
  }
  ns = it->second;
  return true;
}

bool Parser::finish_start_tag(std::size_t name_position, std::string_view qname, bool empty) {
  std::size_t depth = stack_.size() + 1;
  std::size_t undo_start = undo_.size();

  // Namespace declarations first: they apply to the element's own name and attributes.
  std::size_t ordinary = 0;
  bool xml_declared = false;  // the xml prefix gets no binding, so its repetition is caught here
  for (const Pending& p : pending_) {
    std::string_view prefix;
    if (p.qname == "xmlns") {
      prefix = {};
    } else if (p.qname.starts_with("xmlns:")) {
      prefix = p.qname.substr(6);
      if (!split(p.qname).valid) return fail_at("invalid name token", p.position);
    } else {
      ++ordinary;
      continue;
    }
    std::string uri = t_.chars.substr(p.value_offset, p.value_length);
    if (prefix == "xml") {
      if (uri != xml_namespace_uri) return fail_at("'xml' namespace prefix mapped to wrong URI", p.position);
      if (xml_declared) return fail(fmt::format("namespace 'xml' at {} is already defined", where(p.position)));
      xml_declared = true;
      continue;
    }
    if (prefix == "xmlns")
      return fail(fmt::format("the 'xmlns' prefix is used at {}, but it must not be", where(p.position)));
    if (uri == xml_namespace_uri) return fail_at("the 'xml' namespace URI is used for not 'xml' prefix", p.position);
    if (uri == xmlns_namespace_uri)
      return fail(fmt::format("the 'xmlns' URI is used at {}, but it must not be declared", where(p.position)));
    auto& stack = bindings_[prefix];
    if (!stack.empty() && stack.back().depth == depth) {
      if (prefix.empty()) return fail(fmt::format("attribute 'xmlns' at {} is already defined", where(p.position)));
      return fail(fmt::format("namespace '{}' at {} is already defined", prefix, where(p.position)));
    }
    std::uint32_t ns;
    if (!intern(uri, ns)) return false;
    stack.push_back({ns, depth});
    undo_.push_back(prefix);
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
  auto index = static_cast<std::uint32_t>(t_.elements.size());
  Tree::ElementData data;
  data.ns = element_ns;
  data.name_offset = t_.chars.size();
  data.name_length = name.local.size();
  t_.chars.append(name.local);
  data.first_attribute = t_.attributes.size();

  seen_attributes_.clear();
  for (const Pending& p : pending_) {
    if (p.qname == "xmlns" || p.qname.starts_with("xmlns:")) continue;
    QName an = split(p.qname);
    if (!an.valid) return fail_at("invalid name token", p.position);
    std::uint32_t ns = 0;
    if (an.prefix == "xml") {
      ns = 1;
    } else if (!an.prefix.empty() && !lookup(an.prefix, ns)) {
      return fail(fmt::format("an unknown namespace prefix '{}' at {}", an.prefix, where(p.position)));
    }
    // Duplicates are judged after expansion: two prefixes of one URI clash too.
    bool duplicate = false;
    if (ordinary <= 8) {
      for (std::size_t k = data.first_attribute; k < t_.attributes.size(); ++k) {
        const auto& a = t_.attributes[k];
        if (a.ns == ns && t_.text(a.name_offset, a.name_length) == an.local) duplicate = true;
      }
    } else {
      std::string key = fmt::format("{}:{}", ns, an.local);
      duplicate = !seen_attributes_.insert(std::move(key)).second;
    }
    if (duplicate) return fail(fmt::format("attribute '{}' at {} is already defined", p.qname, where(p.position)));
    Tree::AttributeData a;
    a.ns = ns;
    a.value_offset = p.value_offset;
    a.value_length = p.value_length;
    a.name_offset = t_.chars.size();
    a.name_length = an.local.size();
    t_.chars.append(an.local);
    t_.attributes.push_back(a);
  }
  data.attribute_count = static_cast<std::uint32_t>(t_.attributes.size() - data.first_attribute);
  t_.elements.push_back(data);

  if (!stack_.empty()) {
    Frame& parent = stack_.back();
    if (parent.last_child == kNone) {
      t_.elements[parent.element].first_child = index;
    } else {
      t_.elements[parent.last_child].next_sibling = index;
    }
    parent.last_child = index;
  }
  stack_.push_back({index, qname, undo_start});
  if (empty) pop_frame();
  return true;
}

void Parser::pop_frame() {
  Frame& f = stack_.back();
  while (undo_.size() > f.undo) {
    bindings_[undo_.back()].pop_back();
    undo_.pop_back();
  }
  stack_.pop_back();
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
  if (qname != stack_.back().qname)
    return fail(fmt::format("expected '{}' tag, not '{}' at {}", stack_.back().qname, qname, where(name_position)));
  pop_frame();
  return true;
}

// The root element and everything in it, with an explicit stack instead of recursion.
bool Parser::element_tree() {
  if (!start_tag()) return false;
  while (!stack_.empty()) {
    if (eof()) return fail("the root node was opened but never closed");
    if (s_[i_] != '<') {
      if (!character_data()) return false;
      continue;
    }
    std::size_t start = i_;
    if (at("</")) {
      if (!close_tag()) return false;
    } else if (at("<!--")) {
      if (!comment()) return false;
    } else if (at("<![CDATA[")) {
      if (!cdata()) return false;
    } else if (at("<!DOCTYPE")) {
      return fail("XML with DTD detected");
    } else if (at("<!")) {
      return fail_at("unknown token", start);
    } else if (at("<?")) {
      if (!processing_instruction()) return false;
    } else {
      if (!start_tag()) return false;
    }
  }
  return true;
}

}  // namespace

std::expected<Document, Error> Document::parse(std::string_view text) {
  auto tree = std::make_unique<Tree>();
  Parser parser(text, *tree);
  if (!parser.run()) return std::unexpected(parser.take_error());
  return Document(std::move(tree));
}

Document::Document(std::unique_ptr<Tree> tree) : tree_(std::move(tree)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Element Document::root() const { return Element(tree_.get(), 0); }

std::string_view Element::local_name() const {
  const auto& e = tree_->elements[index_];
  return tree_->text(e.name_offset, e.name_length);
}

std::string_view Element::namespace_uri() const { return tree_->namespaces[tree_->elements[index_].ns]; }

std::optional<std::string_view> Element::attribute(std::string_view local_name) const {
  const auto& e = tree_->elements[index_];
  for (std::size_t k = e.first_attribute; k < e.first_attribute + e.attribute_count; ++k) {
    const auto& a = tree_->attributes[k];
    if (a.ns == 0 && tree_->text(a.name_offset, a.name_length) == local_name)
      return tree_->text(a.value_offset, a.value_length);
  }
  return std::nullopt;
}

Children Element::children() const { return Children(tree_, tree_->elements[index_].first_child); }

std::size_t Element::attribute_count() const { return tree_->elements[index_].attribute_count; }

Attribute Element::attribute_at(std::size_t i) const {
  const auto& a = tree_->attributes[tree_->elements[index_].first_attribute + i];
  return {tree_->text(a.name_offset, a.name_length), tree_->namespaces[a.ns],
          tree_->text(a.value_offset, a.value_length)};
}

Element Children::iterator::operator*() const { return Element(tree_, index_); }

Children::iterator& Children::iterator::operator++() {
  index_ = tree_->elements[index_].next_sibling;
  return *this;
}

}  // namespace xml
