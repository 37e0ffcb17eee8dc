#include "html/sink.h"

#include <unistd.h>

#include <cerrno>

namespace html {

Page::Page() : storage_(new char[buffer_size]) {
  buffer_.owner = this;
  buffer_.set(storage_.get(), buffer_size);
}

Page::~Page() = default;

void Page::append(std::size_t n, char c) {
  while (n > 0) {
    buffer_.push_back(c);
    --n;
  }
}

bool Page::flush() {
  const std::size_t n = buffer_.size();
  if (n == 0) return !failed_;
  if (!failed_ && !deliver(std::string_view(buffer_.data(), n))) failed_ = true;
  handed_ += n;
  buffer_.clear();
  return !failed_;
}

bool FilePage::deliver(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace html
