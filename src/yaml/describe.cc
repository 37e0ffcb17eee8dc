/*
 * Turns YAML numbers and nodes into text, for emitted output and for error messages. Floats go
 * through shortest, which takes the shortest round-tripping digits from std::to_chars and splits
 * them into a digit string and an exponent k. plain_float always writes those digits positionally,
 * while float_text switches to exponent form for very large or very small magnitudes.
 * found_phrase, invalid_type and invalid_value build error phrases in two overload sets, one for
 * YamlValue and one for NodeRef, each applying strip_tags or stripped first.
 */
#include "yaml/describe.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "text/utf8.h"

namespace yaml {

namespace {

// The shortest digits d1...dn that read back to |value| (finite, not zero) and the
// decimal exponent k with 10^(k-1) <= |value| < 10^k.
struct Digits {
  std::string digits;
  int k = 0;
};

// Scientific to_chars without a precision yields the shortest digits that read back, with no sign
// since fabs is passed. For example, 1234.5 becomes "1.2345e+03", giving digits "12345" and k = 4.
Digits shortest(double value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t e = text.find('e');
  Digits d;
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  // The printed exponent belongs to d1.d2..., so k is one more than it; atoi accepts the "+03"
  // form.
  d.k = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
  return d;
}

}  // namespace

// Never uses an exponent. For example, 1e20 gives digits "1" with k = 21, so "1" plus twenty zeros
// and ".0"; 0.00123 gives "123" with k = -2, so "0.00123".
std::string plain_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string out = std::signbit(value) ? "-" : "";
  // The sign is taken before this test, so negative zero prints as "-0.0".
  if (value == 0) return out + "0.0";
  Digits d = shortest(value);
  int n = static_cast<int>(d.digits.size());
  // If k >= n, every digit lies before the point. If 0 < k < n, the point splits the digits.
  // Otherwise -k zeros follow "0.".
  if (d.k >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.k - n), '0');
    out += ".0";
  } else if (d.k > 0) {
    out += d.digits.substr(0, static_cast<std::size_t>(d.k));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(d.k));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.k), '0');
    out += d.digits;
  }
  return out;
}

namespace {

// A float as the YAML emitter writes it.
std::string float_text(double value) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0) return out + "0.0";
  Digits d = shortest(value);
  int n = static_cast<int>(d.digits.size());
  // A whole value has no fractional digits, so k >= n here and the zero padding below is never
  // negative.
  bool whole = std::trunc(value) == value;
  // Whole numbers with up to 16 integer digits stay positional: 1e15 prints as
  // "1000000000000000.0", but 1e16 (k = 17) falls through to "1e16".
  if (whole && d.k <= 16) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.k - n), '0');
    out += ".0";
  } else if (d.k > 0 && d.k <= 16) {
    out += d.digits.substr(0, static_cast<std::size_t>(d.k));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(d.k));
  } else if (d.k > -5 && d.k <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.k), '0');
    out += d.digits;
  } else {
    out += d.digits[0];
    if (n > 1) {
      out += '.';
      out += d.digits.substr(1);
    }
    // The exponent is written as a bare integer with no '+' or padding; 1.5e-7 has digits "15" and
    // k = -6 and prints as "1.5e-7".
    out += 'e';
    out += std::to_string(d.k - 1);
  }
  return out;
}

}  // namespace

// Non-numeric nodes give an empty string; integers use std::to_string.
std::string YamlValue::number_text(const YamlValue& number) {
  const YamlValue& node = strip_tags(number);
  if (auto* u = std::get_if<std::uint64_t>(&node.value)) return std::to_string(*u);
  if (auto* i = std::get_if<std::int64_t>(&node.value)) return std::to_string(*i);
  const double* f = std::get_if<double>(&node.value);
  if (!f) return {};
  return float_text(*f);
}

std::string number_text(NodeRef number) {
  NodeRef node = number.stripped();
  switch (node.kind()) {
    case NodeKind::Unsigned: return std::to_string(node.unsigned_value());
    case NodeKind::Negative: return std::to_string(node.negative_value());
    case NodeKind::Float: return float_text(node.float_value());
    default: return {};
  }
}

std::string found_phrase(const YamlValue& node) {
  const YamlValue& bare = YamlValue::strip_tags(node);
  struct Visitor {
    std::string operator()(const Null&) const { return "unit value"; }
    std::string operator()(bool b) const { return fmt::format("boolean `{}`", b); }
    std::string operator()(std::uint64_t u) const { return fmt::format("integer `{}`", u); }
    std::string operator()(std::int64_t i) const { return fmt::format("integer `{}`", i); }
    // Messages use plain_float, so a large float shows all its digits here, unlike the emitter's
    // exponent form.
    std::string operator()(double f) const { return fmt::format("floating point `{}`", plain_float(f)); }
    std::string operator()(const std::string& s) const { return "string " + text::quoted(s); }
    std::string operator()(const Sequence&) const { return "sequence"; }
    std::string operator()(const Mapping&) const { return "map"; }
    std::string operator()(const Tagged&) const { return "enum"; }  // not reached: stripped
  };
  return std::visit(Visitor{}, bare.value);
}

// wanted is inserted verbatim, as in "invalid type: sequence, expected a string".
std::string invalid_type(const YamlValue& node, std::string_view wanted) {
  return fmt::format("invalid type: {}, expected {}", found_phrase(node), wanted);
}

std::string invalid_value(const YamlValue& node, std::string_view wanted) {
  return fmt::format("invalid value: {}, expected {}", found_phrase(node), wanted);
}

// Uses the same wording as the YamlValue overload, so both node forms produce matching messages.
std::string found_phrase(NodeRef node) {
  NodeRef bare = node.stripped();
  switch (bare.kind()) {
    case NodeKind::Null: return "unit value";
    case NodeKind::Bool: return fmt::format("boolean `{}`", bare.boolean());
    case NodeKind::Unsigned: return fmt::format("integer `{}`", bare.unsigned_value());
    case NodeKind::Negative: return fmt::format("integer `{}`", bare.negative_value());
    case NodeKind::Float: return fmt::format("floating point `{}`", plain_float(bare.float_value()));
    case NodeKind::Text: return "string " + text::quoted(bare.text());
    case NodeKind::Sequence: return "sequence";
    case NodeKind::Mapping: return "map";
    default: return "enum";  // not reached: stripped, aliases followed
  }
}

std::string invalid_type(NodeRef node, std::string_view wanted) {
  return fmt::format("invalid type: {}, expected {}", found_phrase(node), wanted);
}

std::string invalid_value(NodeRef node, std::string_view wanted) {
  return fmt::format("invalid value: {}, expected {}", found_phrase(node), wanted);
}

}  // namespace yaml
