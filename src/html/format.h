#pragma once
// Small pure functions that turn artefact values into page text. None of them fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "html/sink.h"
#include "artefact/records.h"

namespace html {

/// The text with &, <, > and " replaced by entities; safe in text and double-quoted attributes.
std::string escape(std::string_view text);
/// Appends escape(text) to page.
void append_escaped(Page& page, std::string_view text);
void append_escaped(std::string& out, std::string_view text);
/// "1 {noun}" or "{n} {noun}s".
std::string count_noun(std::uint64_t n, std::string_view noun);
/// The shortest decimal that reads back to the same float, never with an exponent.
std::string shortest_decimal(double value);
/// A factor value as plain text (not escaped).
std::string factor_display(const artefact::FactorValue& value);
/// An RFC 3339 instant as "%d.%m.%Y %H:%M" and its offset; any other text unchanged.
std::string stated_instant(std::string_view text);
/// Escaped text, or a preformatted block for long or multi-line text.
std::string long_value_html(std::string_view text);
/// The termination reason as an "ok" or "flagged" badge.
std::string termination_badge(std::string_view reason);
/// Average time and tokens per sample as plain text.
std::string cost_cell(std::optional<std::uint64_t> time_ms, std::optional<std::uint64_t> tokens);
/// "{n} lines" or the size in kB, plain text.
std::string size_hint(std::string_view text);

/// Whether a value is long: it holds a line feed or has more than 80 code points.
bool is_long_value(std::string_view text);
/// The text without the line feeds at its end.
std::string_view trim_trailing_line_feeds(std::string_view text);

}  // namespace html
