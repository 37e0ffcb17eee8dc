#include "main/output.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

namespace zintu_main {

namespace {

// The signals whose default action ends the process and that may come from outside: a
// terminal (SIGHUP, SIGINT, SIGQUIT), a job control or scheduler (SIGTERM, SIGUSR1, SIGUSR2),
// timers and CPU limits (SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU), and SIGIO, SIGPWR and
// SIGSTKFLT, which the program never asks for; the real-time signals follow at run time.
// SIGPIPE and SIGXFSZ are ignored for the whole run, and faults are not the outside's doing.
constexpr int kSignals[] = {SIGHUP,   SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,  SIGALRM,
                            SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};

// The longest file name that Linux file systems take; a directory may allow fewer.
constexpr std::size_t kLongestName = 255;

// What the handler needs, prepared before the temporary file exists: a handler may make only
// async-signal-safe calls, so it builds nothing and allocates nothing.
char pending_name[kLongestName + 1];
volatile std::sig_atomic_t pending_dir = -1;
volatile std::sig_atomic_t pending = 0;
struct sigaction previous[NSIG];
bool caught[NSIG];

template <class Each>
void each_signal(Each each) {
  for (int sig : kSignals) each(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) each(sig);
}

sigset_t signal_set() {
  sigset_t set;
  sigemptyset(&set);
  each_signal([&](int sig) { sigaddset(&set, sig); });
  return set;
}

// Removes the temporary file, then ends the process by the same signal, so that the caller
// still sees how the run ended (status 128 + n). The kernel drops a signal at its default
// action for the first process of a PID namespace (a container without an init): the run
// then ends with the status that signal would have given.
void remove_and_resignal(int sig) {
  if (pending) (void)::unlinkat(pending_dir, pending_name, 0);
  pending = 0;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::_exit(128 + sig);
}

// Holds the ending signals back for its lifetime, so that the handler never meets a temporary
// file half created, half renamed or half removed, and FILE is never left half copied; one
// that arrives meanwhile acts when the object ends.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t set = signal_set();
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// With the signals held. A signal the caller ignores (nohup) stays ignored.
void catch_signals() {
  struct sigaction action {};
  action.sa_handler = remove_and_resignal;
  action.sa_mask = signal_set();
  each_signal([&](int sig) {
    caught[sig] = false;
    if (::sigaction(sig, nullptr, &previous[sig]) != 0) return;
    if (!(previous[sig].sa_flags & SA_SIGINFO) && previous[sig].sa_handler == SIG_IGN) return;
    caught[sig] = ::sigaction(sig, &action, nullptr) == 0;
  });
}

// With the signals held: the handling from before the temporary file existed.
void release_signals() {
  pending = 0;
  each_signal([](int sig) {
    if (caught[sig]) (void)::sigaction(sig, &previous[sig], nullptr);
    caught[sig] = false;
  });
}

// Six characters that make the temporary file's name unlikely to be taken.
std::string random_suffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // No entropy yet: the clock and the process id still differ between runs.
    static unsigned counter = 0;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
                      (static_cast<std::uint64_t>(++counter) << 20);
    for (auto& b : bytes) {
      x = x * 6364136223846793005u + 1442695040888963407u;
      b = static_cast<unsigned char>(x >> 56);
    }
  }
  std::string suffix;
  for (unsigned char b : bytes) suffix += kAlphabet[b % (sizeof kAlphabet - 1)];
  return suffix;
}

// Tries `make` (which returns whether it made something of the name, errno set when not) with
// fresh temporary names until one is not taken; 0 or the errno.
template <class Make>
int with_fresh_name(const Output& output, std::size_t name_max, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name(output.name, name_max, random_suffix());
    if (make(name)) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Creates the temporary file and prepares its removal on a signal; 0 or the errno.
int create_temporary(Output& output, std::size_t name_max, mode_t mode) {
  SignalsHeld held;
  catch_signals();
  const int err = with_fresh_name(output, name_max, [&](std::string& name) {
    const int fd = ::openat(output.dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    output.fd = fd;
    output.temporary = std::move(name);
    std::memcpy(pending_name, output.temporary.c_str(), output.temporary.size() + 1);
    pending_dir = output.dir;
    pending = 1;
    return true;
  });
  if (err != 0) release_signals();
  return err;
}

// The path through which this process reaches the file behind `fd`.
std::string proc_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Creates the page's file without a name (O_TMPFILE); 0 or the errno. It is given a name once
// the page is whole, through /proc/self/fd (linkat with AT_EMPTY_PATH asks for a privilege), so
// a file system or a system without that way gets a temporary file instead.
int create_unnamed(Output& output, mode_t mode) {
  const int fd = ::openat(output.dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  struct stat file, through_proc;
  if (::fstat(fd, &file) != 0 || ::stat(proc_fd_path(fd).c_str(), &through_proc) != 0 ||
      file.st_dev != through_proc.st_dev || file.st_ino != through_proc.st_ino) {
    ::close(fd);
    return EOPNOTSUPP;
  }
  output.fd = fd;
  output.unnamed = true;
  return 0;
}

// With the signals held: gives the unnamed file behind `page` a temporary name in its
// directory; 0 or the errno.
int name_unnamed(Output& output, int page, std::size_t name_max) {
  const std::string from = proc_fd_path(page);
  return with_fresh_name(output, name_max, [&](std::string& name) {
    if (::linkat(AT_FDCWD, from.c_str(), output.dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
    output.temporary = std::move(name);
    return true;
  });
}

// The longest name that FILE's directory takes.
std::size_t longest_name(int dir) {
  const long name_max = ::fpathconf(dir, _PC_NAME_MAX);
  return name_max > 0 ? std::min(static_cast<std::size_t>(name_max), kLongestName) : kLongestName;
}

void remove_temporary(Output& output) {
  if (output.temporary.empty()) return;
  SignalsHeld held;
  (void)::unlinkat(output.dir, output.temporary.c_str(), 0);
  release_signals();
  output.temporary.clear();
}

// Best effort: FILE's extended attributes, and with them its ACLs, follow to the new file as
// far as this process may set them. FILE is a regular file here, so the l-calls name it
// whatever its mode lets this process open.
void copy_attributes(const std::string& from, int to) {
  std::string names;
  for (int attempt = 0;; ++attempt) {
    const ssize_t size = ::llistxattr(from.c_str(), nullptr, 0);
    if (size <= 0 || attempt == 4) return;
    names.resize(static_cast<std::size_t>(size));
    const ssize_t n = ::llistxattr(from.c_str(), names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<std::size_t>(n));
      break;
    }
    if (errno != ERANGE) return;  // the list grew meanwhile: ask again
  }
  std::string value;
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    for (int attempt = 0; attempt < 4; ++attempt) {
      const ssize_t size = ::lgetxattr(from.c_str(), name, nullptr, 0);
      if (size < 0) break;
      value.resize(static_cast<std::size_t>(size));
      const ssize_t n = ::lgetxattr(from.c_str(), name, value.data(), value.size());
      if (n >= 0) {
        (void)::fsetxattr(to, name, value.data(), static_cast<std::size_t>(n), 0);
        break;
      }
      if (errno != ERANGE) break;
    }
  }
}

std::expected<void, html::IoError> open_in_place(const std::string& path, Output& output) {
  output.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (output.fd < 0) return std::unexpected(html::IoError{errno});
  return {};
}

// Writes all of `from` (from its start) to `to`; 0 or the errno of the first failure.
int copy_all(int from, int to) {
  char buf[65536];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(from, buf, sizeof buf, offset);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    offset += n;
    for (std::string_view rest(buf, static_cast<std::size_t>(n)); !rest.empty();) {
      const ssize_t w = ::write(to, rest.data(), rest.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      rest.remove_prefix(static_cast<std::size_t>(w));
    }
  }
}

// A directory may let this process write FILE but not replace it: another user's file of
// mode 0666 in a sticky directory such as /tmp, or a FILE that is a mount point. A plain ">"
// works there, so the finished page is copied into FILE in place.
std::expected<void, html::IoError> copy_in_place(const Output& output, int page) {
  const int to = ::open(output.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (to < 0) return std::unexpected(html::IoError{errno});
  int err = copy_all(page, to);
  if (::close(to) != 0 && err == 0) err = errno;
  if (err != 0) return std::unexpected(html::IoError{err});
  return {};
}

}  // namespace

Output::~Output() {
  if (fd >= 0) ::close(fd);
  remove_temporary(*this);
  if (dir >= 0) ::close(dir);
}

std::string temporary_name(std::string_view name, std::size_t name_max, std::string_view suffix) {
  const std::size_t frame = 2 + suffix.size();  // the two dots
  std::size_t keep = name_max > frame ? std::min(name.size(), name_max - frame) : 0;
  // Cut before a whole character, so that a file system that checks names takes it.
  if (keep < name.size())
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  std::string temporary = ".";
  temporary += name.substr(0, keep);
  temporary += '.';
  temporary += suffix;
  return temporary;
}

std::expected<void, html::IoError> open_output(const std::string& path, Output& output) {
  struct stat st;
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  const std::size_t slash = path.rfind('/');
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.empty() || (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1))) return open_in_place(path, output);
  // A FILE this process may not write is refused as writing it in place would be, rather
  // than replaced behind its back.
  if (exists && ::access(path.c_str(), W_OK) != 0) return std::unexpected(html::IoError{errno});

  // The new file goes in FILE's directory, so that the rename is atomic, and is named
  // relative to it, so that neither its name nor its path can be too long where FILE's is not.
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  output.dir = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (output.dir < 0) return std::unexpected(html::IoError{errno});
  output.path = path;
  output.name = std::move(name);
  // A new FILE is created as a plain create would create it: the umask, or the directory's
  // default ACL, decides. One that replaces FILE is private until it has FILE's mode.
  const mode_t create_mode = exists ? 0600 : 0666;
  // Any failure of an unnamed file (not supported, or no way to name it) is tried again with
  // a named one; what that meets decides.
  if (create_unnamed(output, create_mode) != 0) {
    if (const int err = create_temporary(output, longest_name(output.dir), create_mode); err != 0) {
      ::close(std::exchange(output.dir, -1));
      // Only a directory that takes no new file may still hold a FILE that can be written; on
      // any other failure (no space, no inode) FILE is left as it is.
      if (err == EACCES || err == EPERM || err == EROFS) return open_in_place(path, output);
      return std::unexpected(html::IoError{err});
    }
  }
  if (!exists) return {};

  // Best effort: the replaced file keeps its owner where this process may say so.
  if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)::fchown(output.fd, st.st_uid, st.st_gid);
  // After the owner, as a change of owner drops some attributes (file capabilities).
  copy_attributes(path, output.fd);
  // Last: an ACL set above also sets the mode's group bits, to what FILE's mode already says.
  if (::fchmod(output.fd, st.st_mode & 07777) != 0) return std::unexpected(html::IoError{errno});
  return {};
}

std::expected<void, html::IoError> finish_output(Output& output) {
  if (!output.unnamed && output.temporary.empty()) {
    if (::close(std::exchange(output.fd, -1)) != 0) return std::unexpected(html::IoError{errno});
    return {};
  }
  // The page stays reachable through a second descriptor, to be named and, should FILE have
  // to be written in place, read; closing the first still reports a write that failed late
  // (NFS).
  const int page = ::fcntl(output.fd, F_DUPFD_CLOEXEC, 0);
  if (page < 0) return std::unexpected(html::IoError{errno});
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } page_closer{page};
  if (::close(std::exchange(output.fd, -1)) != 0) return std::unexpected(html::IoError{errno});

  // From here until FILE is whole, a signal waits; a kill leaves at most the short moment
  // between naming the unnamed file and the rename.
  SignalsHeld held;
  if (output.unnamed) {
    if (const int err = name_unnamed(output, page, longest_name(output.dir)); err != 0)
      return std::unexpected(html::IoError{err});
    output.unnamed = false;
  }
  // Onto the path FILE names now: should FILE's directory have been moved away meanwhile, the
  // page still lands where FILE is asked for, or nowhere, and never in the moved directory.
  int err = 0;
  if (::renameat(output.dir, output.temporary.c_str(), AT_FDCWD, output.path.c_str()) != 0) err = errno;
  if (err == 0) {
    release_signals();
    output.temporary.clear();
    return {};
  }
  // The finished page stays readable through `page` once its name is gone.
  remove_temporary(output);
  if (err != EPERM && err != EACCES && err != EBUSY) return std::unexpected(html::IoError{err});
  return copy_in_place(output, page);
}

}  // namespace zintu_main
