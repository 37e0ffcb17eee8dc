// Listing artefact directories and reading artefact files.

#include <gtest/gtest.h>
#include <sys/stat.h>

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
  EXPECT_EQ(*html::read_text(good.string()), "a: b\n");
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
  EXPECT_EQ(*text, "");
}

TEST(ReadText, EndlessDeviceStopsAtTheBound) {
  TempDir dir;
  auto link = dir.path() / "zero.yaml";
  std::filesystem::create_symlink("/dev/zero", link);
  auto text = html::read_text(link.string());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "File too large (os error 27)");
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
