/*
 * Turns scalar texts into typed values: integers of four widths, floats, booleans and null words.
 * integer tries the forms from narrowest to widest through unsigned_form and negative_form, which
 * share digits for 128-bit accumulation that refuses overflow. floating screens the text with
 * decimal_notation before std::from_chars, and calls underflows to tell a tiny value from a huge
 * one when the conversion is out of range.
 */
#include "yaml/scalar.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace yaml::scalar {

namespace {

using u128 = unsigned __int128;

constexpr u128 kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr u128 kU128Max = ~static_cast<u128>(0);
constexpr u128 kI64Min = static_cast<u128>(1) << 63;    // magnitude of the most negative
constexpr u128 kI128Min = static_cast<u128>(1) << 127;  // magnitude of the most negative

// Letters give 10 to 15. Any other character gives 99, which is at least every base used, so
// digits rejects it.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// A non-empty run of digits of `base` whose value fits 128 bits.
bool digits(std::string_view s, int base, u128& out) {
  if (s.empty()) return false;
  u128 v = 0;
  for (char c : s) {
    int d = digit_value(c);
    if (d >= base) return false;
    // Refuses the step that would pass 2^128 - 1. In base 10, v may be at most (max - d) / 10
    // before v * 10 + d.
    if (v > (kU128Max - static_cast<u128>(d)) / static_cast<u128>(base)) return false;
    v = v * static_cast<u128>(base) + static_cast<u128>(d);
  }
  out = v;
  return true;
}

bool starts_with_sign(std::string_view s) { return !s.empty() && (s[0] == '+' || s[0] == '-'); }

struct Prefix {
  std::string_view text;
  int base;
};
constexpr Prefix kPrefixes[] = {{"0x", 16}, {"0o", 8}, {"0b", 2}};

// The unsigned form up to `limit`.
std::optional<u128> unsigned_form(std::string_view s, u128 limit) {
  // One leading '+' is allowed. A second sign after it ("+-1") or after a prefix ("0x-1") is
  // refused.
  std::string_view u = s;
  if (!u.empty() && u[0] == '+') u.remove_prefix(1);
  for (const Prefix& p : kPrefixes) {
    if (!u.starts_with(p.text)) continue;
    std::string_view rest = u.substr(2);
    if (starts_with_sign(rest)) return std::nullopt;
    u128 v;
    // A prefix whose digits fail or exceed the limit falls through to the decimal reading, which
    // then fails on the prefix letter.
    if (digits(rest, p.base, v) && v <= limit) return v;
  }
  if (starts_with_sign(u)) return std::nullopt;
  // zero_led looks past the sign itself, so "+007" is refused as well as "007".
  if (zero_led(s)) return std::nullopt;
  u128 v;
  if (digits(u, 10, v) && v <= limit) return v;
  return std::nullopt;
}

// The negative form, as the magnitude, down to -`limit`.
std::optional<u128> negative_form(std::string_view s, u128 limit) {
  // Only lowercase prefixes, and only directly after the minus sign.
  static constexpr Prefix kNegative[] = {{"-0x", 16}, {"-0o", 8}, {"-0b", 2}};
  for (const Prefix& p : kNegative) {
    if (!s.starts_with(p.text)) continue;
    u128 v;
    if (digits(s.substr(3), p.base, v) && v <= limit) return v;
  }
  if (zero_led(s)) return std::nullopt;
  if (s.empty() || s[0] != '-') return std::nullopt;
  u128 v;
  // "-0" gives magnitude 0 here, which integer turns into unsigned 0.
  if (digits(s.substr(1), 10, v) && v <= limit) return v;
  return std::nullopt;
}

std::string decimal(u128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v != 0) {
    // Digits come out least significant first, so each goes to the front.
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Plain decimal notation: digits with an optional point (at least one digit), an optional
// exponent; an optional leading "-".
bool decimal_notation(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  std::size_t mantissa_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
  }
  // A lone "." or "-" has no digit and is no number; "1." and ".5" are.
  if (mantissa_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == s.size();
}

// For a text in decimal notation that does not fit a double: whether it is too small
// (it then reads as zero) rather than too large.
bool underflows(std::string_view s) {
  // point counts the digits before the '.', and first_nonzero is the position of the first nonzero
  // digit among all digits. For "0.001e-400" these are 1 and 3, so the value is 0.1 times 10^(-400
  // + 1 - 3).
  std::size_t i = s[0] == '-' ? 1 : 0;
  long long point = 0, first_nonzero = -1, position = 0;
  bool seen_point = false;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      seen_point = true;
      continue;
    }
    if (s[i] != '0' && first_nonzero < 0) first_nonzero = position;
    ++position;
    if (!seen_point) ++point;
  }
  // Only zero digits: the value is zero.
  if (first_nonzero < 0) return true;
  long long exponent = 0;
  if (i < s.size()) {
    ++i;
    bool minus = false;
    // decimal_notation has ensured digits follow the 'e', so s[i] is in range.
    if (s[i] == '+' || s[i] == '-') minus = s[i++] == '-';
    for (; i < s.size(); ++i) {
      // Growth stops near 10^12, far past any double exponent, so a long exponent cannot overflow.
      if (exponent < 1'000'000'000'000LL) exponent = exponent * 10 + (s[i] - '0');
    }
    if (minus) exponent = -exponent;
  }
  // The value is 0.d... times 10 to this power.
  return exponent + point - first_nonzero <= 0;
}

}  // namespace

bool zero_led(std::string_view text) {
  if (starts_with_sign(text)) text.remove_prefix(1);
  // "00" and "-01" are zero-led; "0", "0.5" and "0x1" are not.
  if (text.size() <= 1 || text[0] != '0') return false;
  for (char c : text.substr(1)) {
    if (!is_digit(c)) return false;
  }
  return true;
}

Integer integer(std::string_view text) {
  // Narrowest first: 64-bit unsigned, then negative down to -2^63. Only wider values reach the
  // 128-bit forms and come back as WideInteger.
  if (auto u = unsigned_form(text, kU64Max)) return static_cast<std::uint64_t>(*u);
  if (auto n = negative_form(text, kI64Min)) {
    if (*n == 0) return std::uint64_t{0};
    // Magnitude up to 2^63: negate in unsigned arithmetic to reach INT64_MIN safely.
    return static_cast<std::int64_t>(~static_cast<std::uint64_t>(*n) + 1);
  }
  if (auto u = unsigned_form(text, kU128Max)) return WideInteger{decimal(*u), false};
  if (auto n = negative_form(text, kI128Min)) return WideInteger{"-" + decimal(*n), true};
  return std::monostate{};
}

std::optional<double> floating(std::string_view text) {
  std::string_view u = text;
  if (!u.empty() && u[0] == '+') {
    u.remove_prefix(1);
    // '+' is stripped because std::from_chars accepts a leading '-' but not '+'.
    if (starts_with_sign(u)) return std::nullopt;
  }
  if (u == ".inf" || u == ".Inf" || u == ".INF") return std::numeric_limits<double>::infinity();
  // Negative infinity and NaN are matched on the unstripped text, so "+.nan" is no float while
  // "+.inf" is.
  if (text == "-.inf" || text == "-.Inf" || text == "-.INF") {
    return -std::numeric_limits<double>::infinity();
  }
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  // std::from_chars would also read spellings such as "inf" and "nan"; decimal_notation admits
  // only digits, a point and an exponent.
  if (!decimal_notation(u)) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(u.data(), u.data() + u.size(), value);
  if (end != u.data() + u.size()) return std::nullopt;
  // Out of range is either too large, which is refused, or too small, which reads as a zero with
  // the text's sign.
  if (ec == std::errc::result_out_of_range) {
    if (!underflows(u)) return std::nullopt;
    return u[0] == '-' ? -0.0 : 0.0;
  }
  if (ec != std::errc{} || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<bool> boolean(std::string_view text) {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  return std::nullopt;
}

bool null_word(std::string_view text) {
  return text == "~" || text == "null" || text == "Null" || text == "NULL";
}

}  // namespace yaml::scalar
