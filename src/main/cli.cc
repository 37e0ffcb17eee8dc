#include "main/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <expected>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "explore/report.h"
#include "html/discovery.h"
#include "main/output.h"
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
// written loses the line; the exit status still tells the outcome. Artefacts supply parts of
// skip reasons and notes (a stated version, a word, an XML value): every line is written in
// its one-line form, so no such text can break the line or send the terminal a control
// sequence. A line without control characters is written as it is.
std::string diagnostic_line(std::string_view line) {
  std::string s = text::one_line(line);
  s += '\n';
  return s;
}

void diagnose(std::string_view line) { (void)write_all(STDERR_FILENO, diagnostic_line(line)); }

void usage() { (void)write_all(STDERR_FILENO, kUsage); }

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

// Whether `path` names, after links are followed, one of the files the run read.
bool is_artefact_read(const std::string& path, const std::vector<html::FileId>& read) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return std::ranges::find(read, html::FileId{st.st_dev, st.st_ino}) != read.end();
}

int write_report(const CommandLine& cl, html::RenderedReport& report, const std::vector<html::FileId>& read) {
  if (!cl.output) {
    // A reader that went away or a full disk behind standard output shows in the exit
    // status alone; running out of memory is the program's own failure and is said.
    const int err = write_page(STDOUT_FILENO, report);
    if (err == ENOMEM)
      diagnose(fmt::format("could not write standard output: {}", html::IoError{err}.text()));
    return err == 0 ? 0 : 1;
  }

  const std::string& out = *cl.output;
  // The page would take the place of a record it was made from.
  if (is_artefact_read(out, read)) {
    diagnose(fmt::format("could not write {}: it is one of the artefacts read", out));
    return 1;
  }
  std::string_view parent = parent_of(out);
  if (auto err = create_dir_all(parent)) {
    diagnose(fmt::format("could not create {}: {}", parent, err->text()));
    return 1;
  }
  auto fail = [&](int err) {
    diagnose(fmt::format("could not write {}: {}", out, html::IoError{err}.text()));
    return 1;
  };
  Output output;
  if (auto opened = open_output(out, output); !opened) return fail(opened.error().number);
  if (const int err = write_page(output.fd, report); err != 0) return fail(err);
  if (auto finished = finish_output(output); !finished) return fail(finished.error().number);
  diagnose(fmt::format("report over {} {} written to {}", report.count,
                       cl.kind->noun, out));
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
  std::vector<html::FileId> read;
  try {
    html::ReadLog log(read);
    result = cl.kind->generate(*cl.dir, cl.options);
  } catch (const std::bad_alloc&) {
    result = std::unexpected(html::IoError{ENOMEM});
  }
  if (!result) {
    diagnose(fmt::format("could not read {}: {}", *cl.dir, result.error().text()));
    return 1;
  }
  html::RenderedReport& report = *result;
  for (const auto& skipped : report.skipped) diagnose("skipped " + skipped.text());
  for (const html::Note& note : report.notes) {
    const std::string line = diagnostic_line(note.text);
    for (std::uint64_t i = 0; i < note.times; ++i) (void)write_all(STDERR_FILENO, line);
  }
  if (report.count == 0) {
    diagnose(fmt::format("nothing renderable beneath {} \u2014 expected {} {} documents", *cl.dir,
                         cl.kind->pattern, cl.kind->schema_tag));
    return 1;
  }
  return write_report(cl, report, read);
}

}  // namespace zintu_main
