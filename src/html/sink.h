#pragma once
// The page being written: a bounded buffer that is handed to its destination whenever it
// fills, so no page is ever held whole in memory however large it grows.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/compile.h>
#include <fmt/format.h>

namespace html {

/// Writes all of `data` to `fd`, waiting for room whenever a non-blocking descriptor has none
/// and retrying interrupted calls; the errno of the first failure, or 0.
int write_fully(int fd, std::string_view data);

class Page {
 public:
  /// Bytes gathered before each hand-over to the destination.
  static constexpr std::size_t buffer_size = std::size_t{1} << 17;

  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  virtual ~Page();

  void append(std::string_view text) { append(text.data(), text.size()); }
  void append(const char* data, std::size_t n) {
    // One copy per piece that leaves the buffer below its size; anything longer spills.
    const std::size_t at = buffer_.size();
    if (n < buffer_size - at) {
      buffer_.resize(at + n);
      std::memcpy(buffer_.data() + at, data, n);
      return;
    }
    spill(data, n);
  }
  void append(std::size_t n, char c);
  void push_back(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= buffer_size) flush();
  }
  Page& operator+=(std::string_view text) {
    append(text);
    return *this;
  }
  Page& operator+=(char c) {
    push_back(c);
    return *this;
  }

  /// Formats straight into the page.
  template <class... Args>
  void format(fmt::format_string<Args...> f, Args&&... args) {
    fmt::format_to(std::back_inserter(buffer_), f, std::forward<Args>(args)...);
    if (buffer_.size() >= buffer_size) flush();
  }
  /// The same with a template parsed at compile time (FMT_COMPILE), for the hot paths: any
  /// format that fmt::format_to takes but that is not a plain format string.
  template <class S, class... Args>
    requires(!std::is_convertible_v<const S&, fmt::format_string<Args...>>) &&
            requires(fmt::memory_buffer& b, const S& f, Args&&... args) {
              fmt::format_to(std::back_inserter(b), f, std::forward<Args>(args)...);
            }
  void format(const S& f, Args&&... args) {
    fmt::format_to(std::back_inserter(buffer_), f, std::forward<Args>(args)...);
    if (buffer_.size() >= buffer_size) flush();
  }

  /// Every byte written so far, handed over or not.
  std::uint64_t size() const { return handed_ + buffer_.size(); }

  /// Hands everything buffered to the destination; false once the destination has refused.
  bool flush();

 protected:
  Page();
  /// Takes `data` in full; false when the destination refuses it.
  virtual bool deliver(std::string_view data) = 0;

 private:
  // Fills the buffer, hands it over, and passes on a rest too long to gather.
  void spill(const char* data, std::size_t n);
  // Hands `data` to the destination unless it has already refused.
  void hand_over(std::string_view data);

  fmt::memory_buffer buffer_;
  std::uint64_t handed_ = 0;
  bool failed_ = false;
};

/// A page written to a file descriptor; after the first refused write the rest is dropped
/// and error() tells why.
class FilePage final : public Page {
 public:
  explicit FilePage(int fd) : fd_(fd) {}
  ~FilePage() override = default;
  /// The errno of the first refused write, or 0.
  int error() const { return error_; }

 private:
  bool deliver(std::string_view data) override;
  int fd_;
  int error_ = 0;
};

/// A page gathered in memory, for tests and small fragments.
class StringPage final : public Page {
 public:
  StringPage() = default;
  ~StringPage() override = default;
  /// Everything written so far.
  const std::string& str() {
    flush();
    return text_;
  }

 private:
  bool deliver(std::string_view data) override {
    text_.append(data);
    return true;
  }
  std::string text_;
};

}  // namespace html
