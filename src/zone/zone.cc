/*
 * Works out the generation time shown in a page footer, trying three sources in order. footer_time
 * first takes `SOURCE_DATE_EPOCH` as a UTC instant through fixed_instant. Next it uses the system
 * zone name found below `root` (the /etc/localtime link, /etc/timezone, then the OpenWrt UCI
 * config), checked against the date library's database and turned into wall-clock fields by
 * known_zone_time. Last it falls back to the C library's local time. The locale name requested by
 * the environment is worked out once and passed to format_date_time on both later paths; the fixed
 * instant ignores it.
 */
#include "zone/zone.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <system_error>
#include <vector>

#include <date/tz.h>
#include <fmt/format.h>

#include "text/utf8.h"
#include "zone/locale.h"

namespace zone {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
// Years outside kFirstYear..kLastYear make fixed_instant return nullopt.
constexpr std::int64_t kFirstYear = -262'143;
constexpr std::int64_t kLastYear = 262'142;

// Year, month and day of a proleptic Gregorian date, as civil_from_days produces it.
struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Proleptic Gregorian date of a day count from 1970-01-01; exact for every 64-bit second
// count divided into days, which the date library's 16-bit year cannot hold.
CivilDate civil_from_days(std::int64_t days) {
  days += 719'468;  // shift the epoch to 0000-03-01
  // An era is 400 years, or 146'097 days. Subtracting 146'096 first makes the division round down
  // for negative counts, so day_of_era stays in 0..146'096. Example for 1970-01-01: days 0 becomes
  // 719'468, era 4, day_of_era 135'080.
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const std::int64_t day_of_era = days - era * 146'097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;  // March is 0
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  // January and February (shifted months 10 and 11) belong to the next civil year. The worked
  // example ends at 369 + 1'600 + 1 = 1970, day (306 - 306 + 1) = 1, month 1.
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Years 0..9999 come out as four zero-padded digits. Any other year gets a sign and at least four
// digits: -1 gives "-0001" and 10000 gives "+10000".
std::string format_year(std::int64_t year) {
  if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
  return fmt::format("{:+05}", year);
}

// Configuration files are small; a runaway one (or a device node) must not exhaust memory.
constexpr std::size_t kMaxConfigBytes = 1 << 20;

// Returns nullopt when the path is no regular file or cannot be opened. An empty file gives an
// empty string. Content past kMaxConfigBytes is silently cut off.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content(kMaxConfigBytes, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  // A read that hits end of file early sets the stream's fail state, but gcount still holds the
  // number of bytes actually read.
  content.resize(static_cast<std::size_t>(in.gcount()));
  return content;
}

// The same six characters that C's isspace accepts in the "C" locale, without depending on the
// process locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The link is looked up below `root`, but its target is taken as written and is not resolved. Only
// targets under one of four zoneinfo prefixes count: "/usr/share/zoneinfo/Europe/Berlin" yields
// "Europe/Berlin".
std::optional<std::string> from_localtime_link(const std::filesystem::path& root) {
  const auto link = root / "etc/localtime";
  std::error_code error;
  // symlink_status does not follow the link, so a regular file at /etc/localtime yields nullopt
  // here.
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(link, error))) return std::nullopt;
  const auto target = std::filesystem::read_symlink(link, error);
  if (error) return std::nullopt;
  const std::string text = target.string();
  for (std::string_view prefix :
       {"/usr/share/zoneinfo/", "../usr/share/zoneinfo/", "/etc/zoneinfo/", "../etc/zoneinfo/"}) {
    // A target equal to the bare prefix would leave an empty name, so the target must be longer
    // than the prefix.
    if (text.starts_with(prefix) && text.size() > prefix.size()) return text.substr(prefix.size());
  }
  return std::nullopt;
}

// Only trailing whitespace is removed. A file of several lines keeps its inner line breaks, and
// zone_name then rejects the name through is_known_zone.
std::optional<std::string> from_timezone_file(const std::filesystem::path& root) {
  auto content = read_small_file(root / "etc/timezone");
  if (!content) return std::nullopt;
  while (!content->empty() && is_space(content->back())) content->pop_back();
  if (content->empty()) return std::nullopt;
  return content;
}

// Splits one line of a UCI file into words; quoted words keep their inner spaces.
std::vector<std::string> uci_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (is_space(line[i])) {
      ++i;
      continue;
    }
    if (line[i] == '#') break;
    std::string word;
    while (i < line.size() && !is_space(line[i])) {
      const char c = line[i];
      if (c == '\'' || c == '"') {
        const std::size_t close = line.find(c, i + 1);
        const std::size_t end = close == std::string_view::npos ? line.size() : close;
        word.append(line.substr(i + 1, end - i - 1));
        i = close == std::string_view::npos ? line.size() : close + 1;
      } else {
        word.push_back(c);
        ++i;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

// OpenWrt keeps the zone as "option zonename" in its "config system" section.
std::optional<std::string> from_openwrt_config(const std::filesystem::path& root) {
  const auto content = read_small_file(root / "etc/config/system");
  if (!content) return std::nullopt;
  std::string_view rest = *content;
  bool in_system = false;
  while (!rest.empty()) {
    // find returns npos on the last line when it has no line break, so min clamps it to the
    // remaining length.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const auto words = uci_words(rest.substr(0, end));
    // Skips the line and its "\n". The clamp keeps the last line without a line break from moving
    // past the end.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (words.empty()) continue;
    if (words[0] == "config") {
      in_system = words.size() >= 2 && words[1] == "system";
    } else if (in_system && words[0] == "option" && words.size() >= 3 && words[1] == "zonename" &&
               !words[2].empty()) {
      return words[2];
    }
  }
  return std::nullopt;
}

// Builds the tm fields by hand from the date library rather than through localtime_r, so the
// process's `TZ` plays no part. The zone's abbreviation is appended, giving for example "… 14:05
// CET". Any exception from the library makes it return nullopt, and footer_time then falls back to
// local_time.
std::optional<std::string> known_zone_time(const std::string& name, std::string_view locale_name,
                                           std::chrono::system_clock::time_point now) {
  try {
    const date::time_zone* zone = date::locate_zone(name);
    if (zone == nullptr) return std::nullopt;
    const auto instant = std::chrono::floor<std::chrono::seconds>(now);
    const auto info = zone->get_info(instant);
    const auto local = instant + info.offset;  // wall clock, still counted as seconds since 1970
    const auto day = std::chrono::floor<date::days>(local);
    // `local` is floored to whole days, so `local - day` is never negative and hh_mm_ss splits it
    // into 0..23 hours.
    const date::year_month_day ymd{date::sys_days{day}};
    const date::hh_mm_ss clock{local - day};
    std::tm fields{};
    fields.tm_year = static_cast<int>(ymd.year()) - 1900;
    fields.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    fields.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    fields.tm_hour = static_cast<int>(clock.hours().count());
    fields.tm_min = static_cast<int>(clock.minutes().count());
    fields.tm_sec = static_cast<int>(clock.seconds().count());
    // c_encoding counts Sunday as 0, the same as tm_wday.
    fields.tm_wday = static_cast<int>(date::weekday{date::sys_days{day}}.c_encoding());
    const date::year_month_day new_year{ymd.year(), date::January, date::day{1}};
    // tm_yday is zero-based, so January 1 gives 0.
    fields.tm_yday = static_cast<int>((date::sys_days{day} - date::sys_days{new_year}).count());
    fields.tm_isdst = info.save != std::chrono::minutes{0} ? 1 : 0;
    return format_date_time(fields, locale_name) + " " + info.abbrev;
  } catch (...) {
    // An unreadable or damaged zone file: the plain local time is the next best answer.
    return std::nullopt;
  }
}

// Falls back to UTC fields from gmtime_r when localtime_r fails. Unlike known_zone_time, this path
// appends no zone abbreviation.
std::string local_time(std::string_view locale_name, std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // localtime_r need not look at TZ again once it has read it; tzset makes it.
  tzset();
  std::tm fields{};
  if (localtime_r(&seconds, &fields) == nullptr) gmtime_r(&seconds, &fields);
  return format_date_time(fields, locale_name);
}

// An empty variable gives an empty string, not nullopt; requested_locale later treats empty values
// as unset.
std::optional<std::string> getenv_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The view borrows the optional's string, so that string must outlive it. In footer_time the
// Environment does.
std::optional<std::string_view> view(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::string_view(*value);
}

}  // namespace

Environment read_environment() {
  return {
      .source_date_epoch = getenv_value("SOURCE_DATE_EPOCH"),
      .language = getenv_value("LANGUAGE"),
      .lc_all = getenv_value("LC_ALL"),
      .lc_messages = getenv_value("LC_MESSAGES"),
      .lang = getenv_value("LANG"),
  };
}

// Accepts one optional sign followed by decimal digits only, so spaces, an empty text or a decimal
// point give nullopt. Values beyond the int64 range fail in from_chars. Example: "86399" gives
// "01.01.1970 23:59 UTC", and "-1" gives "31.12.1969 23:59 UTC".
std::optional<std::string> fixed_instant(std::string_view value) {
  std::string_view digits = value;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // from_chars takes a minus sign but no plus sign.
  const std::string_view number = value.front() == '+' ? digits : value;
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), seconds);
  if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;

  // C++ division truncates toward zero. For -1 this gives days 0 and second -1, which the branch
  // below turns into day -1 at second 86'399.
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t second_of_day = seconds % kSecondsPerDay;
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  if (date.year < kFirstYear || date.year > kLastYear) return std::nullopt;
  return fmt::format("{:02}.{:02}.{} {:02}:{:02} UTC", date.day, date.month, format_year(date.year),
                     second_of_day / 3'600, second_of_day % 3'600 / 60);
}

// The first source that yields any name wins, even when the database does not know it. zone_name
// then rejects that name without trying the later sources.
std::optional<std::string> configured_zone_name(const std::filesystem::path& root) {
  if (auto name = from_localtime_link(root)) return name;
  if (auto name = from_timezone_file(root)) return name;
  return from_openwrt_config(root);
}

// locate_zone throws for names the database does not know, so the catch turns that into false.
bool is_known_zone(std::string_view name) {
  // Debian's zone directory holds "localtime", a link back to /etc/localtime; the date library
  // would load it like a zone, but it names none.
  if (name.empty() || name == "localtime") return false;
  try {
    return date::locate_zone(name) != nullptr;
  } catch (...) {
    return false;
  }
}

// The zone name to use, or nullopt when no source gives a name the database knows.
std::optional<std::string> zone_name(const std::filesystem::path& root) {
  auto name = configured_zone_name(root);
  if (!name || !is_known_zone(*name)) return std::nullopt;
  return name;
}

// A `SOURCE_DATE_EPOCH` that is not UTF-8 or not a usable number is ignored rather than reported.
// Reading continues with the zone and local-time paths.
std::string footer_time(const Environment& env, const std::filesystem::path& root,
                        std::chrono::system_clock::time_point now) {
  if (env.source_date_epoch && text::is_utf8(*env.source_date_epoch)) {
    if (auto fixed = fixed_instant(*env.source_date_epoch)) return *fixed;
  }
  const std::string locale_name =
      requested_locale(view(env.language), view(env.lc_all), view(env.lc_messages), view(env.lang));
  if (auto name = zone_name(root)) {
    if (auto text = known_zone_time(*name, locale_name, now)) return *text;
  }
  return local_time(locale_name, now);
}

// Reads the real environment, takes "/" as the system root, and uses the current time.
std::string footer_time() {
  return footer_time(read_environment(), "/", std::chrono::system_clock::now());
}

}  // namespace zone
