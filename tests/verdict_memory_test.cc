// The verdict command under an address-space limit: a file that needs more memory than there
// is is skipped as unreadable and the run goes on, and the tree's cost per byte of file stays
// small whatever the file's shape.


#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;

const std::string kNs = "http://zintu.dev/verdict/1.0";

// Runs the built binary with its address space limited to `bytes`.
testing_support::RunResult run_limited(const std::vector<std::string>& args, std::uint64_t bytes) {
  return testing_support::run_zintu_with_address_space(args, bytes);
}

std::string record(const std::string& body) {
  return "<verdict-record xmlns='" + kNs + "'><identity use-case-id='uc'/><per-criterion>" + body +
         "</per-criterion></verdict-record>";
}

std::string repeated(const std::string& part, std::size_t total) {
  std::string out;
  out.reserve(total + part.size());
  while (out.size() < total) out += part;
  return out;
}

// Distinct short attributes up to `total` bytes: more than eight, so repeats are looked up.
std::string many_attributes(std::size_t total) {
  std::string out;
  out.reserve(total + 16);
  for (std::size_t k = 0; out.size() < total; ++k) out += " a" + std::to_string(k) + "=''";
  return out;
}

constexpr std::uint64_t kMiB = 1024 * 1024;

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "the sanitizer reserves more address space than any limit allows"
#else
#define SKIP_UNDER_SANITIZER() (void)0
#endif

TEST(VerdictMemory, FileThatExhaustsMemoryIsSkippedAndRepeatedNotesCostOneCopy) {
  SKIP_UNDER_SANITIZER();
  TempDir dir;
  const std::string d = dir.path().string();
  const std::string good = record("<criterion id='c' verdict='PASS' pass='1' total='1' observed-rate='1'/>");
  dir.write("svc/a-good.xml", good);
  // Its tree alone needs twice the limit.
  dir.write("svc/b-deep.xml", repeated("<a>", 16 * kMiB));
  // Small, but every malformed row repeats the long criterion name in a note: held once with a
  // count, the notes fit, and each is still written once per row.
  const std::string name(16 * 1024, 'n');
  std::string notes = "<verdict-record xmlns='" + kNs + "'><identity use-case-id='uc'/><per-criterion/>" +
                      "<postcondition-standings><criterion name='" + name + "'>" +
                      repeated("<row/>", 6 * 6000) + "</criterion></postcondition-standings></verdict-record>";
  dir.write("svc/c-notes.xml", notes);
  dir.write("svc/d-good.xml", good);
  auto r = run_limited({"verdict", d, "-o", d + "/page.html"}, 64 * kMiB);
  EXPECT_EQ(r.status, 0);
  std::string note_line = "ignoring a malformed standings row for \"" + name + "\" in " + d + "/svc/c-notes.xml\n";
  std::string want = "skipped (unreadable: Cannot allocate memory (os error 12)): " + d + "/svc/b-deep.xml\n";
  for (int i = 0; i < 6000; ++i) want += note_line;
  want += "report over 3 runs written to " + d + "/page.html\n";
  EXPECT_TRUE(r.err == want) << r.err.substr(0, 300);
  EXPECT_NE(read_file(d + "/page.html").find("<title>Zintu Verdict: uc</title>"), std::string::npos);
}

TEST(VerdictMemory, EveryShapeCostsAtMostThirtyTwoBytesPerByte) {
  SKIP_UNDER_SANITIZER();
  // Each file is 16 MiB; the limit leaves the program a share for itself and its page, and 32
  // bytes per byte of file, so a file that needed more would be skipped as unreadable instead.
  constexpr std::size_t size = 16 * kMiB;
  struct Shape {
    std::string name;
    std::string text;
    std::string line;  // the file's line on standard error
  };
  const std::string never_closed = "skipped (invalid XML: the root node was opened but never closed): ";
  const std::vector<Shape> shapes = {
      {"nested", repeated("<a>", size), never_closed},
      {"siblings", record(repeated("<a/>", size)), ""},
      {"short-attributes", record(repeated("<a b='' c='' d=''/>", size)), ""},
      {"long-value", record("<a v='" + std::string(size, 'v') + "'/>"), ""},
      {"long-normalised-value", record("<a v='" + repeated("&amp;\t", size) + "'/>"), ""},
      {"comment-of-brackets", record("<!--" + repeated("<a", size) + "-->"), ""},
      {"attributes-of-one-element", record("<a" + many_attributes(size) + "/>"), ""},
  };
  for (const Shape& shape : shapes) {
    TempDir dir;
    const std::string d = dir.path().string();
    dir.write("svc/" + shape.name + ".xml", shape.text);
    auto r = run_limited({"verdict", d, "-o", d + "/page.html"}, 32 * kMiB + 32 * shape.text.size());
    if (shape.line.empty()) {
      EXPECT_EQ(r.status, 0) << shape.name;
      EXPECT_EQ(r.err, "report over 1 runs written to " + d + "/page.html\n") << shape.name;
    } else {
      auto lines = testing_support::lines(r.err);
      ASSERT_FALSE(lines.empty()) << shape.name;
      EXPECT_EQ(lines[0], shape.line + d + "/svc/" + shape.name + ".xml") << shape.name;
    }
  }
}

}  // namespace
