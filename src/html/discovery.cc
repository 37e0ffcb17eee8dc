#include "html/discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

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

// Not exported to user space with the others; the numbers are the kernel's (statfs(2)).
constexpr unsigned long kConfigfsMagic = 0x62656570;      // CONFIGFS_MAGIC
constexpr unsigned long kFuseControlMagic = 0x65735543;   // FUSE_CTL_SUPER_MAGIC

// Pseudo file systems whose files claim to be regular but are kernel interfaces: reading one
// may block, never end, or consume what it reads (/proc/kmsg), so none is an artefact. Among
// them are all that are mounted below /proc and /sys (control groups, configfs, pstore, the
// FUSE connections, the security modules' and resctrl's), so that no file there is read.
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
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case PSTOREFS_MAGIC:
    case kConfigfsMagic:
    case kFuseControlMagic:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case RDTGROUP_SUPER_MAGIC:
    case BINFMTFS_MAGIC:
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

struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

// One read, at `at` when given: the bytes read, 0 at the end of what there is (a named pipe
// with nothing waiting included), or -1 with errno set.
ssize_t read_some(int fd, char* into, std::size_t n, std::optional<std::uint64_t> at) {
  for (;;) {
    ssize_t got = at ? ::pread(fd, into, n, static_cast<off_t>(*at)) : ::read(fd, into, n);
    if (got >= 0) return got;
    if (errno == EAGAIN) return 0;
    if (errno != EINTR) return -1;
  }
}

// The text outgrew what the file's status promised (it grew while read, or it is a pipe): a
// probe of this size finds out whether more is coming before the text is enlarged for it.
constexpr std::size_t kProbe = 65536;

// Reads into the text go a slice at a time, small enough that the slice is still in the cache
// when it is checked for UTF-8.
constexpr std::size_t kSlice = std::size_t{1} << 18;

// The length of `s` without a UTF-8 sequence that its end cuts short. Splitting a text there
// splits no character: the text is UTF-8 exactly when both parts are.
std::size_t complete_length(std::string_view s) {
  for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
    auto c = static_cast<unsigned char>(s[s.size() - k]);
    if ((c & 0xC0) == 0x80) continue;
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > k ? s.size() - k : s.size();
  }
  return s.size();
}

// Has the system provide the pages of a large text that is about to be read into in one call,
// instead of one fault per page as the read reaches it. Best effort: older kernels lack it.
void populate(char* p, std::size_t n) {
#ifdef MADV_POPULATE_WRITE
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (n < 256 * page) return;
  auto first = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
  auto last = (reinterpret_cast<std::uintptr_t>(p) + n) / page * page;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}

// Whether a file has holes: its blocks cover less than its size.
bool has_holes(const struct stat& st) {
  return st.st_size > 0 &&
         static_cast<std::uint64_t>(st.st_blocks) < (static_cast<std::uint64_t>(st.st_size) + 511) / 512;
}

}  // namespace

struct FileTextAccess {
  // Reads everything there is straight into the spare room of `text`, which the caller sized
  // from the file's status, a slice at a time; each slice is checked for UTF-8 while it is
  // still in the cache. Only what goes beyond the room passes through a probe.
  static std::optional<IoError> read_all(int fd, std::string& text, bool& utf8) {
    char probe[kProbe];
    std::size_t checked = 0;
    for (;;) {
      std::size_t room = text.capacity() - text.size();
      ssize_t n;
      int err = 0;
      if (room == 0) {
        n = read_some(fd, probe, sizeof probe, std::nullopt);
        err = errno;
        if (n > 0) {
          if (text.size() + static_cast<std::size_t>(n) > max_artefact_bytes) return IoError{EFBIG};
          text.append(probe, static_cast<std::size_t>(n));
        }
      } else {
        // One byte beyond the bound is enough to know that the file passes it.
        std::size_t want = std::min({room, kSlice, max_artefact_bytes + 1 - text.size()});
        std::size_t old = text.size();
        text.resize_and_overwrite(old + want, [&](char* p, std::size_t) {
          n = read_some(fd, p + old, want, std::nullopt);
          err = errno;
          return old + (n > 0 ? static_cast<std::size_t>(n) : 0);
        });
        if (text.size() > max_artefact_bytes) return IoError{EFBIG};
      }
      if (n < 0) return IoError{err};
      std::string_view fresh = std::string_view(text).substr(checked);
      if (n > 0) fresh = fresh.substr(0, complete_length(fresh));
      utf8 = utf8 && text::is_utf8(fresh);
      checked += fresh.size();
      if (n == 0) return std::nullopt;
    }
  }

  // Any other file: its text is reserved at the stated size and read straight into.
  static std::optional<IoError> read_dense(int fd, std::uint64_t stated, FileText& text, bool& utf8) {
    text.heap_.reserve(static_cast<std::size_t>(stated));
    populate(text.heap_.data(), static_cast<std::size_t>(stated));
    return read_all(fd, text.heap_, utf8);
  }

  // A file with holes: each stretch of data is read straight to its offset in a fresh mapping,
  // whose pages the system hands out zeroed; a hole is neither read nor touched, so it costs
  // no time and no memory. Zero bytes are UTF-8 and end any sequence, so each stretch between
  // holes is checked on its own; `utf8` ends false when one is not UTF-8.
  static std::optional<IoError> read_sparse(int fd, std::uint64_t stated, FileText& text, bool& utf8) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (!text.map((stated + page - 1) / page * page)) return IoError{ENOMEM};
    std::uint64_t pos = 0, stretch = 0;
    auto hole_to = [&](std::uint64_t next) {
      utf8 = utf8 && text::is_utf8(std::string_view(text.mapped_ + stretch, pos - stretch));
      pos = stretch = next;
    };
    while (pos < stated) {
      off_t data = ::lseek(fd, static_cast<off_t>(pos), SEEK_DATA);
      // ENXIO: no data from here to the end; any other failure: the file is read as it is.
      std::uint64_t from = data >= 0 ? static_cast<std::uint64_t>(data) : errno == ENXIO ? stated : pos;
      from = std::clamp(from, pos, stated);
      if (from > pos) hole_to(from);
      if (pos == stated) break;
      off_t hole = ::lseek(fd, static_cast<off_t>(pos), SEEK_HOLE);
      std::uint64_t to = hole > static_cast<off_t>(pos) ? std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), stated) : stated;
      while (pos < to) {
        ssize_t n = read_some(fd, text.mapped_ + pos, to - pos, pos);
        if (n < 0) return IoError{errno};
        if (n == 0) break;  // the file was cut short meanwhile: it ends here
        pos += static_cast<std::uint64_t>(n);
      }
      if (pos < to) {
        stated = pos;
        break;
      }
    }
    // What the file holds beyond its stated size: it grew while it was read.
    char probe[kProbe];
    for (;;) {
      if (pos == text.capacity_) {
        ssize_t n = read_some(fd, probe, sizeof probe, pos);
        if (n < 0) return IoError{errno};
        if (n == 0) break;
        if (pos + static_cast<std::uint64_t>(n) > max_artefact_bytes) return IoError{EFBIG};
        if (!text.remap(std::max<std::size_t>(2 * text.capacity_, text.capacity_ + kProbe))) return IoError{ENOMEM};
        std::memcpy(text.mapped_ + pos, probe, static_cast<std::size_t>(n));
        pos += static_cast<std::uint64_t>(n);
        continue;
      }
      std::size_t want = std::min<std::uint64_t>(text.capacity_ - pos, max_artefact_bytes + 1 - pos);
      ssize_t n = read_some(fd, text.mapped_ + pos, want, pos);
      if (n < 0) return IoError{errno};
      if (n == 0) break;
      pos += static_cast<std::uint64_t>(n);
      if (pos > max_artefact_bytes) return IoError{EFBIG};
    }
    hole_to(pos);
    text.size_ = static_cast<std::size_t>(pos);
    return std::nullopt;
  }
};

FileText::FileText(FileText&& other) noexcept
    : heap_(std::move(other.heap_)),
      mapped_(std::exchange(other.mapped_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

FileText& FileText::operator=(FileText&& other) noexcept {
  if (this != &other) {
    if (mapped_) ::munmap(mapped_, capacity_);
    heap_ = std::move(other.heap_);
    mapped_ = std::exchange(other.mapped_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

FileText::~FileText() {
  if (mapped_) ::munmap(mapped_, capacity_);
}

bool FileText::map(std::size_t capacity) {
  void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  mapped_ = static_cast<char*>(p);
  capacity_ = capacity;
  return true;
}

bool FileText::remap(std::size_t capacity) {
  void* p = ::mremap(mapped_, capacity_, capacity, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return false;
  mapped_ = static_cast<char*>(p);
  capacity_ = capacity;
  return true;
}

std::expected<FileText, ReadError> read_text(const std::string& path) {
  // Decided before the file is opened: opening a device can itself act (a terminal, a tape).
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(ReadError{IoError{errno}});
  if (!readable_kind(st.st_mode)) return std::unexpected(ReadError{std::nullopt, true});
  // Non-blocking, so that a named pipe without a writer reads as empty instead of hanging.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(ReadError{IoError{errno}});
  Descriptor open_file{fd};
  // The path may have been replaced since; what counts is what was opened.
  if (::fstat(fd, &st) != 0 || !readable_kind(st.st_mode) || (S_ISREG(st.st_mode) && kernel_interface(fd)))
    return std::unexpected(ReadError{std::nullopt, true});
  note_read(st);
  std::uint64_t stated = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (stated > max_artefact_bytes) return std::unexpected(ReadError{IoError{EFBIG}});
  FileText text;
  bool utf8 = true;
  std::optional<IoError> failed = S_ISREG(st.st_mode) && has_holes(st)
                                      ? FileTextAccess::read_sparse(fd, stated, text, utf8)
                                      : FileTextAccess::read_dense(fd, stated, text, utf8);
  if (failed) return std::unexpected(ReadError{*failed});
  // Every byte is checked before any parser sees the text, those after a zero byte too: a byte
  // that is not UTF-8 decides the reason a file is skipped, wherever it stands.
  if (!utf8) return std::unexpected(ReadError{std::nullopt});
  return text;
}

ReadLog::ReadLog(std::vector<FileId>& ids) : previous_(read_log) { read_log = &ids; }

ReadLog::~ReadLog() { read_log = previous_; }

std::string display_path(std::string_view path) { return text::one_line(path); }

bool is_utf8(std::string_view s) { return text::is_utf8(s); }

}  // namespace html
