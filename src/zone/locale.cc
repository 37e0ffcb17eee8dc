#include "zone/locale.h"

#include <locale.h>

#include <algorithm>
#include <string>
#include <vector>

#include "text/utf8.h"

namespace zone {

namespace {

// Empty and non-UTF-8 values count as unset, as they would name no locale anyway.
bool usable(std::optional<std::string_view> value) {
  return value && !value->empty() && text::is_utf8(*value);
}

// An owned locale object; locale_t is a plain pointer with a C release function.
class Locale {
 public:
  explicit Locale(locale_t handle) : handle_(handle) {}
  ~Locale() {
    if (handle_ != nullptr) freelocale(handle_);
  }
  Locale(const Locale&) = delete;
  Locale& operator=(const Locale&) = delete;
  locale_t get() const { return handle_; }

 private:
  locale_t handle_;
};

// The page is UTF-8, so a locale's UTF-8 variant wins over the one that bare name would load
// (glibc's aliases map some bare names to legacy encodings). Slashes would make glibc read a
// path instead of the database.
Locale open_locale(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return Locale(nullptr);
  std::string wanted(name);
  if (locale_t handle = newlocale(LC_TIME_MASK, (wanted + ".UTF-8").c_str(), nullptr))
    return Locale(handle);
  return Locale(newlocale(LC_TIME_MASK, wanted.c_str(), nullptr));
}

std::string format_with(const std::tm& fields, const char* layout, locale_t locale) {
  std::vector<char> buffer(128);
  for (;;) {
    std::size_t written = strftime_l(buffer.data(), buffer.size(), layout, &fields, locale);
    if (written > 0) return std::string(buffer.data(), written);
    // Zero means the buffer was too small (the layout never yields empty text); no locale
    // writes a date anywhere near this long, so give up rather than grow without end.
    if (buffer.size() >= 4096) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::string format_posix(const std::tm& fields) {
  Locale posix(newlocale(LC_TIME_MASK, "POSIX", nullptr));
  return format_with(fields, "%m/%d/%y %H:%M", posix.get());
}

}  // namespace

std::string requested_locale(std::optional<std::string_view> language,
                             std::optional<std::string_view> lc_all,
                             std::optional<std::string_view> lc_messages,
                             std::optional<std::string_view> lang) {
  std::string_view chosen;
  if (usable(language)) {
    chosen = language->substr(0, language->find(':'));
  } else {
    for (auto candidate : {lc_all, lc_messages, lang}) {
      if (usable(candidate)) {
        chosen = *candidate;
        break;
      }
    }
  }
  chosen = chosen.substr(0, chosen.find_first_of(".@"));
  std::string name(chosen);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

bool is_known_locale(std::string_view name) { return open_locale(name).get() != nullptr; }

std::string format_date_time(const std::tm& fields, std::string_view locale_name) {
  Locale locale = open_locale(locale_name);
  if (locale.get() != nullptr) {
    std::string text = format_with(fields, "%x %H:%M", locale.get());
    // A locale in a legacy encoding would put bytes into the page that are not UTF-8.
    if (!text.empty() && text::is_utf8(text)) return text;
  }
  return format_posix(fields);
}

}  // namespace zone
