#include "main/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <expected>
#include <new>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "explore/report.h"
#include "measure/report.h"
#include "optimize/report.h"
#include "text/utf8.h"
#include "verdict/report.h"

namespace zintu_main {

namespace {

struct KindEntry {
  std::string_view command;
  ReportKind kind;
};

// In the order the kinds are offered; the command word selects an entry.
constexpr KindEntry kKinds[] = {
    {"verdict", {&verdict::VerdictReport::generate, "verdict-record", "runs", "<service>/*.xml", false}},
    {"optimize", {&optimize::OptimizeReport::generate, "zintu-optimize-1", "runs", "<service>/*.yaml", true}},
    {"measure", {&measure::MeasureReport::generate, "zintu-baseline-1", "records", "<service>/*.yaml", false}},
    {"explore", {&explore::ExploreReport::generate, "zintu-explore-1", "configurations", "<service>/*.yaml", false}},
};

constexpr std::string_view kUsage =
    "zintu \u2014 renders zintu interchange artefacts as self-contained HTML reports\n"
    "\n"
    "USAGE: zintu <command> <dir> [-o FILE]\n"
    "\n"
    "  explore <dir>    exploration comparison over <dir>/<service>/*.yaml\n"
    "  optimize <dir>   optimization comparison over <dir>/<service>/*.yaml\n"
    "  measure <dir>    measurement (baseline) records over <dir>/<service>/*.yaml\n"
    "  verdict <dir>    test-run verdicts and standings over <dir>/<service>/*.xml\n"
    "    --hide-scores  omit score displays (ranking is unchanged) \u2014 for runs\n"
    "                   whose scorer is the observed pass rate\n"
    "\n"
    "  --version        print the zintu version and exit\n"
    "\n"
    "The report is written to stdout unless -o FILE is given.\n"
    "Diagnostics go to stderr; exit is non-zero when nothing was renderable.\n";

// Writes all of `data` to `fd`; false when the stream refuses it.
bool write_all(int fd, std::string_view data) {
  return html::write_fully(fd, data) == 0;
}

// Diagnostics leave one whole line at a time, unbuffered. A standard error that cannot be
// written loses the line; the exit status still tells the outcome.
void diagnose(std::string_view line) {
  std::string s(line);
  s += '\n';
  (void)write_all(STDERR_FILENO, s);
}

void usage() { (void)write_all(STDERR_FILENO, kUsage); }

// A path in a diagnostic: bytes that are not UTF-8 as U+FFFD, control characters escaped, so
// that every diagnostic stays one line.
std::string shown(std::string_view path) { return text::one_line(path); }

struct CommandLine {
  const ReportKind* kind = nullptr;
  std::optional<std::string> dir;
  std::optional<std::string> output;
  html::RenderOptions options;
};

// The parent directory part of a path, as a slice of it; empty when there is none.
std::string_view parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view parent = path.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return "/";
  return parent;
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `path` and every missing ancestor; an existing directory is no error.
std::optional<html::IoError> create_dir_all(std::string_view path) {
  if (path.empty() || path == "/") return std::nullopt;
  std::string p(path);
  if (::mkdir(p.c_str(), 0777) == 0) return std::nullopt;
  int err = errno;
  if (err != ENOENT) {
    if (is_dir(p)) return std::nullopt;
    return html::IoError{err};
  }
  if (auto parent = parent_of(path); !parent.empty()) {
    if (auto e = create_dir_all(parent)) return e;
  }
  if (::mkdir(p.c_str(), 0777) == 0 || is_dir(p)) return std::nullopt;
  return html::IoError{errno};
}

// Writes the page to `fd`; the errno of the first failure, or 0. Memory that runs out while
// the page is written ends the page, not the process.
int write_page(int fd, html::RenderedReport& report) {
  try {
    html::FilePage page(fd);
    report.write_page(page);
    page.flush();
    return page.error();
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

// Removes the temporary file unless it was handed over.
struct TemporaryFile {
  std::string path;
  bool keep = false;
  ~TemporaryFile() {
    if (!path.empty() && !keep) ::unlink(path.c_str());
  }
};

// Where the page goes with -o: a fresh file beside FILE that replaces it once the whole page
// is written, so a failure midway leaves FILE as it was. A FILE that is a symbolic link, not
// a regular file, or one of several hard links is written in place, as the user named it.
struct Target {
  int fd = -1;
  TemporaryFile temporary;
};

std::expected<int, html::IoError> open_in_place(const std::string& out) {
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(html::IoError{errno});
  return fd;
}

std::expected<void, html::IoError> open_target(const std::string& out, Target& target) {
  struct stat st;
  const bool exists = ::lstat(out.c_str(), &st) == 0;
  if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) {
    auto fd = open_in_place(out);
    if (!fd) return std::unexpected(fd.error());
    target.fd = *fd;
    return {};
  }
  // A FILE this process may not write is refused as writing it in place would be, rather
  // than replaced behind its back.
  if (exists && ::access(out.c_str(), W_OK) != 0) return std::unexpected(html::IoError{errno});
  std::string_view parent = parent_of(out);
  std::string_view name = std::string_view(out).substr(parent.empty() ? 0 : out.rfind('/') + 1);
  std::string pattern = parent.empty() ? std::string() : std::string(out.substr(0, out.rfind('/') + 1));
  pattern += '.';
  pattern += name;
  pattern += ".XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    // A directory that takes no new file may still hold a FILE that can be written.
    auto in_place = open_in_place(out);
    if (!in_place) return std::unexpected(in_place.error());
    target.fd = *in_place;
    return {};
  }
  target.fd = fd;
  target.temporary.path = std::move(pattern);
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
    // Best effort: the replaced file keeps its owner where this process may say so.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)::fchown(fd, st.st_uid, st.st_gid);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) return std::unexpected(html::IoError{errno});
  return {};
}

int write_report(const CommandLine& cl, html::RenderedReport& report) {
  if (!cl.output) {
    // A reader that went away or a full disk behind standard output shows in the exit
    // status alone; running out of memory is the program's own failure and is said.
    const int err = write_page(STDOUT_FILENO, report);
    if (err == ENOMEM)
      diagnose(fmt::format("could not write standard output: {}", html::IoError{err}.text()));
    return err == 0 ? 0 : 1;
  }

  const std::string& out = *cl.output;
  std::string_view parent = parent_of(out);
  if (auto err = create_dir_all(parent)) {
    diagnose(fmt::format("could not create {}: {}", shown(parent), err->text()));
    return 1;
  }
  auto fail = [&](int err) {
    diagnose(fmt::format("could not write {}: {}", shown(out), html::IoError{err}.text()));
    return 1;
  };
  Target target;
  if (auto opened = open_target(out, target); !opened) {
    if (target.fd >= 0) ::close(target.fd);
    return fail(opened.error().number);
  }
  int err = write_page(target.fd, report);
  if (::close(target.fd) != 0 && err == 0) err = errno;
  if (err != 0) return fail(err);
  if (!target.temporary.path.empty()) {
    if (::rename(target.temporary.path.c_str(), out.c_str()) != 0) return fail(errno);
    target.temporary.keep = true;
  }
  diagnose(fmt::format("report over {} {} written to {}", report.count,
                       cl.kind->noun, shown(out)));
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  // A reader that goes away turns writes into errors, not into a fatal signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a file size limit: the write fails and is reported like a full disk.
  std::signal(SIGXFSZ, SIG_IGN);

  if (argc < 2) {
    usage();
    return 2;
  }
  std::string_view first = argv[1];
  if (first == "-h" || first == "help" || first == "--help") {
    usage();
    return 0;
  }
  if (first == "-V" || first == "version" || first == "--version") {
    return write_all(STDOUT_FILENO, "zintu " ZINTU_VERSION "\n") ? 0 : 1;
  }

  CommandLine cl;
  for (const auto& entry : kKinds)
    if (entry.command == first) cl.kind = &entry.kind;
  if (!cl.kind) {
    diagnose(fmt::format("unknown command: {}", text::quoted(first)));
    diagnose("");
    usage();
    return 2;
  }

  std::optional<std::string> error;
  for (int i = 2; i < argc && !error; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-o" || arg == "--output") {
      if (i + 1 >= argc) {
        error = fmt::format("{} needs a path", arg);
      } else {
        cl.output = argv[++i];
      }
    } else if (arg == "--hide-scores" && cl.kind->accepts_hide_scores) {
      cl.options.hide_scores = true;
    } else if (cl.dir) {
      error = fmt::format("unexpected argument: {}", text::quoted(arg));
    } else if (arg.empty() || arg.front() != '-') {
      cl.dir = std::string(arg);
    } else {
      error = fmt::format("unexpected argument: {}", text::quoted(arg));
    }
  }
  if (!error && !cl.dir) error = "missing the artefact directory";
  if (error) {
    diagnose(*error);
    usage();
    return 2;
  }

  html::GenerateResult result;
  try {
    result = cl.kind->generate(*cl.dir, cl.options);
  } catch (const std::bad_alloc&) {
    result = std::unexpected(html::IoError{ENOMEM});
  }
  if (!result) {
    diagnose(fmt::format("could not read {}: {}", shown(*cl.dir), result.error().text()));
    return 1;
  }
  html::RenderedReport& report = *result;
  for (const auto& skipped : report.skipped) diagnose("skipped " + skipped.text());
  for (const html::Note& note : report.notes)
    for (std::uint64_t i = 0; i < note.times; ++i) diagnose(note.text);
  if (report.count == 0) {
    diagnose(fmt::format("nothing renderable beneath {} \u2014 expected {} {} documents", shown(*cl.dir),
                         cl.kind->pattern, cl.kind->schema_tag));
    return 1;
  }
  return write_report(cl, report);
}

}  // namespace zintu_main
