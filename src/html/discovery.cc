#include "html/discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "text/utf8.h"

namespace html {

namespace {

std::string join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string_view file_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::expected<std::vector<std::string>, IoError> sorted_entries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::unexpected(IoError{errno});
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) break;  // the end, or an error: keep what was read so far
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(d);
  // std::string compares as unsigned bytes, which is the order of the names.
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const auto& name : names) paths.push_back(join(dir, name));
  return paths;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool has_extension(std::string_view path, std::string_view ext) {
  std::string_view name = file_name(path);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == ext;
}

std::expected<std::string, ReadError> read_text(const std::string& path) {
  // Non-blocking, so that a named pipe without a writer reads as empty instead of hanging.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(ReadError{IoError{errno}});
  std::string data;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uint64_t>(st.st_size) > max_artefact_bytes) {
      ::close(fd);
      return std::unexpected(ReadError{IoError{EFBIG}});
    }
    data.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // A device such as /dev/zero never ends; nothing may read without bound.
      if (data.size() + static_cast<std::size_t>(n) > max_artefact_bytes) {
        ::close(fd);
        return std::unexpected(ReadError{IoError{EFBIG}});
      }
      data.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno == EAGAIN) {
      break;
    } else if (errno != EINTR) {
      int err = errno;
      ::close(fd);
      return std::unexpected(ReadError{IoError{err}});
    }
  }
  ::close(fd);
  if (!text::is_utf8(data)) return std::unexpected(ReadError{std::nullopt});
  return data;
}

std::string display_path(std::string_view path) { return text::lossy(path); }

bool is_utf8(std::string_view s) { return text::is_utf8(s); }

}  // namespace html
