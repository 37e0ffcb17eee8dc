#pragma once
// When a page was generated, as the footer shows it: a fixed instant from the build
// environment, else the current time in the system's named zone, else plain local time.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zone {

/// The environment values the footer depends on; nullopt stands for an unset variable.
struct Environment {
  std::optional<std::string> source_date_epoch;
  std::optional<std::string> language;
  std::optional<std::string> lc_all;
  std::optional<std::string> lc_messages;
  std::optional<std::string> lang;
};

/// The process environment's values for the footer.
Environment read_environment();

/// `SOURCE_DATE_EPOCH` as "%d.%m.%Y %H:%M UTC", or nullopt when it is no usable whole number.
std::optional<std::string> fixed_instant(std::string_view source_date_epoch);

/// The system zone's IANA name as configured below `root` (normally "/"), not yet checked
/// against the zone database: the /etc/localtime link target, /etc/timezone, /etc/config/system.
std::optional<std::string> configured_zone_name(const std::filesystem::path& root);

/// Whether the zone database knows `name` exactly as written.
bool is_known_zone(std::string_view name);

/// The configured zone name below `root`, when the zone database knows it.
std::optional<std::string> zone_name(const std::filesystem::path& root);

/// The footer's time for the given environment, system root and instant. Without a fixed
/// instant or a known zone it falls back to the process's local time (which follows `TZ`).
std::string footer_time(const Environment& env, const std::filesystem::path& root,
                        std::chrono::system_clock::time_point now);

/// The footer's time for this process, this system and now.
std::string footer_time();

}  // namespace zone
