// Discovery end to end: every artefact file ends as one record or one skipped line.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support.h"

namespace {

using testing_support::run_zintu;
using testing_support::TempDir;

// Built from the source directory, so the fixtures are found from any working directory.
const std::string kFixtures = testing_support::source_dir().string() + "/tests/fixtures";

// Skip lines appear in discovery order, by service and then by file name. Files that are read
// print nothing. Because -o is given, stdout stays empty, and the last stderr line counts the
// records read.
TEST(Collect, EverySkipReasonInDiscoveryOrder) {
  const std::string d = kFixtures + "/explore-mixed";
  const std::string a = d + "/a-svc/", b = d + "/b-svc/";
  TempDir out;
  auto page = out.path() / "r.html";
  auto r = run_zintu({"explore", d, "-o", page.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // The two-document file fails with no position, unlike the single broken document before it.
  EXPECT_EQ(r.err,
            "skipped (states zintu-optimize-1, not zintu-explore-1): " + a + "03-other-kind.yaml\n"
            "skipped (not a zintu-explore-1 document): " + a + "04-sequence.yaml\n"
            "skipped (not a zintu-explore-1 document): " + a + "05-number-schema.yaml\n"
            "skipped (not a zintu-explore-1 document): " + a + "06-empty.yaml\n"
            "skipped (invalid zintu-explore-1 document: missing field `execution`): " + a +
                "07-missing-execution.yaml\n"
            "skipped (invalid YAML at line 3, column 1: did not find expected ',' or ']' at line 3 column 1, "
            "while parsing a flow sequence at line 2 column 20): " + a + "08-broken.yaml\n"
            "skipped (invalid YAML: deserializing from YAML containing more than one document is not "
            "supported): " + a + "09-two-documents.yaml\n"
            "skipped (unreadable: stream did not contain valid UTF-8): " + a + "10-latin1.yaml\n"
            "skipped (invalid YAML at line 3, column 3: execution: duplicate entry with key "
            "\"samplesExecuted\" at line 3 column 3): " + a + "11-duplicate.yaml\n"
            "skipped (unreadable: Is a directory (os error 21)): " + b + "03-dir.yaml\n"
            // a-svc/01, a-svc/02 (tagged schema text) and b-svc/01 are read.
            "report over 3 configurations written to " + page.string() + "\n");
}

// The schema check needs an untagged schemaVersion key whose value is text. Tags on the value or
// on the document are ignored, so cases 7 and 8 are still judged by their text. Quoting is not a
// tag, so case 9 passes the check and fails only on its fields.
TEST(Collect, SchemaCheckReadsOnlyAnUntaggedKeyWithATextValue) {
  struct Case { const char* name; const char* yaml; const char* reason; };
  const Case cases[] = {
      {"1-null", "schemaVersion: null\n", "(not a zintu-explore-1 document)"},
      {"2-bool", "schemaVersion: true\n", "(not a zintu-explore-1 document)"},
      {"3-sequence", "schemaVersion: [zintu-explore-1]\n", "(not a zintu-explore-1 document)"},
      {"4-mapping", "schemaVersion: {zintu-explore-1: 1}\n", "(not a zintu-explore-1 document)"},
      {"5-tagged-key", "!x schemaVersion: zintu-explore-1\n", "(not a zintu-explore-1 document)"},
      {"6-scalar-document", "zintu-explore-1\n", "(not a zintu-explore-1 document)"},
      {"7-tagged-other-text", "schemaVersion: !x zintu-explore-2\n", "(states zintu-explore-2, not zintu-explore-1)"},
      {"8-tagged-document", "--- !t\nschemaVersion: !x zintu-explore-1\n",
       "(invalid zintu-explore-1 document: missing field `serviceContractId`)"},
      {"9-quoted-key", "\"schemaVersion\": \"zintu-explore-1\"\n",
       "(invalid zintu-explore-1 document: missing field `serviceContractId`)"},
  };
  // All cases share service "s". The digit prefixes make byte order match this table's order, so
  // the expected text can be built in the same loop that writes the files.
  TempDir dir;
  std::string expected;
  for (const auto& c : cases) {
    auto path = dir.write(std::string("s/") + c.name + ".yaml", c.yaml);
    expected += std::string("skipped ") + c.reason + ": " + path.string() + "\n";
  }
  const std::string d = dir.path().string();
  expected += "nothing renderable beneath " + d + " \u2014 expected <service>/*.yaml zintu-explore-1 documents\n";
  auto r = run_zintu({"explore", d});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, expected);
}

// The trailing slash must not double the separator in the path shown for a file.
TEST(Collect, DirectoryGivenWithTrailingSlash) {
  TempDir dir;
  dir.write("s/x.yaml", "schemaVersion: zintu-baseline-1\n");
  auto r = run_zintu({"explore", dir.path().string() + "/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(testing_support::lines(r.err).at(0),
            "skipped (states zintu-baseline-1, not zintu-explore-1): " + dir.path().string() + "/s/x.yaml");
}

// The shown path keeps the link name under arts rather than resolving to "real". "real" itself
// lies outside the walked directory. "[]" is a sequence, so it is not a baseline document.
TEST(Collect, ServiceReachedThroughSymbolicLinkShowsTheLinkName) {
  TempDir dir;
  dir.write("real/x.yaml", "[]\n");
  std::filesystem::create_directory(dir.path() / "arts");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "arts" / "linked");
  auto r = run_zintu({"measure", (dir.path() / "arts").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(testing_support::lines(r.err).at(0),
            "skipped (not a zintu-baseline-1 document): " + (dir.path() / "arts").string() + "/linked/x.yaml");
}

// Files are created out of order, so the expected lines prove the walk sorts by bytes rather than
// following directory listing order. "B" (0x42) sorts before "a" (0x61), which puts the uppercase
// service first.
TEST(Collect, RecordsInByteOrderOfServicesAndFiles) {
  // Both services skip every file, so the skipped lines show the walk's order.
  TempDir dir;
  for (const char* f : {"b/2.yaml", "b/1.yaml", "a/2.yaml", "a/1.yaml", "B/1.yaml"}) dir.write(f, "- x\n");
  auto r = run_zintu({"optimize", dir.path().string()});
  const std::string d = dir.path().string();
  EXPECT_EQ(r.err,
            "skipped (not a zintu-optimize-1 document): " + d + "/B/1.yaml\n"
            "skipped (not a zintu-optimize-1 document): " + d + "/a/1.yaml\n"
            "skipped (not a zintu-optimize-1 document): " + d + "/a/2.yaml\n"
            "skipped (not a zintu-optimize-1 document): " + d + "/b/1.yaml\n"
            "skipped (not a zintu-optimize-1 document): " + d + "/b/2.yaml\n"
            "nothing renderable beneath " + d + " \u2014 expected <service>/*.yaml zintu-optimize-1 documents\n");
  EXPECT_EQ(r.status, 1);
}

// Every pathological file ends as a skip line and the walk goes on. The ASSERT expects 6 lines:
// five skips and the closing line.
TEST(Collect, PathologicalFilesEndAsSkippedLines) {
  TempDir dir;
  // 200 nested brackets go past the parser's recursion limit, which the message puts at column
  // 129.
  std::string deep(200, '[');
  dir.write("s/1-deep.yaml", deep);
  // Each level holds ten aliases of the level before. Full expansion of h would therefore be 10^8
  // scalars (10, 100, and so on up to h), and it stops at the repetition limit instead.
  dir.write("s/2-bomb.yaml",
            "a: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
            "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
            "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\nf: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
            "g: &g [*f, *f, *f, *f, *f, *f, *f, *f, *f, *f]\nh: &h [*g, *g, *g, *g, *g, *g, *g, *g, *g, *g]\n");
  // The explicit length keeps the embedded NUL bytes, which construction from a plain literal
  // would stop at. Only the "invalid YAML" prefix is asserted for this file.
  dir.write("s/3-nul.yaml", std::string("schemaVersion: zintu-explore-1\n\0\0x: 1\n", 37));
  std::string binary;
  // The formula gives a fixed 4096-byte pattern of values below 128, control bytes included. Only
  // the prefix of its skip line is asserted.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919 + 13) % 128);
  dir.write("s/4-binary.yaml", binary);
  // The 50,000,000-byte value is parsed in full rather than refused for its size, so the file
  // fails only on its missing field.
  dir.write("s/5-large.yaml", "schemaVersion: zintu-explore-1\nserviceContractId: " + std::string(50'000'000, 'x') + "\n");
  auto r = run_zintu({"explore", dir.path().string()});
  EXPECT_EQ(r.status, 1);
  auto lines = testing_support::lines(r.err);
  ASSERT_EQ(lines.size(), 6u) << r.err;
  const std::string s = dir.path().string() + "/s/";
  EXPECT_EQ(lines[0], "skipped (invalid YAML at line 1, column 129: recursion limit exceeded at line 1 column 129): " +
                          s + "1-deep.yaml");
  EXPECT_EQ(lines[1], "skipped (invalid YAML: repetition limit exceeded): " + s + "2-bomb.yaml");
  EXPECT_TRUE(lines[2].starts_with("skipped (invalid YAML")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("skipped (")) << lines[3];
  EXPECT_EQ(lines[4], "skipped (invalid zintu-explore-1 document: missing field `execution`): " + s + "5-large.yaml");
}

// The good file makes the run succeed with status 0. The symlinked devices and the procfs file are
// refused as not regular files. The FIFO is not refused that way; it is read and then rejected as
// not a document.
TEST(Collect, FilesThatAreNoFilesEndAsSkippedLines) {
  TempDir dir;
  const std::string s = dir.path().string() + "/s/";
  dir.write("s/0-good.yaml", "schemaVersion: zintu-explore-1\nserviceContractId: c\nexecution: {samplesExecuted: 1}\n"
                             "statistics: {observed: 1, successes: 1, failures: 0}\n");
  std::filesystem::create_symlink("/dev/zero", s + "1-zero.yaml");
  std::filesystem::create_symlink("/dev/urandom", s + "2-urandom.yaml");
  std::filesystem::create_symlink("/proc/self/status", s + "3-proc.yaml");
  ASSERT_EQ(mkfifo((s + "4-fifo.yaml").c_str(), 0600), 0);
  std::filesystem::create_directory(s + "5-dir.yaml");
  auto r = run_zintu({"explore", dir.path().string(), "-o", (dir.path() / "r.html").string()});
  EXPECT_EQ(r.status, 0);
  // The last line, the report's, is not this test's concern.
  EXPECT_TRUE(r.err.starts_with(
      "skipped (unreadable: not a regular file): " + s + "1-zero.yaml\n"
      "skipped (unreadable: not a regular file): " + s + "2-urandom.yaml\n"
      "skipped (unreadable: not a regular file): " + s + "3-proc.yaml\n"
      "skipped (not a zintu-explore-1 document): " + s + "4-fifo.yaml\n"
      "skipped (unreadable: Is a directory (os error 21)): " + s + "5-dir.yaml\nreport "))
      << r.err;
  // Five skip lines plus the report line make six.
  EXPECT_EQ(testing_support::lines(r.err).size(), 6u);
}

// Inside paths, the quote and the backslash stand unescaped, while newline, tab and ESC are
// escaped. The invalid byte 0xFF becomes U+FFFD, written out as its UTF-8 bytes. Because '"' sorts
// before 'c', the quote file comes first, and the third line is the closing one.
TEST(Collect, ControlCharactersOfAPathStayOnTheSkippedLine) {
  TempDir dir;
  dir.write("a\nb/c\td\x1b.yaml", "[]\n");
  dir.write("a\nb/\"q\\\xff.yaml", "[]\n");
  const std::string d = dir.path().string();
  auto r = run_zintu({"explore", d});
  EXPECT_EQ(r.status, 1);
  auto lines = testing_support::lines(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0], "skipped (not a zintu-explore-1 document): " + d + "/a\\nb/\"q\\\xEF\xBF\xBD.yaml");
  EXPECT_EQ(lines[1], "skipped (not a zintu-explore-1 document): " + d + "/a\\nb/c\\td\\u{1b}.yaml");
}

#if !defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves far more address space than any limit below leaves.
TEST(Collect, AnArtefactThatExhaustsMemoryIsSkippedAndTheRunGoesOn) {
  // Both good files around the oversized one must still render, which shows that running out of
  // memory skips just that artefact.
  TempDir dir;
  const std::string s = dir.path().string() + "/s/";
  dir.write("s/1-good.yaml", "schemaVersion: zintu-explore-1\nserviceContractId: c\nexecution: {samplesExecuted: 1}\n"
                             "statistics: {observed: 1, successes: 1, failures: 0}\n");
  // 24 million one-character elements: far more tree than the address space below holds.
  std::string many = "[";
  many.reserve(48u << 20);
  // (24 << 20) - 1 copies of "1," plus the final "1]" give exactly 24 << 20 elements. At two bytes
  // each, that is the 48 MiB reserved above.
  for (int i = 0; i < (24 << 20) - 1; ++i) many += "1,";
  many += "1]\n";
  dir.write("s/2-many.yaml", many);
  dir.write("s/3-good.yaml", "schemaVersion: zintu-explore-1\nserviceContractId: d\nexecution: {samplesExecuted: 1}\n"
                             "statistics: {observed: 1, successes: 1, failures: 0}\n");
  auto page = dir.path() / "r.html";
  // The child process is limited to 256 MiB of address space.
  auto r = testing_support::run_zintu_with_address_space({"explore", dir.path().string(), "-o", page.string()},
                                                         std::uint64_t{256} << 20);
  EXPECT_EQ(r.status, 0);
  auto lines = testing_support::lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[0], "skipped (unreadable: Cannot allocate memory (os error 12)): " + s + "2-many.yaml");
  // The closing tag shows that the page was completed and not cut short.
  EXPECT_NE(testing_support::read_file(page).find("</html>"), std::string::npos);
}
#endif

// A byte order mark, as some editors write one, neither keeps a record from being read nor
// shifts the positions of a skipped file's message.
TEST(Collect, ByteOrderMarkBeforeAYamlArtefact) {
  // The UTF-8 byte order mark. It is put before both files in "marked", and "plain" holds the same
  // files without it.
  const std::string bom = "\xEF\xBB\xBF";
  const std::string record = "schemaVersion: zintu-explore-1\nserviceContractId: c\nexecution: {samplesExecuted: 1}\n"
                             "statistics: {observed: 1, successes: 1, failures: 0}\n";
  TempDir plain, marked;
  plain.write("s/1-good.yaml", record);
  plain.write("s/2-broken.yaml", "a: [1\n");
  marked.write("s/1-good.yaml", bom + record);
  marked.write("s/2-broken.yaml", bom + "a: [1\n");
  std::string pages[2];
  for (int i = 0; i < 2; ++i) {
    const TempDir& dir = i == 0 ? plain : marked;
    const std::string s = dir.path().string() + "/s/";
    auto page = dir.path() / "r.html";
    // SOURCE_DATE_EPOCH=0 pins any time the report embeds, so the two pages can be compared byte
    // for byte.
    auto r = run_zintu({"explore", dir.path().string(), "-o", page.string()}, {{"SOURCE_DATE_EPOCH", "0"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "skipped (invalid YAML at line 2, column 1: did not find expected ',' or ']' at line 2 column 1, "
              "while parsing a flow sequence at line 1 column 4): " + s + "2-broken.yaml\n"
              "report over 1 configurations written to " + page.string() + "\n");
    pages[i] = testing_support::read_file(page);
  }
  EXPECT_EQ(pages[1], pages[0]);
}

}  // namespace
