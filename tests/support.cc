/*
 * Runs the built program as a child process for the tests, and provides temporary directories,
 * scoped environment variables and small text helpers. Every run goes through spawn. It builds the
 * child's environment and argument list, connects its standard output and error to pipes, and
 * drains both until they close. It then reports the exit status, or 128 plus the signal number.
 * The shell variant lets a setup command such as a ulimit apply to the program before the shell
 * execs it.
 */
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {

namespace {

// Spawns the built binary with pipes for both output streams. With `reader_gone` the page's
// pipe is closed on our side before the program starts, so nobody ever reads it.
RunResult spawn(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, bool reader_gone) {
  // The current environment, with the given entries replaced or removed.
  std::map<std::string, std::string> vars;
  // Entries without '=' are dropped, and a later duplicate name overwrites an earlier one.
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    // An empty value means unset, so a variable cannot be passed to the child set to the empty
    // string.
    if (v.empty()) vars.erase(k);
    else vars[k] = v;
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers point into env_strings and argv_strings, which must stay alive until
  // posix_spawn has returned.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  // Closing the read end before spawning means the child's first write to standard output meets a
  // pipe with no reader, which gives SIGPIPE or EPIPE in the child.
  if (reader_gone) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // The child drops its copies of the read ends, which it neither reads nor needs.
  if (out_pipe[0] >= 0) posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write ends, otherwise reads never see end of file and the loop below
  // never ends.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn");

  RunResult result;
  // Read both pipes without letting either fill up.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // With the page's pipe already closed, only the error pipe is counted; its fd of -1 makes poll
  // ignore that entry.
  int open_count = out_pipe[0] >= 0 ? 2 : 1;
  while (open_count > 0) {
    // A failing poll ends the loop early, keeping whatever output was read so far.
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are handled as readable too, so a closed pipe gives a read of 0 or
      // less, and that pipe is then closed and dropped from the count.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // For example, a child killed by SIGKILL (signal 9) reports 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

}  // namespace

RunResult run_zintu(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  return spawn(ZINTU_BINARY, args, env, false);
}

RunResult run_zintu_reader_gone(const std::vector<std::string>& args) {
  return spawn(ZINTU_BINARY, args, {}, true);
}

RunResult run_zintu_in_shell(const std::string& setup, const std::vector<std::string>& args) {
  // The shell gets the binary as $0 and the test arguments as $@. exec replaces the shell, so the
  // limits set by setup apply to the program and its exit status comes back directly.
  std::vector<std::string> shell_args{"-c", setup + "; exec \"$0\" \"$@\"", ZINTU_BINARY};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  return spawn("/bin/sh", shell_args, {}, false);
}

RunResult run_zintu_with_address_space(const std::vector<std::string>& args, std::uint64_t bytes) {
  // ulimit -v takes kilobytes, so the byte count is divided by 1024, rounding down: 64 MiB becomes
  // 65536.
  return run_zintu_in_shell("ulimit -v " + std::to_string(bytes / 1024), args);
}

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  // A random name is tried until create_directory makes a new directory. An existing name returns
  // false and the loop draws again.
  for (;;) {
    path_ = base / ("zintu-test-" + std::to_string(rd()));
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions a test may have taken away, so everything can go.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinked directories are left alone, so permissions outside the tree are not touched.
    // Adding owner_all lets remove_all enter and delete every directory. Errors are collected in
    // ec instead of thrown, because this runs in a destructor.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& content) const {
  auto p = path_ / relative;
  // Missing parent directories are created first. Binary mode writes the content byte for byte.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
  return p;
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // name_ keeps only the pointer, so the string passed in must outlive the object. The earlier
  // value, or none, is saved so the destructor can restore exactly that state.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) setenv(name, value->c_str(), 1);
  else unsetenv(name);
  // tzset makes the C library read TZ again, so a changed time zone applies to later local time
  // conversions in this process.
  tzset();
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_, old_->c_str(), 1);
  else unsetenv(name_);
  tzset();
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // A last line without a line feed is still returned. A trailing line feed adds no empty line,
  // and empty text gives no lines. Interior empty lines are kept: "a\n\nb" gives "a", "", "b".
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::filesystem::path source_dir() { return ZINTU_SOURCE_DIR; }

}  // namespace testing_support
