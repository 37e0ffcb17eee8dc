#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "verdict/reader.h"
#include "verdict/report.h"
#include "xml/document.h"

namespace {

using testing_support::TempDir;

const std::string kNs = "http://zintu.dev/verdict/1.0";

// A record around `body`, with the record namespace as the default one.
std::string record(const std::string& body, const std::string& root_attributes = "") {
  return "<verdict-record xmlns='" + kNs + "'" + root_attributes + ">" + body + "</verdict-record>";
}

const std::string kIdentity = "<identity use-case-id='uc'/>";
const std::string kCriterion = "<criterion id='a' verdict='PASS' pass='7' total='10' observed-rate='0.7'/>";

// The note lines as they are written, repeats spelled out.
std::vector<std::string> note_lines(const std::vector<html::Note>& notes) {
  std::vector<std::string> lines;
  for (const html::Note& note : notes)
    for (std::uint64_t i = 0; i < note.times; ++i) lines.push_back(note.text);
  return lines;
}

struct Distilled {
  std::expected<verdict::VerdictRun, html::SkipInvalidDocument> run;
  std::vector<html::Note> notes;
};

Distilled distil_text(const std::string& text) {
  auto doc = xml::Document::parse(text);
  EXPECT_TRUE(doc) << doc.error().message;
  Distilled d{std::unexpected(html::SkipInvalidDocument{"(unparsed)"}), {}};
  if (doc) d.run = verdict::distil(doc->root(), "dir/svc/r.xml", d.notes);
  return d;
}

std::string rejection(const std::string& text) {
  auto d = distil_text(text);
  EXPECT_TRUE(d.notes.empty());
  return d.run ? "(accepted)" : d.run.error().message;
}

// A standings row with every required attribute; `extra` replaces or adds attributes.
std::string row(const std::string& attributes, const std::string& children = "") {
  return "<row " + attributes + ">" + children + "</row>";
}
const std::string kRowBase = "input-index='0' check='c' optional='false' passed='1' failed='2' skipped='3' observed-fraction='0.5'";

std::string with(const std::string& base, const std::string& name, const std::string& value) {
  // Replaces attribute `name` in `base`, or removes it when value is "(absent)".
  std::string out = base;
  auto at = out.find(name + "='");
  auto end = out.find('\'', at + name.size() + 2);
  out.erase(at, end - at + 1);
  if (value != "(absent)") out.insert(at, name + "='" + value + "'");
  return out;
}

TEST(VerdictReader, Rejections) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {record("<per-criterion/>"), "identity/@use-case-id is missing"},
      {record("<identity xmlns='' use-case-id='u'/><per-criterion/>"), "identity/@use-case-id is missing"},
      {record("<identity xmlns='urn:other' use-case-id='u'/><per-criterion/>"), "identity/@use-case-id is missing"},
      {record("<identity xmlns:v='" + kNs + "' v:use-case-id='u'/><per-criterion/>"),
       "identity/@use-case-id is missing"},
      // Only direct children of the root count.
      {record("<execution><identity use-case-id='u'/></execution><per-criterion/>"),
       "identity/@use-case-id is missing"},
      {record(kIdentity), "per-criterion is missing"},
      {record(kIdentity + "<per-criterion xmlns=''/>"), "per-criterion is missing"},
      {record(kIdentity + "<per-criterion><criterion verdict='x' pass='1' total='1' observed-rate='1'/></per-criterion>"),
       "criterion/@id is missing"},
      {record(kIdentity + "<per-criterion><criterion id='x' pass='1' total='1' observed-rate='1'/></per-criterion>"),
       "criterion/@verdict is missing"},
      {record(kIdentity + "<per-criterion><criterion id='x' verdict='x' total='1' observed-rate='1'/></per-criterion>"),
       "criterion/@pass is missing"},
      {record(kIdentity + "<per-criterion><criterion id='x' verdict='x' pass='1' observed-rate='1'/></per-criterion>"),
       "criterion/@total is missing"},
      {record(kIdentity + "<per-criterion><criterion id='x' verdict='x' pass='1' total='1'/></per-criterion>"),
       "criterion/@observed-rate is missing"},
      // The second criterion lacks total; the standings' flaws give no note for a rejected document.
      {record(kIdentity + "<per-criterion>" + kCriterion +
              "<criterion id='b' verdict='x' pass='1' observed-rate='1'/></per-criterion>"
              "<postcondition-standings><criterion/></postcondition-standings>"),
       "criterion/@total is missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejection(c.text), c.message) << c.text;
}

TEST(VerdictReader, ReadsEveryField) {
  auto d = distil_text(record(
      "<identity use-case-id='first'/><identity use-case-id='second'/>"
      "<execution samples-executed='12x' intent='smoke'/>"
      "<per-criterion>"
      "<criterion id='a' verdict='PASS' pass='7' total='10' observed-rate='0.7' threshold=' 0.5'/>"
      "<criterion xmlns='urn:foreign' id='b' verdict='FAIL' pass='' total='' observed-rate='n/a'/>"
      "<criterion xmlns='' id='c' verdict='x' pass='1' total='1' observed-rate='1'/>"
      "<composite xmlns='' value='ignored'/><composite value='PASS'/><composite value='second'/>"
      "</per-criterion>"
      "<functional successes='5'><failure-distribution>"
      "<check name='timeout' count='3' kind='delivery'/><other name='x' count='1'/><check name='bad' count='4'/>"
      "</failure-distribution></functional>"
      "<termination reason='COMPLETED'/>",
      " timestamp='2024-01-02T03:04:05Z'"));
  ASSERT_TRUE(d.run);
  const auto& run = *d.run;
  EXPECT_EQ(run.use_case_id, "first");
  EXPECT_EQ(run.samples_executed, "12x");
  EXPECT_EQ(run.intent, "smoke");
  ASSERT_EQ(run.criteria.size(), 3u);
  EXPECT_EQ(run.criteria[0].threshold, " 0.5");
  EXPECT_EQ(run.criteria[1].id, "b");
  EXPECT_EQ(run.criteria[1].pass, "");
  EXPECT_EQ(run.criteria[1].threshold, std::nullopt);
  EXPECT_EQ(run.criteria[2].id, "c");
  EXPECT_EQ(run.composite_verdict, "PASS");
  EXPECT_EQ(run.successes, 5u);
  ASSERT_EQ(run.failure_distribution.size(), 2u);
  EXPECT_EQ(run.failure_distribution[0].condition, "timeout");
  EXPECT_EQ(run.failure_distribution[0].kind, "delivery");
  EXPECT_EQ(run.failure_distribution[1].count, 4u);
  EXPECT_EQ(run.failure_distribution[1].kind, std::nullopt);
  EXPECT_EQ(run.timestamp, "2024-01-02T03:04:05Z");
  EXPECT_EQ(run.termination_reason, "COMPLETED");
  EXPECT_TRUE(run.standings.empty());
  EXPECT_TRUE(d.notes.empty());
}

TEST(VerdictReader, MinimalRecordStatesNothingOptional) {
  auto d = distil_text(record(kIdentity + "<per-criterion/><functional successes='many'/>"));
  ASSERT_TRUE(d.run);
  EXPECT_TRUE(d.run->criteria.empty());
  EXPECT_EQ(d.run->successes, std::nullopt);
  EXPECT_EQ(d.run->timestamp, std::nullopt);
  EXPECT_EQ(d.run->samples_executed, std::nullopt);
  EXPECT_EQ(d.run->composite_verdict, std::nullopt);
}

TEST(VerdictReader, RowSyntax) {
  struct Case {
    std::string attribute, value;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"optional", "true", true},        {"optional", "True", false},      {"optional", "1", false},
      {"optional", "(absent)", false},   {"passed", "+7", true},           {"passed", "-0", false},
      {"passed", "", false},             {"passed", " 7", false},          {"passed", "+", false},
      {"failed", "18446744073709551615", true}, {"failed", "18446744073709551616", false},
      {"skipped", "(absent)", false},    {"observed-fraction", "NaN", true}, {"observed-fraction", "-inf", true},
      {"observed-fraction", "Infinity", true}, {"observed-fraction", "0,5", false},
      {"observed-fraction", ".5", true}, {"observed-fraction", "5.", true}, {"observed-fraction", ".", false},
      {"observed-fraction", "1e5", true}, {"observed-fraction", "1e", false}, {"observed-fraction", " 1", false},
      {"observed-fraction", "0x1p3", false}, {"observed-fraction", "nan(1)", false},
      {"input-index", "(absent)", false}, {"input-index", "not a number", true}, {"check", "(absent)", false},
  };
  for (const auto& c : cases) {
    auto d = distil_text(record(kIdentity + "<per-criterion/><postcondition-standings><criterion name='c'>" +
                                row(with(kRowBase, c.attribute, c.value)) + "</criterion></postcondition-standings>"));
    ASSERT_TRUE(d.run);
    ASSERT_EQ(d.run->standings.size(), 1u);
    EXPECT_EQ(d.run->standings[0].rows.size(), c.kept ? 1u : 0u) << c.attribute << "=" << c.value;
    EXPECT_EQ(d.notes.size(), c.kept ? 0u : 1u) << c.attribute << "=" << c.value;
  }
}

TEST(VerdictReader, RowFields) {
  auto d = distil_text(record(
      kIdentity + "<per-criterion/><postcondition-standings><criterion name='c' optional-slack=''>" +
      row("input-index='07' check='len &lt; 5' optional='true' passed='+7' failed='0' skipped='0' "
          "observed-fraction='1e400' provenance='input' path='$.a' elided='x'",
          "<observed excerpt='a' count='2' held='true'/><observed excerpt='b' count='1' held='yes'/>"
          "<observed excerpt='c' count='1'/><observed excerpt='d' count='-1' held='true'/>"
          "<v:observed xmlns:v='urn:x' excerpt='e' count='4' held='false'/>") +
      row(kRowBase + " provenance='Criterion' elided='9'") + row(kRowBase + " provenance='criterion'") +
      "</criterion></postcondition-standings>"));
  ASSERT_TRUE(d.run);
  ASSERT_EQ(d.run->standings.size(), 1u);
  const auto& block = d.run->standings[0];
  EXPECT_EQ(block.optional_slack, "");
  EXPECT_EQ(block.counts, std::nullopt);
  ASSERT_EQ(block.rows.size(), 3u);
  const auto& r = block.rows[0];
  EXPECT_EQ(r.input_key, "07");
  EXPECT_EQ(r.check, "len < 5");
  EXPECT_TRUE(r.optional);
  EXPECT_EQ(r.passed, 7u);
  EXPECT_EQ(r.observed_fraction, std::numeric_limits<double>::infinity());
  EXPECT_EQ(r.provenance, html::Provenance::Input);
  EXPECT_EQ(r.path, "$.a");
  EXPECT_EQ(r.form, std::nullopt);
  EXPECT_EQ(r.elided, 0u);
  ASSERT_EQ(r.observed.size(), 3u);
  EXPECT_TRUE(r.observed[0].held);
  EXPECT_EQ(r.observed[1].excerpt, "b");
  EXPECT_FALSE(r.observed[1].held);
  EXPECT_EQ(r.observed[2].excerpt, "e");
  EXPECT_EQ(block.rows[1].provenance, html::Provenance::Other);
  EXPECT_EQ(block.rows[1].elided, 9u);
  EXPECT_EQ(block.rows[2].provenance, html::Provenance::Criterion);
  EXPECT_TRUE(d.notes.empty());
}

TEST(VerdictReader, NotesForFlawedStandings) {
  auto d = distil_text(record(
      kIdentity + "<per-criterion/><postcondition-standings>"
      "<criterion>" + row(with(kRowBase, "optional", "yes")) + "</criterion>"
      "<criterion name='lat\"ency'>" + row(with(kRowBase, "passed", "x")) + row(kRowBase) +
      row(with(kRowBase, "check", "(absent)")) + "</criterion>"
      "<criterion name='empty'>" + row(with(kRowBase, "failed", "-1")) + "</criterion>"
      // An empty name is a name.
      "<criterion name=''>" + row(with(kRowBase, "skipped", "")) + "</criterion>"
      "</postcondition-standings>"));
  ASSERT_TRUE(d.run);
  ASSERT_EQ(d.run->standings.size(), 3u);
  EXPECT_EQ(d.run->standings[0].rows.size(), 1u);
  EXPECT_TRUE(d.run->standings[1].rows.empty());
  EXPECT_EQ(d.run->standings[2].name, "");
  std::vector<std::string> want = {
      "ignoring an unnamed standings criterion in dir/svc/r.xml",
      "ignoring a malformed standings row for \"lat\\\"ency\" in dir/svc/r.xml",
      "ignoring a malformed standings row for \"lat\\\"ency\" in dir/svc/r.xml",
      "ignoring a malformed standings row for \"empty\" in dir/svc/r.xml",
      "ignoring a malformed standings row for \"\" in dir/svc/r.xml",
  };
  EXPECT_EQ(note_lines(d.notes), want);
}

TEST(VerdictReader, BlocksFollowCriteriaAndTakeFirstRowCounts) {
  auto criterion = [](const std::string& id, const std::string& pass, const std::string& total) {
    return "<criterion id='" + id + "' verdict='PASS' pass='" + pass + "' total='" + total + "' observed-rate='1'/>";
  };
  auto block = [](const std::string& name) { return "<criterion name='" + name + "'/>"; };
  auto d = distil_text(record(kIdentity + "<per-criterion>" + criterion("a", "7", "5") + criterion("b", "x", "9") +
                              criterion("b", "1", "2") + criterion("c", "4294967295", "4294967296") +
                              criterion("d", "3", "10") + "</per-criterion><postcondition-standings>" + block("b") +
                              block("x") + block("d") + block("a") + block("y") + block("c") + block("b") +
                              "</postcondition-standings>"));
  ASSERT_TRUE(d.run);
  std::vector<std::string> names;
  for (const auto& b : d.run->standings) names.push_back(b.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "b", "c", "d", "x", "y"}));
  const auto& s = d.run->standings;
  ASSERT_TRUE(s[0].counts);
  EXPECT_EQ(s[0].counts->held, 7u);
  EXPECT_EQ(s[0].counts->not_held, 0u);
  EXPECT_EQ(s[1].counts, std::nullopt);  // the first b row is malformed; the later one is not looked at
  EXPECT_EQ(s[3].counts, std::nullopt);  // total beyond 32 bits
  ASSERT_TRUE(s[4].counts);
  EXPECT_EQ(s[4].counts->held, 3u);
  EXPECT_EQ(s[4].counts->not_held, 7u);
  EXPECT_EQ(s[5].counts, std::nullopt);
}

TEST(VerdictReader, BlocksKeepDocumentOrderWithoutCriteria) {
  auto d = distil_text(record(kIdentity +
                              "<per-criterion/><postcondition-standings><criterion name='b'/><criterion name='x'/>"
                              "<criterion name='a'/></postcondition-standings>"));
  ASSERT_TRUE(d.run);
  ASSERT_EQ(d.run->standings.size(), 3u);
  EXPECT_EQ(d.run->standings[0].name, "b");
  EXPECT_EQ(d.run->standings[2].name, "a");
  EXPECT_EQ(d.run->standings[2].counts, std::nullopt);
}

TEST(VerdictReader, FailureDistributionChecks) {
  auto d = distil_text(record(kIdentity +
                              "<per-criterion/><functional><failure-distribution>"
                              "<check name='a' count='4294967296'/><check name='b' count='4294967295'/>"
                              "<check count='1'/><check name='c'/><check name='d' count='+2' kind=''/>"
                              "<x:check xmlns:x='urn:x' name='e' count='1'/>"
                              "</failure-distribution><failure-distribution><check name='late' count='1'/>"
                              "</failure-distribution></functional>"));
  ASSERT_TRUE(d.run);
  std::vector<std::string> names;
  for (const auto& e : d.run->failure_distribution) names.push_back(e.condition);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "d", "e"}));
  EXPECT_EQ(d.run->failure_distribution[0].count, 4294967295u);
  EXPECT_EQ(d.run->failure_distribution[1].kind, "");
}

// --- discovery, end to end -------------------------------------------------------------

const std::string kGood = record(kIdentity + "<per-criterion>" + kCriterion + "</per-criterion>");

void write_mixed_directory(const TempDir& dir) {
  dir.write("a-svc/1-good.xml", kGood);
  dir.write("a-svc/2-dtd.xml", "<!DOCTYPE verdict-record>" + kGood);
  dir.write("a-svc/3-empty.xml", "");
  dir.write("a-svc/4-latin1.xml", "<a v='\xE9'/>");
  std::filesystem::create_directories(dir.path() / "a-svc/5-dir.xml");
  dir.write("a-svc/6-no-ns.xml", "<verdict-record><identity use-case-id='u'/><per-criterion/></verdict-record>");
  dir.write("a-svc/7-other.xml", "<report xmlns='" + kNs + "'/>");
  dir.write("a-svc/8-no-per.xml", record(kIdentity));
  dir.write("a-svc/9-notes.xml",
            record(kIdentity + "<per-criterion/><postcondition-standings><criterion/>"
                               "<criterion name='lat'><row/></criterion></postcondition-standings>"));
  dir.write("a-svc/A.XML", "not looked at");
  dir.write("a-svc/b.xml.bak", "not looked at");
  dir.write("top.xml", "not looked at");
  dir.write("b-svc/good.xml", kGood);
  dir.write("b-svc/notes.xml",
            record(kIdentity + "<per-criterion/><postcondition-standings><criterion name='x'><row/></criterion>"
                               "</postcondition-standings>"));
}

TEST(VerdictReport, SkipsAndNotesInDiscoveryOrder) {
  TempDir dir;
  write_mixed_directory(dir);
  std::string base = dir.path().string();
  auto report = verdict::VerdictReport::generate(base, {});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->count, 4u);
  std::vector<std::string> skipped;
  for (const auto& s : report->skipped) skipped.push_back(s.text());
  std::vector<std::string> want = {
      "(invalid XML: XML with DTD detected): " + base + "/a-svc/2-dtd.xml",
      "(invalid XML: the document does not have a root node): " + base + "/a-svc/3-empty.xml",
      "(unreadable: stream did not contain valid UTF-8): " + base + "/a-svc/4-latin1.xml",
      "(unreadable: Is a directory (os error 21)): " + base + "/a-svc/5-dir.xml",
      "(not a verdict-record document): " + base + "/a-svc/6-no-ns.xml",
      "(states report, not verdict-record): " + base + "/a-svc/7-other.xml",
      "(invalid verdict-record document: per-criterion is missing): " + base + "/a-svc/8-no-per.xml",
  };
  EXPECT_EQ(skipped, want);
  std::vector<std::string> notes = {
      "ignoring an unnamed standings criterion in " + base + "/a-svc/9-notes.xml",
      "ignoring a malformed standings row for \"lat\" in " + base + "/a-svc/9-notes.xml",
      "ignoring a malformed standings row for \"x\" in " + base + "/b-svc/notes.xml",
  };
  EXPECT_EQ(note_lines(report->notes), notes);
}

TEST(VerdictReport, UnlistableDirectoryFails) {
  TempDir dir;
  EXPECT_FALSE(verdict::VerdictReport::generate((dir.path() / "missing").string(), {}));
}

TEST(VerdictReport, BundledExamplesReadWithoutSkips) {
  auto report = verdict::VerdictReport::generate((testing_support::source_dir() / "examples/verdict").string(), {});
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->skipped.empty());
  EXPECT_TRUE(report->notes.empty());
  EXPECT_EQ(report->count, 2u);
}

TEST(VerdictCommand, PrintsSkipsThenNotes) {
  TempDir dir;
  write_mixed_directory(dir);
  std::string base = dir.path().string();
  auto result = testing_support::run_zintu({"verdict", base});
  EXPECT_EQ(result.status, 0);
  auto err = testing_support::lines(result.err);
  std::vector<std::string> want = {
      "skipped (invalid XML: XML with DTD detected): " + base + "/a-svc/2-dtd.xml",
      "skipped (invalid XML: the document does not have a root node): " + base + "/a-svc/3-empty.xml",
      "skipped (unreadable: stream did not contain valid UTF-8): " + base + "/a-svc/4-latin1.xml",
      "skipped (unreadable: Is a directory (os error 21)): " + base + "/a-svc/5-dir.xml",
      "skipped (not a verdict-record document): " + base + "/a-svc/6-no-ns.xml",
      "skipped (states report, not verdict-record): " + base + "/a-svc/7-other.xml",
      "skipped (invalid verdict-record document: per-criterion is missing): " + base + "/a-svc/8-no-per.xml",
      "ignoring an unnamed standings criterion in " + base + "/a-svc/9-notes.xml",
      "ignoring a malformed standings row for \"lat\" in " + base + "/a-svc/9-notes.xml",
      "ignoring a malformed standings row for \"x\" in " + base + "/b-svc/notes.xml",
  };
  ASSERT_GE(err.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(err.begin(), err.begin() + static_cast<long>(want.size())), want);
}

TEST(VerdictCommand, NothingRenderableFails) {
  TempDir dir;
  dir.write("svc/bad.xml", "<verdict-record/>");
  auto result = testing_support::run_zintu({"verdict", dir.path().string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.empty());
}

}  // namespace
