// Listing artefact directories and reading artefact files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <utility>
#include <vector>

#include "html/discovery.h"
#include "html/report.h"
#include "support.h"

namespace {

using testing_support::TempDir;

// 2^20 = 1,048,576 bytes.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A file of `size` bytes that holds only `pieces` (offset, bytes): the rest is holes where the
// file system keeps them. Returns whether it has holes.
bool write_sparse(const std::filesystem::path& path, std::uint64_t size,
                  const std::vector<std::pair<std::uint64_t, std::string>>& pieces) {
  // O_TRUNC empties a file left at the same path by an earlier case.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Growing the file without writing leaves its bytes as zeros the file system may keep as holes.
  bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  for (const auto& [offset, bytes] : pieces)
    ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes.size());
  struct stat st;
  // st_blocks counts 512-byte units, so fewer allocated bytes than the size means holes exist;
  // without them false is returned and callers skip.
  ok = ok && ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_blocks) * 512 < size;
  ::close(fd);
  return ok;
}

// The peak resident memory of this process so far, in KiB.
long peak_rss_kib(int who = RUSAGE_SELF) {
  rusage usage{};
  ::getrusage(who, &usage);
  // On Linux ru_maxrss is in KiB; for RUSAGE_CHILDREN it is the largest peak among waited-for
  // children.
  return usage.ru_maxrss;
}

TEST(SortedEntries, ByteOrderOfNames) {
  TempDir dir;
  // The names differ in case, in the byte after "a" and in a two-byte UTF-8 character.
  for (const char* name : {"a.yaml", "B", "a", "a.b", "a-b", "\xc3\xa9"}) dir.write(name, "");
  std::filesystem::create_directory(dir.path() / "sub");
  auto entries = html::sorted_entries(dir.path().string());
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  // The directory and one separator are cut off to leave the bare name.
  for (const auto& p : *entries) names.push_back(p.substr(dir.path().string().size() + 1));
  // Byte order puts 'B' (0x42) before 'a' (0x61), '-' (0x2d) before '.' (0x2e), and the 0xc3 lead
  // byte last; the directory is listed among the files.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "a-b", "a.b", "a.yaml", "sub", "\xc3\xa9"}));
}

TEST(SortedEntries, JoinsWithOneSlash) {
  TempDir dir;
  dir.write("x", "");
  // A trailing slash on the directory yields no doubled slash.
  auto with_slash = html::sorted_entries(dir.path().string() + "/");
  ASSERT_TRUE(with_slash);
  EXPECT_EQ(with_slash->at(0), dir.path().string() + "/x");
}

TEST(SortedEntries, MissingDirectoryIsAnError) {
  auto entries = html::sorted_entries("/nonexistent/zintu");
  ASSERT_FALSE(entries);
  // Errors read as the system message followed by "(os error N)".
  EXPECT_EQ(entries.error().text(), "No such file or directory (os error 2)");
}

TEST(HasExtension, OnlyTheLastDotOfTheName) {
  struct Case { const char* path; bool yaml; };
  // Only an exact, lowercase extension after the last dot of the final name counts: ".yaml" alone
  // is a hidden name with no extension, while "..yaml" has one.
  const Case cases[] = {
      {"d/a.yaml", true},  {"d/a.b.yaml", true}, {"d/.yaml", false}, {"d/yaml", false},
      {"d/a.YAML", false}, {"d/a.yml", false},   {"d.yaml/a", false}, {"d/..yaml", true},
  };
  for (const auto& c : cases) EXPECT_EQ(html::has_extension(c.path, "yaml"), c.yaml) << c.path;
}

TEST(ReadText, Errors) {
  TempDir dir;
  // 0xff never occurs in UTF-8.
  auto bad = dir.write("bad.yaml", "a: \xff\n");
  auto good = dir.write("good.yaml", "a: b\n");
  std::filesystem::create_directory(dir.path() / "d.yaml");
  EXPECT_EQ(html::read_text(good.string())->view(), "a: b\n");
  EXPECT_EQ(html::read_text(bad.string()).error().text(), "stream did not contain valid UTF-8");
  EXPECT_EQ(html::read_text((dir.path() / "d.yaml").string()).error().text(), "Is a directory (os error 21)");
  EXPECT_EQ(html::read_text((dir.path() / "none").string()).error().text(),
            "No such file or directory (os error 2)");
}

TEST(ReadText, NamedPipeDoesNotHang) {
  TempDir dir;
  auto fifo = dir.path() / "p.yaml";
  // No writer holds the pipe open, so a read that waited for one would never return.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto text = html::read_text(fifo.string());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->view(), "");
}

// Texts with a character, or a broken one, at each place where a read may end: around the
// slices that a file is read in, and the probes that a pipe is read with.
std::vector<std::pair<std::string, bool>> texts_across_reads(std::size_t length) {
  std::vector<std::pair<std::string, bool>> texts;
  const std::pair<const char*, bool> pieces[] = {
      {"\xc3\xa9", true}, {"\xe2\x82\xac", true}, {"\xf0\x9f\x98\x80", true}, {"\xe2\x82", false}, {"\x80", false}};
  // A piece starts 0 to 3 bytes before 64, 128 and 256 KiB, so every multi-byte sequence is split
  // at each possible byte: 3 × 5 × 4 = 60 texts.
  for (std::size_t boundary : {std::size_t{1} << 16, std::size_t{1} << 17, std::size_t{1} << 18}) {
    for (const auto& [piece, valid] : pieces) {
      for (std::size_t back = 0; back <= 3; ++back) {
        std::string text(length, 'a');
        text.replace(boundary - back, std::strlen(piece), piece);
        texts.emplace_back(std::move(text), valid);
      }
    }
  }
  return texts;
}

TEST(ReadText, UTF8IsCheckedAcrossReads) {
  TempDir dir;
  // 600 KiB reaches past all three boundaries.
  for (const auto& [text, valid] : texts_across_reads(600 * 1024)) {
    auto path = dir.write("a.yaml", text);
    auto read = html::read_text(path.string());
    // On failure the offset of the inserted piece names the case.
    ASSERT_EQ(read.has_value(), valid) << text.find_first_not_of('a');
    if (valid) {
      EXPECT_TRUE(read->view() == text);
    }
  }
}

TEST(ReadText, NamedPipeReadsWhatIsWaiting) {
  TempDir dir;
  auto fifo = dir.path() / "p.yaml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& [text, valid] : texts_across_reads(300 * 1024)) {
    // Held open for writing, with room for the whole text, so that it all waits in the pipe.
    int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // The pipe is grown to 1 MiB so the 300 KiB write fits at once; the call fails above the
    // system's limit for unprivileged pipes.
    if (::fcntl(writer, F_SETPIPE_SZ, 1 << 20) < 0) {
      ::close(writer);
      GTEST_SKIP() << "pipes cannot hold 1 MiB here";
    }
    ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    auto read = html::read_text(fifo.string());
    ::close(writer);
    ASSERT_EQ(read.has_value(), valid) << text.find_first_not_of('a');
    if (valid) {
      EXPECT_TRUE(read->view() == text);
    }
  }
}

TEST(ReadText, FilesThatAreNoFilesAreRefusedUnread) {
  // Devices never end or act when read (/dev/zero, /dev/urandom, a terminal), and files of
  // the kernel's pseudo file systems only claim to be regular: none is opened for reading.
  TempDir dir;
  int i = 0;
  for (const char* target : {"/dev/zero", "/dev/urandom", "/dev/null", "/proc/self/status", "/proc/kmsg"}) {
    // Not every system has each of these, so missing ones are left out.
    if (!std::filesystem::exists(target)) continue;
    // Links named as artefacts lead to each target.
    auto link = dir.path() / (std::to_string(i++) + ".yaml");
    std::filesystem::create_symlink(target, link);
    auto text = html::read_text(link.string());
    ASSERT_FALSE(text) << target;
    EXPECT_EQ(text.error().text(), "not a regular file") << target;
  }
  // A socket cannot be opened at all; it is refused from its status alike.
  auto socket_path = dir.path() / "s.yaml";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a fixed array, so the path's length is checked before strcpy.
  ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  // Binding puts a socket file at the path.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto text = html::read_text(socket_path.string());
  ::close(fd);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "not a regular file");
}

TEST(ReadText, FilesBelowSysFsCgroupAreRefusedUnread) {
  // Control groups are mounted below /sys, each hierarchy a file system of its own (cgroup, or
  // cgroup2 for the unified one); their files claim to be regular and read as text.
  std::vector<std::filesystem::path> targets;
  std::error_code ec;
  // The root is checked for the unified hierarchy, and each directory below it for a hierarchy of
  // its own; errors are held in ec and the path is skipped.
  for (const auto& dir : {std::filesystem::path("/sys/fs/cgroup")}) {
    if (std::filesystem::exists(dir / "cgroup.procs", ec)) targets.push_back(dir / "cgroup.procs");
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
      if (std::filesystem::exists(entry.path() / "cgroup.procs", ec)) targets.push_back(entry.path() / "cgroup.procs");
  }
  if (targets.empty()) GTEST_SKIP() << "no control group file system below /sys/fs/cgroup";
  TempDir dir;
  int i = 0;
  for (const auto& target : targets) {
    auto link = dir.path() / (std::to_string(i++) + ".yaml");
    std::filesystem::create_symlink(target, link);
    auto text = html::read_text(link.string());
    ASSERT_FALSE(text) << target;
    EXPECT_EQ(text.error().text(), "not a regular file") << target;
  }
}

TEST(ReadText, FilesWithHolesReadAsTheirBytes) {
  // Zero bytes end every UTF-8 sequence: a sequence cut by a hole is invalid, one across two
  // stretches of data is not, and a byte after a hole counts as much as any.
  struct Case {
    const char* name;
    std::uint64_t size;
    std::vector<std::pair<std::uint64_t, std::string>> pieces;
    bool utf8;
  };
  // Offset 4095 places a two-byte sequence across the 4096-byte mark; a lead byte there alone is
  // followed by a zero from the hole. The 64 MiB case has its only bad byte last, so the check
  // covers the whole file.
  const Case cases[] = {
      {"data, then a hole", 1 * kMiB, {{0, "a: b\n"}}, true},
      {"a hole, then data", 1 * kMiB, {{512 * 1024, "a: b\n"}}, true},
      {"holes around data", 1 * kMiB, {{64 * 1024, "caf\xc3\xa9"}, {640 * 1024, "\xe2\x82\xac"}}, true},
      {"one byte at the end", 1 * kMiB, {{kMiB - 1, "x"}}, true},
      {"a sequence across two blocks of data", 1 * kMiB, {{0, "a"}, {4095, "\xc3\xa9"}}, true},
      {"a lead byte before a hole", 1 * kMiB, {{0, "a"}, {4095, "\xc3"}}, false},
      {"a continuation byte after a hole", 1 * kMiB, {{0, "a"}, {512 * 1024, "\xa9"}}, false},
      {"a lead byte cut by the end", 1 * kMiB, {{kMiB - 1, "\xe2"}}, false},
      {"an invalid byte far beyond the first zero byte", 64 * kMiB, {{0, "a: b\n"}, {64 * kMiB - 1, "\xff"}}, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto path = dir.path() / "sparse.yaml";
    if (!write_sparse(path, c.size, c.pieces)) GTEST_SKIP() << "the file system keeps no holes";
    auto text = html::read_text(path.string());
    if (!c.utf8) {
      ASSERT_FALSE(text) << c.name;
      EXPECT_EQ(text.error().text(), "stream did not contain valid UTF-8") << c.name;
      continue;
    }
    ASSERT_TRUE(text) << c.name << ": " << text.error().text();
    // The text must equal the bytes read back by the helper, zeros included.
    EXPECT_TRUE(text->view() == testing_support::read_file(path)) << c.name;
  }
}

TEST(ReadText, HolesCostNoMemory) {
  TempDir dir;
  auto path = dir.path() / "x.yaml";
  // A file of max_artefact_bytes with only five bytes of data.
  if (!write_sparse(path, html::max_artefact_bytes, {{0, "a: b\n"}})) GTEST_SKIP() << "the file system keeps no holes";
  long before = peak_rss_kib();
  auto text = html::read_text(path.string());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->view().size(), html::max_artefact_bytes);
  // The sixth byte comes from the hole and is zero.
  EXPECT_EQ(text->view().substr(0, 6), std::string_view("a: b\n\0", 6));
  // Peak memory may grow by under 32 MiB while the text spans max_artefact_bytes.
  EXPECT_LT(peak_rss_kib() - before, 32 * 1024);
}

TEST(SparseArtefacts, AreSkippedForWhatTheyStore) {
  // `truncate -s 256M`: 256 MiB of zero bytes that take no disk. Each is skipped for the same
  // reason as ever, within a CPU second and a little memory for all of them together.
  TempDir dir;
  auto svc = dir.path() / "svc";
  std::filesystem::create_directory(svc);
  const std::uint64_t size = html::max_artefact_bytes;
  // For each format, three files: all zeros, a header followed by zeros, and zeros ending in an
  // invalid byte.
  for (const char* ext : {"yaml", "xml"}) {
    std::string e = ext;
    std::string head = e == "yaml" ? "a: b\n" : "<a>\n";
    if (!write_sparse(svc / ("zeros." + e), size, {}) || !write_sparse(svc / ("head." + e), size, {{0, head}}) ||
        !write_sparse(svc / ("late." + e), size, {{size - 1, "\xff"}}))
      GTEST_SKIP() << "the file system keeps no holes";
  }
  const std::string d = dir.path().string();
  struct Case {
    const char* command;
    std::vector<std::string> err;
  };
  // Skips are reported in name order (head, late, zeros) before the closing message, and the run
  // exits with status 1.
  const Case cases[] = {
      {"explore",
       {"skipped (invalid YAML at line 1, column 1: control characters are not allowed at position 5): " + d +
            "/svc/head.yaml",
        "skipped (unreadable: stream did not contain valid UTF-8): " + d + "/svc/late.yaml",
        "skipped (invalid YAML at line 1, column 1: control characters are not allowed): " + d + "/svc/zeros.yaml",
        "nothing renderable beneath " + d + " — expected <service>/*.yaml zintu-explore-1 documents"}},
      {"verdict",
       {"skipped (invalid XML: a non-XML character '\\0' found at 2:1): " + d + "/svc/head.xml",
        "skipped (unreadable: stream did not contain valid UTF-8): " + d + "/svc/late.xml",
        "skipped (invalid XML: unknown token at 1:1): " + d + "/svc/zeros.xml",
        "nothing renderable beneath " + d + " — expected <service>/*.xml verdict-record documents"}},
  };
  for (const auto& c : cases) {
    auto r = testing_support::run_zintu_in_shell("ulimit -t 1", {c.command, d, "-o", d + "/page.html"});
    EXPECT_EQ(r.status, 1) << c.command;
    EXPECT_EQ(testing_support::lines(r.err), c.err) << c.command;
  }
  // The peak over the child processes stays below 64 MiB.
  EXPECT_LT(peak_rss_kib(RUSAGE_CHILDREN), 64 * 1024);
}

TEST(DisplayPath, ControlCharactersAreEscapedOnOneLine) {
  struct Case { std::string path; std::string shown; };
  const Case cases[] = {
      {"d/s/a.yaml", "d/s/a.yaml"},
      {"d/s/\"q\\.yaml", "d/s/\"q\\.yaml"},
      {"d/s/\xff\xc3.yaml", "d/s/\xEF\xBF\xBD\xEF\xBF\xBD.yaml"},
      {"d/s\n2/a\tb.yaml", "d/s\\n2/a\\tb.yaml"},
      {std::string("d/\r\0\x1b\x7f.yaml", 11), "d/\\r\\0\\u{1b}\\u{7f}.yaml"},
      {"d/\xc2\x85\xc2\xa0\xc3\xa9.yaml", "d/\\u{85}\xc2\xa0\xc3\xa9.yaml"},
  };
  for (const auto& c : cases) EXPECT_EQ(html::display_path(c.path), c.shown) << c.path;
}

TEST(SkippedArtefact, Texts) {
  using html::SkippedArtefact;
  struct Case { html::SkipReason reason; const char* text; };
  // Each text is the reason in parentheses, a colon and the path; a YAML reason shows its line and
  // column when it has them, and schema reasons name the expected schema.
  const Case cases[] = {
      {html::SkipUnreadable{"Is a directory (os error 21)"}, "(unreadable: Is a directory (os error 21)): a/b.yaml"},
      {html::SkipInvalidYaml{"oops at line 2 column 3", std::pair<std::uint64_t, std::uint64_t>{2, 3}},
       "(invalid YAML at line 2, column 3: oops at line 2 column 3): a/b.yaml"},
      {html::SkipInvalidYaml{"more than one", std::nullopt}, "(invalid YAML: more than one): a/b.yaml"},
      {html::SkipInvalidXml{"bad at 1:2"}, "(invalid XML: bad at 1:2): a/b.yaml"},
      {html::SkipWrongSchema{"zintu-optimize-1"}, "(states zintu-optimize-1, not zintu-explore-1): a/b.yaml"},
      {html::SkipWrongSchema{std::nullopt}, "(not a zintu-explore-1 document): a/b.yaml"},
      {html::SkipInvalidDocument{"missing field `execution`"},
       "(invalid zintu-explore-1 document: missing field `execution`): a/b.yaml"},
  };
  for (const auto& c : cases)
    EXPECT_EQ((SkippedArtefact{c.reason, "a/b.yaml", "zintu-explore-1"}.text()), c.text);
}

}  // namespace
