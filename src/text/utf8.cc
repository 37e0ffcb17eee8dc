/*
 * Validates, repairs, measures and quotes UTF-8 text. decode is the one strict decoder, and
 * invalid_span decides how many bytes one replacement character stands for, so lossy and quoted
 * agree on where invalid input ends. The printability tests use a lazily created UTF-8 locale and
 * fall back to fixed ranges when none is installed.
 */
#include "text/utf8.h"

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <fmt/format.h>

namespace text {

namespace {

// Decodes one code point at s[i]; returns its length, or 0 when the sequence is invalid.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  // Reads byte i+k without a bounds check; callers pass i below s.size(), and continuation bytes
  // are read only after the length check below.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    // Leads 0xC0 and 0xC1 could only start overlong forms, so the range starts at 0xC2; min
    // rejects the other overlong forms after decoding, e.g. E0 80 80 decodes to 0, below 0x800.
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Length of the longest prefix of an invalid sequence that a decoder would consume as one
// replacement character (the maximal subpart), at least 1.
std::size_t invalid_span(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // Continuation bytes and the leads 0xC0 and 0xC1 cover a single byte.
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
  if (len == 1) return 1;
  std::size_t k = 1;
  for (; k < len && i + k < s.size(); ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    unsigned char lo = 0x80, hi = 0xBF;
    // Only the second byte has a narrower range, ruling out overlong, surrogate and too-large
    // forms. E1 80 41 stops at 41 and covers two bytes, while E0 80 covers one because 80 is below
    // A0.
    if (k == 1) {
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
      if (c > 0xF4) return 1;
    }
    if (d < lo || d > hi) break;
  }
  // Running off the end counts the bytes seen, so a trailing E1 80 covers both.
  return k;
}

locale_t utf8_locale() {
  // Created once on first use and never freed; null when neither locale name exists.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

bool is_combining(char32_t cp) {
  // Combining marks have no width of their own; the locale database knows them.
  if (cp >= 0x0300 && cp <= 0x036F) return true;
  if (cp >= 0x1AB0 && cp <= 0x1AFF) return true;
  if (cp >= 0x1DC0 && cp <= 0x1DFF) return true;
  if (cp >= 0x20D0 && cp <= 0x20FF) return true;
  if (cp >= 0xFE20 && cp <= 0xFE2F) return true;
  locale_t loc = utf8_locale();
  if (!loc) return false;
  // wcwidth takes no locale argument, so the thread's locale is switched for the call and restored
  // after it.
  locale_t old = uselocale(loc);
  int w = wcwidth(static_cast<wchar_t>(cp));
  bool print = iswprint_l(static_cast<wint_t>(cp), loc);
  uselocale(old);
  // Zero-width printable characters other than the joiners are marks.
  return print && w == 0 && cp != 0x200B && cp != 0x200C && cp != 0x200D && cp != 0x2060 && cp != 0xFEFF;
}

bool is_printable(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
  if (cp < 0x7F) return true;
  // Spaces other than the plain space, line and paragraph separators, and format characters.
  if (cp == 0xA0 || cp == 0xAD || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200F) ||
      (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 ||
      cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB))
    return false;
  locale_t loc = utf8_locale();
  // Without a UTF-8 locale every code point past the listed ranges counts as printable.
  if (!loc) return true;
  return iswprint_l(static_cast<wint_t>(cp), loc);
}

}  // namespace

bool is_utf8(std::string_view s) {
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    // Runs of ASCII are the common case.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = decode(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = decode(s, i, cp);
    if (n == 0) {
      // U+FFFD encoded, once per maximal subpart, so a run of bad bytes can yield several
      // replacements.
      out += "\xEF\xBF\xBD";
      i += invalid_span(s, i);
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string_view prefix_code_points(std::string_view s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Stops at the lead byte of code point n+1: "aé" with n of 1 gives "a", and n of 0 gives an
      // empty view.
      if (seen == n) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

std::size_t decode_code_point(std::string_view s, std::size_t i, char32_t& cp) {
  if (i >= s.size()) return 0;
  return decode(s, i, cp);
}

void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = decode(s, i, cp);
    if (n == 0) {
      // Invalid bytes show as the replacement character and skip the same span lossy skips.
      cp = 0xFFFD;
      n = invalid_span(s, i);
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x80 ? (cp >= 0x20 && cp < 0x7F) : (is_printable(cp) && !is_combining(cp)))
          append_code_point(out, cp);
        else
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace text
