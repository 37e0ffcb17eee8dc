#pragma once
// Resolution of scalar texts into numbers, shared by plain scalars and the standard tags.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace yaml::scalar {

/// An integer that needs more than 64 bits but fits 128: its decimal text and form.
struct WideInteger {
  std::string decimal;
  bool negative = false;
};

/// Unsigned (0 and up, -0 included), negative, too wide, or no integer at all.
using Integer = std::variant<std::monostate, std::uint64_t, std::int64_t, WideInteger>;

/// Reads `text` by the integer rule (0x/0o/0b prefixes, optional sign, no zero-led runs).
Integer integer(std::string_view text);

/// Reads `text` by the float rule (.inf/.nan spellings, plain decimal notation, finite only).
std::optional<double> floating(std::string_view text);

/// A text such as 007 or -01: a sign aside, longer than one character, "0" and digits.
bool zero_led(std::string_view text);

/// The six boolean words.
std::optional<bool> boolean(std::string_view text);

/// "null", "Null", "NULL" or "~" (not the empty text).
bool null_word(std::string_view text);

}  // namespace yaml::scalar
