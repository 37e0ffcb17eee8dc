/*
 * Turns values into page text: escapes HTML's special bytes, writes doubles without exponents,
 * rewrites timestamps as day.month.year with their zone, and builds small cells (badges, cost and
 * size hints, long-value blocks). Escaping is one byte table and one run-copying loop, shared by
 * the string and page sinks; most other helpers build on it.
 */
#include "html/format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>
#include <type_traits>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "text/utf8.h"

namespace html {

namespace {

// Entity for each byte that needs one; empty for bytes copied as they are.
constexpr std::array<std::string_view, 256> make_entity_table() {
  // Only &, <, > and the double quote get entities; every other byte keeps an empty entry and is
  // copied as it is.
  std::array<std::string_view, 256> table{};
  table[static_cast<unsigned char>('&')] = "&amp;";
  table[static_cast<unsigned char>('<')] = "&lt;";
  table[static_cast<unsigned char>('>')] = "&gt;";
  table[static_cast<unsigned char>('"')] = "&quot;";
  return table;
}

constexpr std::array<std::string_view, 256> entity_table = make_entity_table();

// Copies each stretch between special bytes in one append. For "a<b" it appends "a", then "&lt;",
// and the final append below adds "b".
template <class Sink>
void escape_into(Sink& page, std::string_view text) {
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity = entity_table[static_cast<unsigned char>(text[i])];
    if (entity.empty()) continue;
    page.append(text.data() + run_start, i - run_start);
    page.append(entity);
    run_start = i + 1;
  }
  // Flushes the tail after the last entity; for empty text this appends nothing.
  page.append(text.data() + run_start, text.size() - run_start);
}

}  // namespace

void append_escaped(Page& page, std::string_view text) { escape_into(page, text); }
void append_escaped(std::string& out, std::string_view text) { escape_into(out, text); }

std::string escape(std::string_view text) {
  std::string out;
  // The output is never shorter than the input, so its size is a lower bound.
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

// Only exactly one takes the singular: 0 gives "0 nouns".
std::string count_noun(std::uint64_t n, std::string_view noun) {
  if (n == 1) return fmt::format(FMT_COMPILE("1 {}"), noun);
  return fmt::format(FMT_COMPILE("{} {}s"), n, noun);
}

std::string shortest_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Zero is settled here so that a negative zero keeps its sign as "-0".
  if (value == 0) return std::signbit(value) ? "-0" : "0";

  // Scientific form of the shortest round-trip digits; the digits are then placed
  // positionally so that no exponent ever reaches the page.
  char buf[64];
  // Scientific form, e.g. 1234.5 gives "1.2345e+03": digits "12345", exponent 3, so 4 whole digits
  // and "1234.5".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc{}) return "NaN";  // cannot happen with a buffer this size
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));

  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  // The leading '+' was removed first because std::from_chars does not accept it.
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // The first digit stands for 10^exponent.
  int whole_digits = exponent + 1;
  // For 0.00012 the form is "1.2e-04": whole_digits is -3, so three zeros follow "0." and give
  // "0.00012".
  if (whole_digits <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-whole_digits), '0');
    out += digits;
  } else if (static_cast<std::size_t>(whole_digits) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(whole_digits) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(whole_digits));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(whole_digits));
  }
  return out;
}

// Strings pass unchanged, doubles go through shortest_decimal, bools become words, and any other
// alternative is formatted with "{}".
std::string factor_display(const artefact::FactorValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, double>) {
          return shortest_decimal(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else {
          return fmt::format(FMT_COMPILE("{}"), v);
        }
      },
      value);
}

namespace {

// A cursor over the instant text; every read either consumes exactly what it wants or fails.
struct InstantParser {
  std::string_view rest;

  // Takes exactly `count` ASCII digits. On failure nothing is consumed and `out` keeps its value.
  bool digits(std::size_t count, int& out) {
    if (rest.size() < count) return false;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = rest[i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    rest.remove_prefix(count);
    out = value;
    return true;
  }
  bool literal(char c) {
    if (rest.empty() || rest.front() != c) return false;
    rest.remove_prefix(1);
    return true;
  }
  bool one_of(std::string_view chars) {
    if (rest.empty() || chars.find(rest.front()) == std::string_view::npos) return false;
    rest.remove_prefix(1);
    return true;
  }
};

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  // The month must be 1 to 12; stated_instant checks this before calling.
  return days[month - 1];
}

// Pads to four digits; a negative year gets '-' and one above 9999 gets '+'.
std::string format_year(int year) {
  if (year >= 0 && year <= 9999) return fmt::format(FMT_COMPILE("{:04}"), year);
  if (year < 0) return fmt::format(FMT_COMPILE("-{:04}"), -static_cast<long long>(year));
  return fmt::format(FMT_COMPILE("+{:04}"), year);
}

}  // namespace

// Accepts only the full form: date, T/t/space, time with seconds, optional fraction, then Z or
// ±hh:mm. It yields "DD.MM.YYYY hh:mm zone"; any other text comes back unchanged.
std::string stated_instant(std::string_view text) {
  InstantParser p{text};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!p.digits(4, year) || !p.literal('-') || !p.digits(2, month) || !p.literal('-') ||
      !p.digits(2, day) || !p.one_of("Tt ") || !p.digits(2, hour) || !p.literal(':') ||
      !p.digits(2, minute) || !p.literal(':') || !p.digits(2, second))
    return std::string(text);
  // A second of 60 allows a leap second, and the day is checked against that month's length.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60)
    return std::string(text);
  // The fraction needs at least one digit and is dropped from the output.
  if (p.literal('.')) {
    int digit = 0;
    if (!p.digits(1, digit)) return std::string(text);
    while (p.digits(1, digit)) {
    }
  }
  std::string zone;
  if (p.one_of("Zz")) {
    zone = "UTC";
  } else {
    // An instant with no zone is not rewritten.
    if (p.rest.empty()) return std::string(text);
    // The sign is read before one_of consumes it.
    char sign = p.rest.front();
    int offset_hours = 0, offset_minutes = 0;
    if (!p.one_of("+-") || !p.digits(2, offset_hours) || !p.literal(':') ||
        !p.digits(2, offset_minutes) || offset_hours > 23 || offset_minutes > 59)
      return std::string(text);
    // A zero offset of either sign shows as UTC.
    if (offset_hours == 0 && offset_minutes == 0)
      zone = "UTC";
    else
      zone = fmt::format(FMT_COMPILE("{}{:02}:{:02}"), sign, offset_hours, offset_minutes);
  }
  // Trailing text of any kind rejects the whole instant.
  if (!p.rest.empty()) return std::string(text);
  return fmt::format(FMT_COMPILE("{:02}.{:02}.{} {:02}:{:02} {}"), day, month, format_year(year), hour, minute,
                     zone);
}

// Removes only '\n'; a carriage return before it stays.
std::string_view trim_trailing_line_feeds(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

bool is_long_value(std::string_view text) {
  // Counts code points rather than bytes, so 80 multibyte characters still count as short.
  return text.find('\n') != std::string_view::npos || text::code_points(text) > 80;
}

std::string long_value_html(std::string_view text) {
  if (!is_long_value(text)) return escape(text);
  std::string out = "<pre>";
  // Trailing line feeds are cut so the block does not end in an empty line.
  append_escaped(out, trim_trailing_line_feeds(text));
  out += "</pre>";
  return out;
}

std::string termination_badge(std::string_view reason) {
  std::string out = "<span class=\"";
  // Only the exact reason "COMPLETED" is marked ok; every other reason is flagged.
  out += reason == "COMPLETED" ? "badge ok" : "badge flagged";
  out += "\">";
  append_escaped(out, reason);
  out += "</span>";
  return out;
}

std::string cost_cell(std::optional<std::uint64_t> time_ms, std::optional<std::uint64_t> tokens) {
  if (!time_ms) return "-";
  // Token counts that are absent or zero are left out.
  if (!tokens || *tokens == 0) return fmt::format(FMT_COMPILE("{}ms"), *time_ms);
  return fmt::format(FMT_COMPILE("{}ms \u00b7 {} tok"), *time_ms, *tokens);
}

std::string size_hint(std::string_view text) {
  std::string_view body = trim_trailing_line_feeds(text);
  std::size_t lines = 0;
  if (!body.empty()) {
    lines = 1;
    for (char c : body)
      if (c == '\n') ++lines;
  }
  // Two or more lines after the trailing feeds are cut show as a line count.
  if (lines >= 2) return fmt::format(FMT_COMPILE("{} lines"), lines);
  std::size_t bytes = text.size();
  // Otherwise it shows the untrimmed byte count in kB with one truncated decimal: 1999 bytes give
  // "1.9 kB" and 50 give "0.0 kB".
  return fmt::format(FMT_COMPILE("{}.{} kB"), bytes / 1000, bytes % 1000 / 100);
}

}  // namespace html
