// Listing artefact directories and reading artefact files.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>

#include "html/discovery.h"
#include "html/report.h"
#include "support.h"

namespace {

using testing_support::TempDir;

TEST(SortedEntries, ByteOrderOfNames) {
  TempDir dir;
  for (const char* name : {"a.yaml", "B", "a", "a.b", "a-b", "\xc3\xa9"}) dir.write(name, "");
  std::filesystem::create_directory(dir.path() / "sub");
  auto entries = html::sorted_entries(dir.path().string());
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& p : *entries) names.push_back(p.substr(dir.path().string().size() + 1));
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "a-b", "a.b", "a.yaml", "sub", "\xc3\xa9"}));
}

TEST(SortedEntries, JoinsWithOneSlash) {
  TempDir dir;
  dir.write("x", "");
  auto with_slash = html::sorted_entries(dir.path().string() + "/");
  ASSERT_TRUE(with_slash);
  EXPECT_EQ(with_slash->at(0), dir.path().string() + "/x");
}

TEST(SortedEntries, MissingDirectoryIsAnError) {
  auto entries = html::sorted_entries("/nonexistent/zintu");
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().text(), "No such file or directory (os error 2)");
}

TEST(HasExtension, OnlyTheLastDotOfTheName) {
  struct Case { const char* path; bool yaml; };
  const Case cases[] = {
      {"d/a.yaml", true},  {"d/a.b.yaml", true}, {"d/.yaml", false}, {"d/yaml", false},
      {"d/a.YAML", false}, {"d/a.yml", false},   {"d.yaml/a", false}, {"d/..yaml", true},
  };
  for (const auto& c : cases) EXPECT_EQ(html::has_extension(c.path, "yaml"), c.yaml) << c.path;
}

TEST(ReadText, Errors) {
  TempDir dir;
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
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto text = html::read_text(fifo.string());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->view(), "");
}

TEST(ReadText, FilesThatAreNoFilesAreRefusedUnread) {
  // Devices never end or act when read (/dev/zero, /dev/urandom, a terminal), and files of
  // the kernel's pseudo file systems only claim to be regular: none is opened for reading.
  TempDir dir;
  int i = 0;
  for (const char* target : {"/dev/zero", "/dev/urandom", "/dev/null", "/proc/self/status", "/proc/kmsg"}) {
    if (!std::filesystem::exists(target)) continue;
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
  ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto text = html::read_text(socket_path.string());
  ::close(fd);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "not a regular file");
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
