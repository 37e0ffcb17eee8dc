// The page buffer and the one routine that writes to a descriptor: bytes arrive whole and in
// order, the buffer stays bounded, and a non-blocking reader is waited for, not dropped.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/compile.h>

#include "html/sink.h"
#include "support.h"

// posix_spawn below passes this environment to the child, so variables set through ScopedEnv reach
// the spawned program.
extern char** environ;

namespace {

using testing_support::read_file;
using testing_support::run_zintu;
using testing_support::TempDir;

constexpr std::size_t kBuffer = html::Page::buffer_size;

// A page that records each hand-over and can be told to refuse from the n-th one on.
class RecordingPage final : public html::Page {
 public:
  // With the default SIZE_MAX nothing is refused. With refuse_from 1 the first hand-over is taken
  // and every later one refused, since the check compares the count after recording.
  explicit RecordingPage(std::size_t refuse_from = SIZE_MAX) : refuse_from_(refuse_from) {}
  std::string text;
  std::vector<std::size_t> deliveries;

 private:
  // Records the size before deciding, so refused hand-overs still show in deliveries while only
  // accepted ones reach text.
  bool deliver(std::string_view data) override {
    deliveries.push_back(data.size());
    if (deliveries.size() > refuse_from_) return false;
    text.append(data);
    return true;
  }
  std::size_t refuse_from_;
};

// A text of `n` bytes that shows where a byte went missing or moved.
std::string pattern(std::size_t n, char first = 'a') {
  std::string s(n, ' ');
  // Letters cycle with period 23 from first, so a dropped, repeated or shifted run of bytes shows
  // up as a changed text.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 23);
  return s;
}

// ---------------------------------------------------------------- the page buffer

TEST(PageBuffer, EveryWayOfWritingArrivesInOrderAndStaysBounded) {
  using Write = std::function<void(html::Page&, std::string&)>;
  // Sizes chosen off the buffer's edges: long_text spans three buffers plus 17 bytes, and
  // near_full leaves 3 bytes free so the next 4-byte piece crosses the buffer's end.
  const std::string long_text = pattern(3 * kBuffer + 17);
  const std::string near_full = pattern(kBuffer - 3, 'A');
  struct Case {
    const char* name;
    std::vector<Write> writes;
  };
  const Write small = [](html::Page& p, std::string& e) { p.append("<td>"); e += "<td>"; };
  const Write one_char = [](html::Page& p, std::string& e) { p += 'x'; e += 'x'; };
  const Write near = [&](html::Page& p, std::string& e) { p += near_full; e += near_full; };
  const Write exact = [&](html::Page& p, std::string& e) {
    const std::string s = pattern(kBuffer);
    p.append(s);
    e += s;
  };
  const Write longer = [&](html::Page& p, std::string& e) { p.append(long_text); e += long_text; };
  const Write run = [](html::Page& p, std::string& e) {
    p.append(2 * kBuffer + 5, '-');
    e.append(2 * kBuffer + 5, '-');
  };
  const Write compiled = [](html::Page& p, std::string& e) {
    p.format(FMT_COMPILE("<td class=\"num\">{}</td>{}"), 12345, std::string_view("ms"));
    e += "<td class=\"num\">12345</td>ms";
  };
  const Write checked = [](html::Page& p, std::string& e) {
    p.format("{:>6}|{:.2f}", "ab", 1.005);
    e += fmt::format("{:>6}|{:.2f}", "ab", 1.005);
  };
  const Write runtime = [](html::Page& p, std::string& e) {
    // The width comes from the second argument: 7 right-aligned in 4 columns gives "[   7]".
    p.format(fmt::runtime("[{:{}}]"), 7, 4);
    e += "[   7]";
  };
  const Write long_format = [&](html::Page& p, std::string& e) {
    p.format(FMT_COMPILE("<pre>{}</pre>"), long_text);
    e += "<pre>" + long_text + "</pre>";
  };
  const Case cases[] = {
      {"small pieces only", {small, one_char, compiled, checked, runtime}},
      {"a piece that fills the buffer exactly", {exact, small, exact}},
      {"pieces that cross the buffer's end", {near, small, near, one_char, near, compiled, near, checked}},
      {"pieces longer than the buffer", {small, longer, small, longer, longer, one_char}},
      {"a long run of one byte", {near, run, small, run}},
      {"a formatted piece longer than the buffer", {small, long_format, small, long_format, compiled}},
      {"formats across many buffers", std::vector<Write>(20000, compiled)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPage page;
    std::string expected;
    for (const Write& w : c.writes) {
      w(page, expected);
      // Whatever one write brought, the page holds at most one buffer afterwards.
      ASSERT_LE(page.size() - page.text.size(), kBuffer);
      ASSERT_EQ(page.size(), expected.size());
    }
    // flush hands over what is still buffered. With a page that never refuses it reports true, and
    // text then holds every byte.
    EXPECT_TRUE(page.flush());
    EXPECT_EQ(page.size(), expected.size());
    ASSERT_EQ(page.text.size(), expected.size());
    EXPECT_TRUE(page.text == expected);
  }
}

TEST(PageBuffer, PiecesLongerThanTheBufferAreNotCopiedThroughIt) {
  RecordingPage page;
  page.append("head");
  // After "head" the buffer has kBuffer minus 4 bytes free. These are filled from the piece and
  // handed over whole, and the other 10·kBuffer+4−kBuffer bytes go to deliver directly.
  page.append(pattern(10 * kBuffer));
  // The buffer is filled once and handed over; the rest of the piece goes on in one.
  EXPECT_EQ(page.deliveries, (std::vector<std::size_t>{kBuffer, 10 * kBuffer + 4 - kBuffer}));
}

TEST(PageBuffer, AfterARefusalTheRestIsCountedButNotDelivered) {
  // Refuses from the second hand-over on. size must reach kBuffer + (kBuffer+1) + 3·kBuffer + 2
  // bytes of "42" = 5·kBuffer+3, while text keeps only the first piece and deliver is reached
  // exactly twice.
  RecordingPage page(1);
  page.append(pattern(kBuffer));      // delivered
  page.append(pattern(kBuffer + 1));  // refused
  EXPECT_FALSE(page.flush());
  page.append(pattern(3 * kBuffer));
  page.format(FMT_COMPILE("{}"), 42);
  EXPECT_FALSE(page.flush());
  EXPECT_EQ(page.deliveries.size(), 2u);
  EXPECT_EQ(page.text, pattern(kBuffer));
  EXPECT_EQ(page.size(), 5 * kBuffer + 1 + 2);
}

// ---------------------------------------------------------------- writing to a descriptor

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    // O_CLOEXEC keeps these ends out of the spawned program, so only the descriptors dup2'd onto 1
    // and 2 reach it.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read = fds[0];
    write = fds[1];
    // The smallest pipe, so that a writer runs into a full pipe at once.
    (void)::fcntl(write, F_SETPIPE_SZ, 4096);
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  // O_NONBLOCK sits on the shared open file description, so a copy dup2'd into a child is
  // non-blocking too. The read end stays blocking and is read only after poll reports it ready.
  void non_blocking_writes() const { ::fcntl(write, F_SETFL, ::fcntl(write, F_GETFL) | O_NONBLOCK); }
};

// Reads every given descriptor to its end, a little at a time with pauses, as a busy reader
// would; returns what each one carried.
std::vector<std::string> read_slowly(const std::vector<int>& fds) {
  std::vector<std::string> got(fds.size());
  std::vector<pollfd> polls;
  for (int fd : fds) polls.push_back({fd, POLLIN, 0});
  // Counts descriptors not yet finished. A finished entry's fd is set to -1, which poll then
  // ignores.
  std::size_t open = fds.size();
  while (open > 0) {
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll");
    }
    for (std::size_t i = 0; i < polls.size(); ++i) {
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      char buf[1024];
      const ssize_t n = ::read(polls[i].fd, buf, sizeof buf);
      if (n > 0) {
        got[i].append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        polls[i].fd = -1;
        --open;
      }
    }
    // At most 1 KiB per descriptor per round, with a 1 ms pause, keeps the pipe full so the writer
    // keeps meeting a pipe with no room.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return got;
}

// Sets a disposition for SIGPIPE while it lives, so a write to a gone reader reports EPIPE.
struct IgnoreSigpipe {
  struct sigaction old {};
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
  }
  // Restores the disposition saved in old, so later tests see SIGPIPE handled as before.
  ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &old, nullptr); }
};

TEST(WriteFully, NonBlockingDescriptorWaitsForASlowReader) {
  // 256 KiB against a 4096-byte pipe: the non-blocking writer meets a full pipe many times and
  // must wait rather than return early.
  const std::string data = pattern(256 << 10);
  Pipe pipe;
  pipe.non_blocking_writes();
  int status = -1;
  std::thread writer([&] {
    status = html::write_fully(pipe.write, data);
    // Closing the write end lets read_slowly see end of file. status is read only after join.
    pipe.close_write();
  });
  const std::string got = read_slowly({pipe.read})[0];
  writer.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST(WriteFully, FailuresAreReportedNotWaitedFor) {
  IgnoreSigpipe ignore;
  {
    SCOPED_TRACE("reader gone before the write");
    Pipe pipe;
    pipe.close_read();
    // With SIGPIPE ignored the write fails with EPIPE, and write_fully returns that errno value.
    EXPECT_EQ(html::write_fully(pipe.write, "x"), EPIPE);
  }
  {
    SCOPED_TRACE("reader goes while the writer waits for room");
    Pipe pipe;
    pipe.non_blocking_writes();
    std::thread reader([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pipe.close_read();
    });
    // 1 MiB cannot fit the pipe, so the writer is still waiting for room when the read end closes
    // after about 50 ms.
    EXPECT_EQ(html::write_fully(pipe.write, pattern(1 << 20)), EPIPE);
    reader.join();
  }
  {
    SCOPED_TRACE("no descriptor");
    EXPECT_EQ(html::write_fully(-1, "x"), EBADF);
  }
  // Empty data must yield 0 even on an invalid descriptor, so an empty write may not reach the
  // descriptor.
  EXPECT_EQ(html::write_fully(-1, ""), 0);
}

// ---------------------------------------------------------------- the program on non-blocking pipes

struct Streams {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built binary with standard output and error non-blocking pipes that are read slowly.
Streams run_on_non_blocking_pipes(const std::vector<std::string>& args) {
  std::vector<std::string> argv_strings{ZINTU_BINARY};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  Pipe out, err;
  out.non_blocking_writes();
  err.non_blocking_writes();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copies of the write ends are closed at once so that read_slowly sees end of file
  // when the child exits. While any copy stays open, the reader would wait forever.
  out.close_write();
  err.close_write();
  if (rc != 0) throw std::runtime_error("posix_spawn");

  Streams result;
  auto got = read_slowly({out.read, err.read});
  result.out = std::move(got[0]);
  result.err = std::move(got[1]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // A death by signal maps to 128 plus the signal number, so SIGKILL (9) gives 137 and never reads
  // as a clean 0.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

TEST(NonBlockingOutput, ThePageArrivesWhole) {
  // Pins SOURCE_DATE_EPOCH so the run writing to a file and the run writing to pipes render the
  // same bytes for comparison.
  testing_support::ScopedEnv epoch("SOURCE_DATE_EPOCH", "0");
  const std::string examples = testing_support::source_dir().string() + "/examples";
  TempDir dir;
  for (const char* kind : {"explore", "optimize"}) {
    SCOPED_TRACE(kind);
    const auto written = dir.path() / (std::string(kind) + ".html");
    // The page written with -o is the reference for what standard output must carry.
    ASSERT_EQ(run_zintu({kind, examples + "/" + kind, "-o", written.string()}).status, 0);
    const std::string page = read_file(written);
    ASSERT_GT(page.size(), 16 * 4096u);  // far more than the pipe holds

    const Streams r = run_on_non_blocking_pipes({kind, examples + "/" + kind});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.size(), page.size());
    EXPECT_TRUE(r.out == page);
  }
}

TEST(NonBlockingOutput, EveryDiagnosticArrives) {
  testing_support::ScopedEnv epoch("SOURCE_DATE_EPOCH", "0");
  TempDir dir;
  // One readable record beside many broken ones, so the run still renders a page.
  const auto record = testing_support::source_dir() / "examples" / "explore" / "intent-router";
  std::filesystem::create_directory(dir.path() / "svc");
  for (const auto& entry : std::filesystem::directory_iterator(record)) {
    if (entry.path().extension() != ".yaml") continue;
    std::filesystem::copy_file(entry.path(), dir.path() / "svc" / entry.path().filename());
    // Only the first .yaml file is copied, which gives the one readable record.
    break;
  }
  // Each file holds an unclosed flow sequence and is expected to yield one diagnostic line.
  // Together the 400 lines come to more than 8·4096 bytes, several times the pipe size.
  for (int i = 0; i < 400; ++i) dir.write(fmt::format("svc/broken-{:04}.yaml", i), "a: [\n");

  const auto blocking = run_zintu({"explore", dir.path().string()});
  ASSERT_EQ(testing_support::lines(blocking.err).size(), 400u);
  ASSERT_GT(blocking.err.size(), 8 * 4096u);
  ASSERT_EQ(blocking.status, 0);

  const Streams r = run_on_non_blocking_pipes({"explore", dir.path().string()});
  EXPECT_EQ(r.status, blocking.status);
  EXPECT_EQ(testing_support::lines(r.err).size(), 400u);
  // Compares the whole text, so a lost, duplicated or reordered diagnostic fails even when the
  // line count matches.
  EXPECT_TRUE(r.err == blocking.err);
  EXPECT_TRUE(r.out == blocking.out);
}

}  // namespace
