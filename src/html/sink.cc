#include "html/sink.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace html {

int write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // A caller may hand over a non-blocking descriptor (an event-loop parent's pipe, say):
    // wait until the reader makes room instead of dropping the rest. A reader that has gone
    // wakes the wait too, and the next write reports it.
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0) {
      if (errno != EINTR) return errno;
    }
    if (p.revents & POLLNVAL) return EBADF;
  }
  return 0;
}

Page::Page() { buffer_.reserve(buffer_size); }

Page::~Page() = default;

void Page::append(std::size_t n, char c) {
  while (n > 0) {
    const std::size_t at = buffer_.size();
    const std::size_t run = std::min(n, buffer_size - at);
    buffer_.resize(at + run);
    std::memset(buffer_.data() + at, c, run);
    n -= run;
    if (buffer_.size() >= buffer_size) flush();
  }
}

void Page::spill(const char* data, std::size_t n) {
  // Fill the buffer to its size first, so that the destination still gets whole buffers.
  const std::size_t at = buffer_.size();
  const std::size_t room = buffer_size - at;
  buffer_.resize(buffer_size);
  std::memcpy(buffer_.data() + at, data, room);
  flush();
  const std::string_view rest(data + room, n - room);
  if (rest.size() < buffer_size) {
    append(rest);
    return;
  }
  // Copying a long piece through the buffer would only cost time.
  hand_over(rest);
}

void Page::hand_over(std::string_view data) {
  if (!failed_ && !deliver(data)) failed_ = true;
  handed_ += data.size();
}

bool Page::flush() {
  if (buffer_.size() > 0) {
    hand_over(std::string_view(buffer_.data(), buffer_.size()));
    buffer_.clear();
  }
  // One long formatted piece may have grown the buffer; give that memory back.
  if (buffer_.capacity() > 2 * buffer_size) {
    fmt::memory_buffer fresh;
    fresh.reserve(buffer_size);
    buffer_ = std::move(fresh);
  }
  return !failed_;
}

bool FilePage::deliver(std::string_view data) {
  error_ = write_fully(fd_, data);
  return error_ == 0;
}

}  // namespace html
