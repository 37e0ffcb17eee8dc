#pragma once
// UTF-8 helpers shared by the readers, the page kit and the command line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

/// Whether `s` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_utf8(std::string_view s);

/// `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy(std::string_view s);

/// Number of code points in valid UTF-8 text.
std::size_t code_points(std::string_view s);

/// The first `n` code points of valid UTF-8 text (all of it when shorter).
std::string_view prefix_code_points(std::string_view s, std::size_t n);

/// Decodes the code point starting at byte `i`: its length in bytes, or 0 when the bytes there
/// are no valid UTF-8 sequence (or `i` is past the end); `cp` is meaningful only for a length.
std::size_t decode_code_point(std::string_view s, std::size_t i, char32_t& cp);

/// Appends the UTF-8 encoding of code point `cp`.
void append_code_point(std::string& out, char32_t cp);

/// The quoted form of a text: in double quotes; a double quote and a backslash get a
/// backslash; tab, carriage return, line feed and NUL read \t \r \n \0; any other character
/// that is not printable, and every combining mark, reads \u{x} in lowercase hexadecimal.
/// Invalid UTF-8 bytes are shown as U+FFFD.
std::string quoted(std::string_view s);

/// A text as one diagnostic line shows it (paths, mostly): invalid UTF-8 bytes as U+FFFD, and
/// control characters (U+0000 to U+001F, U+007F to U+009F), format characters (bidirectional
/// controls, zero-width characters, the byte order mark: general category Cf) and the line and
/// paragraph separators written as `quoted` writes them (\t \r \n \0, else \u{x}), so the line
/// can neither break nor hide or reorder what it shows; no quotes around it, and a double quote
/// or a backslash stays as it is. A text without such characters reads as `lossy`.
std::string one_line(std::string_view s);

}  // namespace text
