#include "main/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Diagnostics leave one whole line at a time, unbuffered. A standard error that cannot be
// written loses the line; the exit status still tells the outcome.
void diagnose(std::string_view line) {
  std::string s(line);
  s += '\n';
  (void)write_all(STDERR_FILENO, s);
}

void usage() { (void)write_all(STDERR_FILENO, kUsage); }

std::string shown(std::string_view path) { return text::lossy(path); }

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

int write_report(const CommandLine& cl, const html::RenderedReport& report) {
  if (!cl.output) {
    return write_all(STDOUT_FILENO, report.html) ? 0 : 1;
  }
  const std::string& out = *cl.output;
  std::string_view parent = parent_of(out);
  if (auto err = create_dir_all(parent)) {
    diagnose(fmt::format("could not create {}: {}", shown(parent), err->text()));
    return 1;
  }
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool ok = fd >= 0 && write_all(fd, report.html);
  int err = errno;
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    diagnose(fmt::format("could not write {}: {}", shown(out), html::IoError{err}.text()));
    return 1;
  }
  diagnose(fmt::format("report over {} {} written to {}", report.count,
                       cl.kind->noun, shown(out)));
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  // A reader that goes away turns writes into errors, not into a fatal signal.
  std::signal(SIGPIPE, SIG_IGN);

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

  auto result = cl.kind->generate(*cl.dir, cl.options);
  if (!result) {
    diagnose(fmt::format("could not read {}: {}", shown(*cl.dir), result.error().text()));
    return 1;
  }
  const html::RenderedReport& report = *result;
  for (const auto& skipped : report.skipped) diagnose("skipped " + skipped.text());
  for (const auto& note : report.notes) diagnose(note);
  if (report.count == 0) {
    diagnose(fmt::format("nothing renderable beneath {} \u2014 expected {} {} documents", shown(*cl.dir),
                         cl.kind->pattern, cl.kind->schema_tag));
    return 1;
  }
  return write_report(cl, report);
}

}  // namespace zintu_main
