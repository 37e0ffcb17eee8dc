#include "html/discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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

namespace {

// Pseudo file systems whose files claim to be regular but are kernel interfaces: reading one
// may block, never end, or consume what it reads (/proc/kmsg), so none is an artefact.
bool kernel_interface(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// What may be opened and read: regular files, and named pipes (they read what is there,
// without waiting). A directory is left to fail its read as before.
bool readable_kind(mode_t mode) { return S_ISREG(mode) || S_ISFIFO(mode) || S_ISDIR(mode); }

thread_local std::vector<FileId>* read_log = nullptr;

void note_read(const struct stat& st) {
  if (read_log && !S_ISDIR(st.st_mode)) read_log->push_back(FileId{st.st_dev, st.st_ino});
}

}  // namespace

std::expected<std::string, ReadError> read_text(const std::string& path) {
  // Decided before the file is opened: opening a device can itself act (a terminal, a tape).
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(ReadError{IoError{errno}});
  if (!readable_kind(st.st_mode)) return std::unexpected(ReadError{std::nullopt, true});
  // Non-blocking, so that a named pipe without a writer reads as empty instead of hanging.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(ReadError{IoError{errno}});
  // The path may have been replaced since; what counts is what was opened.
  if (::fstat(fd, &st) != 0 || !readable_kind(st.st_mode) || (S_ISREG(st.st_mode) && kernel_interface(fd))) {
    ::close(fd);
    return std::unexpected(ReadError{std::nullopt, true});
  }
  note_read(st);
  std::string data;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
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
      // A file that grows while it is read, or a pipe that keeps delivering, stops at the bound.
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

ReadLog::ReadLog(std::vector<FileId>& ids) : previous_(read_log) { read_log = &ids; }

ReadLog::~ReadLog() { read_log = previous_; }

std::string display_path(std::string_view path) { return text::one_line(path); }

bool is_utf8(std::string_view s) { return text::is_utf8(s); }

}  // namespace html
