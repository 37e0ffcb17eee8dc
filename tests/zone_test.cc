/*
 * Tests the zone library's footer time stamp and the pieces it is built from: parsing a fixed
 * instant into a UTC text, finding the system zone name under a given root directory, checking
 * names against the zone database, picking a locale from the language variables, and laying out a
 * date for a locale. Zone tests build a small etc tree inside a TempDir and pass its path as the
 * root, so the host's own files are not consulted. Tests that touch TZ or the locale variables
 * change the process environment through ScopedEnv. The FooterTime tests then check how
 * footer_time combines these steps.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "support.h"
#include "zone/locale.h"
#include "zone/zone.h"

namespace {

using testing_support::ScopedEnv;

namespace fs = std::filesystem;
using testing_support::TempDir;


// Turns whole seconds since the Unix epoch into a time point, used as the "now" handed to
// footer_time.
std::chrono::system_clock::time_point at(std::int64_t seconds) {
  return std::chrono::system_clock::time_point{std::chrono::seconds{seconds}};
}

// 2025-12-13 22:04:00 UTC, 23:04 in Berlin.
constexpr std::int64_t kWinterEvening = 1'765'663'440;
// 2025-07-01 12:00:00 UTC, 14:00 in Berlin.
constexpr std::int64_t kSummerNoon = 1'751'371'200;

// Builds a broken-down time from calendar values: tm_year counts from 1900 and tm_mon from zero,
// so fields(2025, 12, 13, 23, 4) stores year 125 and month 11. Seconds, weekday and the DST flag
// stay zero.
std::tm fields(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return t;
}

// Expands to a bare if statement, so it must stand as a whole statement. GTEST_SKIP returns from
// the test body, so inside a loop one missing locale also skips every later case.
#define SKIP_WITHOUT_LOCALE(name)                                                              \
  if (!zone::is_known_locale(name))                                                            \
  GTEST_SKIP() << "locale " << (name) << ".UTF-8 is not installed (scripts/install-deps generates it)"

// ---------------------------------------------------------------- fixed instant

struct InstantCase {
  const char* value;
  const char* expected;  // nullptr: falls through
};

// Names the case by its value in test listings.
void PrintTo(const InstantCase& c, std::ostream* os) { *os << '"' << c.value << '"'; }

class FixedInstant : public ::testing::TestWithParam<InstantCase> {};

// An empty optional is the only accepted result for a rejected value; value_or("") just keeps the
// failure message printable.
TEST_P(FixedInstant, FormatsInUtcOrFallsThrough) {
  const auto& c = GetParam();
  const auto got = zone::fixed_instant(c.value);
  if (c.expected == nullptr) {
    EXPECT_FALSE(got.has_value()) << "value '" << c.value << "' gave " << got.value_or("");
  } else {
    // ASSERT stops this case before the optional is dereferenced.
    ASSERT_TRUE(got.has_value()) << "value '" << c.value << "'";
    EXPECT_EQ(*got, c.expected) << "value '" << c.value << "'";
  }
}

// Only minutes are shown, so "-1" lands at 23:59 on the day before the epoch and "-86401" one day
// earlier still. A leading plus sign, "-0" and any number of leading zeros are accepted. Years 0
// to 9999 print as four digits, and years outside that range carry a sign. Accepted input runs
// from 01.01.-262143 to the last second of +262142. Anything with spaces, a decimal point, an
// exponent, hex, two signs, non-ASCII digits or a value outside int64 gives no result.
INSTANTIATE_TEST_SUITE_P(
    Values, FixedInstant,
    ::testing::Values(
        InstantCase{"0", "01.01.1970 00:00 UTC"},
        InstantCase{"-1", "31.12.1969 23:59 UTC"},
        InstantCase{"+86400", "02.01.1970 00:00 UTC"},
        InstantCase{"-0", "01.01.1970 00:00 UTC"},
        InstantCase{"-86400", "31.12.1969 00:00 UTC"},
        InstantCase{"-86401", "30.12.1969 23:59 UTC"},
        InstantCase{"1765663440", "13.12.2025 22:04 UTC"},
        InstantCase{"951782400", "29.02.2000 00:00 UTC"},
        InstantCase{"00000000000000000000000000059", "01.01.1970 00:00 UTC"},
        // Four-digit years, then signed years beyond them.
        InstantCase{"-62167219200", "01.01.0000 00:00 UTC"},
        InstantCase{"-62167219201", "31.12.-0001 23:59 UTC"},
        InstantCase{"253402300799", "31.12.9999 23:59 UTC"},
        InstantCase{"253402300800", "01.01.+10000 00:00 UTC"},
        // The edges of the range and one second past each.
        InstantCase{"8210266876799", "31.12.+262142 23:59 UTC"},
        InstantCase{"8210266876800", nullptr},
        InstantCase{"-8334601228800", "01.01.-262143 00:00 UTC"},
        InstantCase{"-8334601228801", nullptr},
        InstantCase{"9223372036854775807", nullptr},
        InstantCase{"-9223372036854775808", nullptr},
        // Not a whole number in the 64-bit range.
        InstantCase{"", nullptr}, InstantCase{"12 ", nullptr}, InstantCase{" 12", nullptr},
        InstantCase{"1.5", nullptr}, InstantCase{"-", nullptr}, InstantCase{"+", nullptr},
        InstantCase{"+-1", nullptr}, InstantCase{"--1", nullptr}, InstantCase{"1e3", nullptr},
        InstantCase{"0x10", nullptr}, InstantCase{"12\n", nullptr},
        InstantCase{"9223372036854775808", nullptr},
        InstantCase{"-9223372036854775809", nullptr},
        InstantCase{"99999999999999999999999999", nullptr},
        InstantCase{"\xd9\xa1\xd9\xa2", nullptr}));

// ---------------------------------------------------------------- zone name

TEST(ZoneName, LinkTargetBelowEachZoneinfoDirectory) {
  // Absolute and relative link targets under either zoneinfo directory both yield the part after
  // the prefix. The link also wins over the Tokyo name in etc/timezone.
  for (const char* prefix :
       {"/usr/share/zoneinfo/", "../usr/share/zoneinfo/", "/etc/zoneinfo/", "../etc/zoneinfo/"}) {
    // A fresh root per prefix, because create_symlink fails if the link already exists.
    TempDir root;
    fs::create_directories(root.path() / "etc");
    fs::create_symlink(std::string(prefix) + "Europe/Berlin", root.path() / "etc/localtime");
    root.write("etc/timezone", "Asia/Tokyo\n");
    EXPECT_EQ(zone::configured_zone_name(root.path()), "Europe/Berlin") << prefix;
  }
}

// Sources are tried in this order: the etc/localtime link, then etc/timezone, then the zonename
// option in the OpenWrt system file. A source that gives no usable name passes the lookup on to
// the next one.
TEST(ZoneName, LookupOrder) {
  struct Case {
    const char* what;
    const char* link;       // nullptr: no etc/localtime link
    const char* timezone;   // nullptr: no etc/timezone
    const char* openwrt;    // nullptr: no etc/config/system
    std::optional<std::string> expected;
  };
  // The POSIX timezone option is ignored, and the result comes from zonename.
  const char* openwrt_berlin =
      "config system\n\toption hostname 'router'\n\toption timezone 'CET-1CEST,M3.5.0,M10.5.0/3'\n"
      "\toption zonename 'Europe/Berlin'\n";
  const Case cases[] = {
      {"link outside the zone directories", "/opt/zones/Europe/Berlin", "Asia/Tokyo\n", nullptr,
       "Asia/Tokyo"},
      {"link to the bare directory", "/usr/share/zoneinfo/", "Asia/Tokyo\n", nullptr, "Asia/Tokyo"},
      {"timezone file, trailing white space cut", nullptr, "Asia/Tokyo \t\r\n\n", openwrt_berlin,
       "Asia/Tokyo"},
      {"leading white space stays", nullptr, " Asia/Tokyo", nullptr, " Asia/Tokyo"},
      {"blank timezone file", nullptr, " \n", openwrt_berlin, "Europe/Berlin"},
      {"openwrt only", nullptr, nullptr, openwrt_berlin, "Europe/Berlin"},
      {"openwrt, double quotes", nullptr, nullptr,
       "config system\n\toption zonename \"America/New_York\"\n", "America/New_York"},
      {"openwrt, unquoted", nullptr, nullptr, "config system\n option zonename UTC\n", "UTC"},
      {"openwrt, zonename outside the system section", nullptr, nullptr,
       "config timeserver 'ntp'\n\toption zonename 'Europe/Berlin'\n", std::nullopt},
      {"openwrt, commented out", nullptr, nullptr, "config system\n#\toption zonename 'UTC'\n",
       std::nullopt},
      {"nothing configured", nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir root;
    fs::create_directories(root.path() / "etc");
    // The link may dangle. Only its target text is read, never the file it points to.
    if (c.link) fs::create_symlink(c.link, root.path() / "etc/localtime");
    if (c.timezone) root.write("etc/timezone", c.timezone);
    if (c.openwrt) root.write("etc/config/system", c.openwrt);
    EXPECT_EQ(zone::configured_zone_name(root.path()), c.expected) << c.what;
  }
}

// A regular file at etc/localtime gives no name, so etc/timezone is used.
TEST(ZoneName, RegularLocaltimeFileIsNoName) {
  TempDir root;
  root.write("etc/localtime", "TZif2 not a link");
  root.write("etc/timezone", "Europe/Berlin\n");
  EXPECT_EQ(zone::configured_zone_name(root.path()), "Europe/Berlin");
}

TEST(ZoneName, SpecialFilesAreNotRead) {
  // A FIFO would block a reader forever; a directory has no content.
  TempDir root;
  // A directory stands where the OpenWrt file would be, and a FIFO replaces etc/timezone, so
  // neither source may yield a name.
  fs::create_directories(root.path() / "etc/config/system");
  // mkfifo returns 0 on success.
  ASSERT_EQ(mkfifo((root.path() / "etc/timezone").c_str(), 0600), 0);
  EXPECT_EQ(zone::configured_zone_name(root.path()), std::nullopt);
}

// Matching is exact: it is case-sensitive, rejects trailing white space, rejects a directory such
// as "Europe" or a bare "localtime", and rejects path climbing. zone_name must agree with
// is_known_zone when the same name arrives through the link.
TEST(ZoneName, OnlyNamesTheDatabaseKnowsExactly) {
  struct Case {
    const char* name;
    bool known;
  };
  const Case cases[] = {
      {"Europe/Berlin", true}, {"UTC", true},          {"Etc/UTC", true},
      {"Asia/Dubai", true},    {"europe/berlin", false}, {"Europe/Berlin ", false},
      {"Mars/Olympus", false}, {"Europe", false},        {"", false},
      {"../../etc/passwd", false}, {"localtime", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zone::is_known_zone(c.name), c.known) << c.name;
    // A link target keeps its white space, unlike the content of /etc/timezone.
    TempDir root;
    fs::create_directories(root.path() / "etc");
    fs::create_symlink(std::string("/usr/share/zoneinfo/") + c.name, root.path() / "etc/localtime");
    EXPECT_EQ(zone::zone_name(root.path()).has_value(), c.known) << c.name;
  }
}

// zone_name checks only the first name found. An unknown link name yields nothing, even though
// etc/timezone holds a valid zone.
TEST(ZoneName, UnknownFirstNameIsNotReplacedByALaterSource) {
  TempDir root;
  fs::create_directories(root.path() / "etc");
  fs::create_symlink("/usr/share/zoneinfo/Mars/Olympus", root.path() / "etc/localtime");
  root.write("etc/timezone", "Europe/Berlin\n");
  EXPECT_EQ(zone::zone_name(root.path()), std::nullopt);
}

// ---------------------------------------------------------------- locale choice

TEST(RequestedLocale, FollowsTheVariablesInOrder) {
  using O = std::optional<std::string_view>;
  // LANGUAGE is tried first, then LC_ALL, LC_MESSAGES and LANG, with empty or invalid UTF-8 values
  // skipped. The codeset and @modifier are cut off and a hyphen becomes an underscore, so
  // "pt-BR.UTF-8" gives "pt_BR". Only the first LANGUAGE entry counts, so ":de_DE" gives an empty
  // result instead of falling back to LANG.
  struct Case {
    O language, lc_all, lc_messages, lang;
    const char* expected;
  };
  const Case cases[] = {
      {{}, {}, {}, {}, ""},
      {{}, {}, {}, "de_DE.UTF-8", "de_DE"},
      {{}, {}, {}, "de_DE@euro", "de_DE"},
      {{}, {}, {}, "sr_RS.UTF-8@latin", "sr_RS"},
      {{}, {}, {}, "en-US", "en_US"},
      {{}, {}, {}, "C", "C"},
      {{}, {}, "fr_FR.UTF-8", "de_DE.UTF-8", "fr_FR"},
      {{}, "en_GB.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", "en_GB"},
      {{}, "", "", "de_DE.UTF-8", "de_DE"},
      {"de:en", "en_US.UTF-8", {}, {}, "de"},
      {"en_GB:de", {}, {}, "de_DE.UTF-8", "en_GB"},
      {"pt-BR.UTF-8:en", {}, {}, {}, "pt_BR"},
      {":de_DE", {}, {}, "de_DE.UTF-8", ""},
      {"", {}, {}, "de_DE.UTF-8", "de_DE"},
      {"\xff\xfe", {}, {}, "de_DE.UTF-8", "de_DE"},
      {{}, "\xc3", {}, "en_US.UTF-8", "en_US"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zone::requested_locale(c.language, c.lc_all, c.lc_messages, c.lang), c.expected)
        << "LANGUAGE=" << c.language.value_or("<unset>") << " LC_ALL=" << c.lc_all.value_or("<unset>")
        << " LC_MESSAGES=" << c.lc_messages.value_or("<unset>") << " LANG=" << c.lang.value_or("<unset>");
  }
}

// Any name that is not an installed locale, including "C", bare languages and paths, gets
// month/day/two-digit year and 24-hour time.
TEST(DateLayout, NamesWithoutALocaleGetThePosixForm) {
  const std::tm t = fields(2025, 12, 13, 23, 4);
  for (const char* name : {"", "C", "POSIX", "de", "en", "xx_YY", "de_DE/../..", "../../etc/passwd"})
    EXPECT_EQ(zone::format_date_time(t, name), "12/13/25 23:04") << "'" << name << "'";
}

TEST(DateLayout, InstalledLocales) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const std::tm t = fields(2025, 12, 13, 9, 4);
  // Each installed locale has its own layout: German uses dots and a four-digit year, US English
  // puts the month first, and British English uses a two-digit year.
  for (const Case& c : {Case{"de_DE", "13.12.2025 09:04"}, Case{"en_US", "12/13/2025 09:04"},
                        Case{"en_GB", "13/12/25 09:04"}}) {
    SKIP_WITHOUT_LOCALE(c.name);
    EXPECT_EQ(zone::format_date_time(t, c.name), c.expected) << c.name;
  }
}

// ---------------------------------------------------------------- footer time

class FooterTime : public ::testing::Test {
 protected:
  // Points etc/localtime at the named zone. Call it at most once per test, since the link cannot
  // be created twice in the same root.
  fs::path root_with(const std::string& zone_name) {
    fs::create_directories(root_.path() / "etc");
    fs::create_symlink("/usr/share/zoneinfo/" + zone_name, root_.path() / "etc/localtime");
    return root_.path();
  }
  TempDir root_;
};

// A usable fixed instant ignores both the zone and the German locale, giving UTC in the
// fixed-instant layout.
TEST_F(FooterTime, FixedInstantWinsOverEverything) {
  zone::Environment env;
  env.source_date_epoch = "-1";
  env.lang = "de_DE.UTF-8";
  EXPECT_EQ(zone::footer_time(env, root_with("Europe/Berlin"), at(kWinterEvening)),
            "31.12.1969 23:59 UTC");
}

// With no locale, the POSIX layout is followed by the zone abbreviation, and summer switches it to
// CEST (12:00 UTC is 14:00). LANGUAGE "de:en" resolves to "de", which has no installed locale, so
// the layout does not change.
TEST_F(FooterTime, KnownZoneInPosixForm) {
  const auto root = root_with("Europe/Berlin");
  zone::Environment env;
  EXPECT_EQ(zone::footer_time(env, root, at(kWinterEvening)), "12/13/25 23:04 CET");
  EXPECT_EQ(zone::footer_time(env, root, at(kSummerNoon)), "07/01/25 14:00 CEST");
  env.lang = "C";
  EXPECT_EQ(zone::footer_time(env, root, at(kWinterEvening)), "12/13/25 23:04 CET");
  env.language = "de:en";
  EXPECT_EQ(zone::footer_time(env, root, at(kWinterEvening)), "12/13/25 23:04 CET");
}

// These are all values that fixed_instant rejects, so the zone path is used instead.
TEST_F(FooterTime, UnusableFixedInstantFallsThroughToTheZone) {
  const auto root = root_with("Europe/Berlin");
  for (const char* value : {"", "12 ", "1.5", "-", "99999999999999999999", "\xff"}) {
    zone::Environment env;
    env.source_date_epoch = value;
    EXPECT_EQ(zone::footer_time(env, root, at(kWinterEvening)), "12/13/25 23:04 CET") << value;
  }
}

TEST_F(FooterTime, KnownZoneInTheUsersLocale) {
  SKIP_WITHOUT_LOCALE("de_DE");
  zone::Environment env;
  env.lang = "de_DE.UTF-8";
  EXPECT_EQ(zone::footer_time(env, root_with("Europe/Berlin"), at(kWinterEvening)),
            "13.12.2025 23:04 CET");
}

// A zone whose database abbreviation is numeric shows "+04". At 22:04 UTC plus four hours the date
// rolls over to the 14th.
TEST_F(FooterTime, ZoneWithoutLettersShowsTheDatabaseAbbreviation) {
  zone::Environment env;
  EXPECT_EQ(zone::footer_time(env, root_with("Asia/Dubai"), at(kWinterEvening)),
            "12/14/25 02:04 +04");
}

// A zone named by the root's link takes priority over TZ.
TEST_F(FooterTime, TzDoesNotOverrideANamedSystemZone) {
  ScopedEnv tz("TZ", "America/New_York");
  zone::Environment env;
  EXPECT_EQ(zone::footer_time(env, root_with("Europe/Berlin"), at(kWinterEvening)),
            "12/13/25 23:04 CET");
}

// If the link names no known zone, the time is taken as local time under TZ and no abbreviation is
// appended. EST5 is 22:04 minus five hours, and Tokyo at plus nine rolls over to the next day.
TEST_F(FooterTime, WithoutAKnownZoneLocalTimeFollowsTz) {
  struct Case {
    const char* tz;
    const char* expected;
  };
  const auto root = root_with("Mars/Olympus");
  for (const Case& c : {Case{"UTC0", "12/13/25 22:04"}, Case{"EST5", "12/13/25 17:04"},
                        Case{"Asia/Tokyo", "12/14/25 07:04"}}) {
    ScopedEnv tz("TZ", c.tz);
    zone::Environment env;
    EXPECT_EQ(zone::footer_time(env, root, at(kWinterEvening)), c.expected) << c.tz;
  }
}

// The argument-free footer_time reads the real process environment. 86400 seconds is exactly one
// day after the epoch.
TEST(FooterTimeFromProcess, ReadsSourceDateEpoch) {
  ScopedEnv epoch("SOURCE_DATE_EPOCH", "86400");
  EXPECT_EQ(zone::read_environment().source_date_epoch, "86400");
  EXPECT_EQ(zone::footer_time(), "02.01.1970 00:00 UTC");
}

// A variable passed to ScopedEnv as std::nullopt must read back as nullopt, not as an empty
// string.
TEST(FooterTimeFromProcess, ReadsTheLocaleVariables) {
  ScopedEnv language("LANGUAGE", std::nullopt);
  ScopedEnv all("LC_ALL", "en_GB.UTF-8");
  ScopedEnv messages("LC_MESSAGES", std::nullopt);
  ScopedEnv lang("LANG", "de_DE.UTF-8");
  const auto env = zone::read_environment();
  EXPECT_EQ(env.language, std::nullopt);
  EXPECT_EQ(env.lc_all, "en_GB.UTF-8");
  EXPECT_EQ(env.lc_messages, std::nullopt);
  EXPECT_EQ(env.lang, "de_DE.UTF-8");
}

}  // namespace
