#pragma once
// The user's locale for the footer's date layout, and local date formatting in it.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace zone {

/// The locale name the variables ask for (first element of LANGUAGE, else the first set of
/// LC_ALL, LC_MESSAGES, LANG; cut before "." or "@", "-" as "_"); empty for the POSIX locale.
/// Values that are empty or not UTF-8 count as unset.
std::string requested_locale(std::optional<std::string_view> language,
                             std::optional<std::string_view> lc_all,
                             std::optional<std::string_view> lc_messages,
                             std::optional<std::string_view> lang);

/// Whether the system's locale database has a locale of exactly this name.
bool is_known_locale(std::string_view name);

/// `fields` formatted "%x %H:%M" in the named locale; the POSIX layout "%m/%d/%y %H:%M" when
/// the name is empty or names no locale.
std::string format_date_time(const std::tm& fields, std::string_view locale_name);

}  // namespace zone
