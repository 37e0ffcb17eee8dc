// The command line end to end: exact standard error, standard output and exit status.

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"
#include "text/utf8.h"

namespace {

using testing_support::run_zintu;
using testing_support::TempDir;

// The exact usage text that help requests and every usage error expect byte for byte. Errors put
// their own message before it, and only an unknown command adds a blank line between the two, so a
// change to the program's help wording must be repeated here.
const std::string kUsage =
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

// One invocation and its exact outcome. Both err and out are compared whole, so an empty expected
// string asserts that nothing at all reached that stream.
struct Case {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string err;
  std::string out;
};

// The statuses fall into three groups. Status 0 is for help and version, which ignore any words
// after them but only count in first place. Status 2 is for a malformed command line, which prints
// a message followed by the usage text. Status 1 is for a well-formed command that cannot read its
// directory or finds nothing to render.
TEST(CommandLine, MessagesAndStatuses) {
  // An existing but empty directory lets well-formed commands get past reading and reach the
  // "nothing renderable" message.
  TempDir empty;
  const std::string d = empty.path().string();
  // In "output takes the directory", -o consumes "arts" as its path, leaving no directory at all.
  // --hide-scores is accepted for optimize, even twice and on both sides of the directory, yet it
  // is rejected after measure. An empty directory argument is still read as a path, which gives
  // "could not read : ...".
  const Case cases[] = {
      {"no arguments", {}, 2, kUsage, ""},
      {"help", {"--help", "explore"}, 0, kUsage, ""},
      {"short help", {"-h"}, 0, kUsage, ""},
      {"help word", {"help", "whatever", "-o"}, 0, kUsage, ""},
      {"version", {"version", "extra", "words"}, 0, "", "zintu 0.19.1\n"},
      {"short version", {"-V"}, 0, "", "zintu 0.19.1\n"},
      {"long version", {"--version"}, 0, "", "zintu 0.19.1\n"},
      {"unknown command", {"report"}, 2, "unknown command: \"report\"\n\n" + kUsage, ""},
      {"commands are case-sensitive", {"Explore", d}, 2, "unknown command: \"Explore\"\n\n" + kUsage, ""},
      {"help only in first place", {"explore", "--help"}, 2, "unexpected argument: \"--help\"\n" + kUsage, ""},
      {"version only in first place", {"explore", d, "--version"}, 2,
       "unexpected argument: \"--version\"\n" + kUsage, ""},
      {"output without path", {"explore", d, "-o"}, 2, "-o needs a path\n" + kUsage, ""},
      {"long output without path", {"explore", d, "--output"}, 2, "--output needs a path\n" + kUsage, ""},
      {"output takes the directory", {"explore", "-o", "arts"}, 2, "missing the artefact directory\n" + kUsage, ""},
      {"missing directory", {"verdict"}, 2, "missing the artefact directory\n" + kUsage, ""},
      {"second directory", {"explore", d, "more"}, 2, "unexpected argument: \"more\"\n" + kUsage, ""},
      {"second directory after an option", {"explore", d, "-o", "x.html", "more"}, 2,
       "unexpected argument: \"more\"\n" + kUsage, ""},
      {"hide scores after measure", {"measure", d, "--hide-scores"}, 2,
       "unexpected argument: \"--hide-scores\"\n" + kUsage, ""},
      {"unknown option", {"explore", "--frob", d}, 2, "unexpected argument: \"--frob\"\n" + kUsage, ""},
      {"quoted form escapes", {"expl\"ore\t\\\n"}, 2, "unknown command: \"expl\\\"ore\\t\\\\\\n\"\n\n" + kUsage, ""},
      {"combining mark escaped", {"e\u0301"}, 2, "unknown command: \"e\\u{301}\"\n\n" + kUsage, ""},
      {"non-UTF-8 argument", {"\xff"}, 2, "unknown command: \"\uFFFD\"\n\n" + kUsage, ""},
      {"empty directory argument", {"explore", ""}, 1,
       "could not read : No such file or directory (os error 2)\n", ""},
      {"missing artefact directory", {"verdict", "/nonexistent/arts"}, 1,
       "could not read /nonexistent/arts: No such file or directory (os error 2)\n", ""},
      {"hide scores after optimize, before the directory", {"optimize", "--hide-scores", d, "--hide-scores"}, 1,
       "nothing renderable beneath " + d + " \u2014 expected <service>/*.yaml zintu-optimize-1 documents\n", ""},
      {"nothing renderable, verdict", {"verdict", d}, 1,
       "nothing renderable beneath " + d + " \u2014 expected <service>/*.xml verdict-record documents\n", ""},
      {"nothing renderable, measure", {"measure", d}, 1,
       "nothing renderable beneath " + d + " \u2014 expected <service>/*.yaml zintu-baseline-1 documents\n", ""},
  };
  // Every case starts the binary afresh. SCOPED_TRACE labels any failure with the case name, since
  // all cases share one loop body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_zintu(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(QuotedForm, PrintableCharactersStandAndOthersAreEscaped) {
  struct Q { const char* name; std::string in; std::string out; };
  const Q cases[] = {
      {"plain and letters of any script", "a z\u00e9\u4e2d\U0001f600", "\"a z\u00e9\u4e2d\U0001f600\""},
      {"named escapes", std::string("\"\\\t\r\n\0", 6), "\"\\\"\\\\\\t\\r\\n\\0\""},
      {"other controls", "\x01\x1b\x7f\u0085", "\"\\u{1}\\u{1b}\\u{7f}\\u{85}\""},
      {"spaces other than U+0020", "\u00a0\u3000", "\"\\u{a0}\\u{3000}\""},
      {"separators", "\u2028\u2029", "\"\\u{2028}\\u{2029}\""},
      {"format characters", "\u00ad\u200b\u0600\u06dd\ufeff", "\"\\u{ad}\\u{200b}\\u{600}\\u{6dd}\\u{feff}\""},
      {"private use", "\ue000\U000f0000", "\"\\u{e000}\\u{f0000}\""},
      {"unassigned", "\u0378\U000e0080", "\"\\u{378}\\u{e0080}\""},
      {"nonspacing, spacing and enclosing marks", "a\u0301\u0903\u20dd", "\"a\\u{301}\\u{903}\\u{20dd}\""},
      {"Hangul vowel letters are letters", "\u1100\u1161\u11a8", "\"\u1100\u1161\u11a8\""},
      {"invalid UTF-8", "a\xc3(\xed\xa0\x80", "\"a\ufffd(\ufffd\ufffd\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::quoted(c.in), c.out) << c.name;
}

// A run that renders nothing must leave the file system untouched, which includes not creating the
// missing parent directories of the -o path.
TEST(CommandLine, NothingRenderableCreatesNoOutput) {
  TempDir dir;
  dir.write("svc/notes.txt", "not an artefact");
  auto out = dir.path() / "out" / "deep" / "report.html";
  auto r = run_zintu({"explore", dir.path().string(), "-o", out.string()});
  EXPECT_EQ(r.status, 1);
  // Checking the topmost new directory catches the creation of any parent, not just the report
  // file itself.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
}

// Paths in diagnostics are escaped like text::quoted but without the surrounding quotes. Without
// the escaping, the newline would start a line that passes for a skip message, and the ESC byte
// would recolour the terminal.
TEST(CommandLine, ControlCharactersInPathsKeepEveryDiagnosticOnOneLine) {
  TempDir dir;
  const std::string odd = dir.path().string() + "/a\nskipped \x1b[31m";
  auto r = run_zintu({"explore", odd});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "could not read " + dir.path().string() +
                       "/a\\nskipped \\u{1b}[31m: No such file or directory (os error 2)\n");

  const std::string out = dir.path().string() + "/out\t.html";
  // Making the -o path an existing directory lets the bundled examples render and then fail only
  // at the write, with the tab in the path escaped.
  std::filesystem::create_directory(out);
  r = run_zintu({"explore", testing_support::source_dir().string() + "/examples/explore", "-o", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "could not write " + dir.path().string() + "/out\\t.html: Is a directory (os error 21)\n");
}

// Each case reaches the skip reason through different parser text. The explore case uses the
// stated schema version, the optimize case an enum value in an otherwise valid document, and the
// verdict case the standalone value of an XML declaration.
TEST(CommandLine, ArtefactTextInDiagnosticsStaysOnOneLine) {
  // Each artefact forges a skip line and colours the terminal through a text that its skip
  // reason quotes.
  const std::string forged = "\x1b[31m\nskipped (forged): x";
  const std::string shown = "\\u{1b}[31m\\nskipped (forged): x";
  const std::string conv = "convergence: {totalIterations: 1, bestIteration: 1, bestScore: 0.2}\n";
  struct Forgery {
    const char* command;
    const char* file;
    std::string content;
    std::string err;
  };
  // In a double-quoted YAML scalar, \e stands for ESC and \n for a newline, so the file itself
  // carries the raw control characters.
  const Forgery cases[] = {
      {"explore", "s/a.yaml", "schemaVersion: \"\\e[31m\\nskipped (forged): x\"\n",
       "skipped (states " + shown + ", not zintu-explore-1): "},
      {"optimize", "s/a.yaml",
       "schemaVersion: zintu-optimize-1\nserviceContractId: s\nobjective: \"\\e[31m\\nskipped (forged): x\"\n"
       "iterations: []\n" + conv,
       "skipped (invalid zintu-optimize-1 document: unknown variant `" + shown +
           "`, expected `MAXIMIZE` or `MINIMIZE`): "},
      {"verdict", "s/a.xml", "<?xml version='1.0' standalone='" + forged + "'?><a/>",
       "skipped (invalid XML: expected 'yes' or 'no' not '" + shown + "' at 1:"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto file = dir.write(c.file, c.content);
    auto r = run_zintu({c.command, dir.path().string()});
    EXPECT_EQ(r.status, 1) << c.command;
    // rfind(prefix, 0) == 0 is a starts-with test, since the positions and the file path follow
    // the prefix. A mismatch ends the whole test, because the line counts below would then mean
    // nothing.
    ASSERT_EQ(r.err.rfind(c.err, 0), 0u) << c.command << ": " << r.err;
    // One skip line and the closing line, no more.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    // No raw ESC byte may appear anywhere in stderr, not even outside the skip line.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  }
}

// A stated text that would pass for another, or turn the rest of the line around, shows
// the characters that do it.
TEST(CommandLine, InvisibleCharactersInDiagnosticsAreShown) {
  struct Case { const char* stated; const char* shown; };
  const Case cases[] = {
      {"\\uFEFFzintu-baseline-1", "\\u{feff}zintu-baseline-1"},
      {"x\\u202E1-enilesab-utniz", "x\\u{202e}1-enilesab-utniz"},
      {"zintu\\u2028-baseline-1\\u200B", "zintu\\u{2028}-baseline-1\\u{200b}"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto file = dir.write("s/a.yaml", std::string("schemaVersion: \"") + c.stated + "\"\n");
    auto r = run_zintu({"measure", dir.path().string()});
    EXPECT_EQ(r.status, 1);
    // Only the first line is compared, because the second is the closing "nothing renderable"
    // line.
    EXPECT_EQ(testing_support::lines(r.err).at(0),
              std::string("skipped (states ") + c.shown + ", not zintu-baseline-1): " + file.string());
  }
}

// When one service directory cannot be listed, the run aborts with a single read error that names
// the top directory, not "b", and it skips nothing else. Root is exempt because permission bits do
// not restrict it.
TEST(CommandLine, ServiceDirectoryThatCannotBeListed) {
  if (geteuid() == 0) GTEST_SKIP() << "root can list any directory";
  TempDir dir;
  dir.write("a/x.yaml", "");
  dir.write("b/x.yaml", "");
  std::filesystem::permissions(dir.path() / "b", std::filesystem::perms::none);
  auto r = run_zintu({"explore", dir.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "could not read " + dir.path().string() + ": Permission denied (os error 13)\n");
}

}  // namespace
