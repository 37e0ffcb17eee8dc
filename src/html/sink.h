#pragma once
// The page being written: a fixed-size buffer that is handed to its destination whenever it
// fills, so no page is ever held whole in memory however large it grows.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/compile.h>
#include <fmt/format.h>

namespace html {

class Page {
 public:
  /// Bytes gathered before each hand-over to the destination.
  static constexpr std::size_t buffer_size = std::size_t{1} << 17;

  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  virtual ~Page();

  void append(std::string_view text) { append(text.data(), text.size()); }
  void append(const char* data, std::size_t n) {
    // One copy per piece that fits, rather than fmt's element-wise append.
    if (n == 0) return;
    const std::size_t at = buffer_.size();
    if (n <= buffer_.capacity() - at) {
      buffer_.try_resize(at + n);
      std::memcpy(buffer_.data() + at, data, n);
      return;
    }
    buffer_.append(data, data + n);
  }
  void append(std::size_t n, char c);
  void push_back(char c) { buffer_.push_back(c); }
  Page& operator+=(std::string_view text) {
    append(text);
    return *this;
  }
  Page& operator+=(char c) {
    push_back(c);
    return *this;
  }

  /// Where fmt::format_to writes straight into the buffer.
  fmt::appender out() { return fmt::appender(buffer_); }

  /// Formats straight into the page.
  template <class... Args>
  void format(fmt::format_string<Args...> f, Args&&... args) {
    fmt::format_to(out(), f, std::forward<Args>(args)...);
  }
  /// The same with a template parsed at compile time (FMT_COMPILE), for the hot paths.
  template <class S, class... Args>
    requires fmt::detail::is_compiled_string<S>::value
  void format(const S& f, Args&&... args) {
    fmt::format_to(out(), f, std::forward<Args>(args)...);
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
  struct Buffer final : fmt::detail::buffer<char> {
    Page* owner = nullptr;
    void grow(std::size_t) override { owner->flush(); }
    using fmt::detail::buffer<char>::set;
  };

  std::unique_ptr<char[]> storage_;
  Buffer buffer_;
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
