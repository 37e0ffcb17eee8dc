#include "verdict/report.h"

#include <cerrno>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "html/discovery.h"
#include "verdict/page.h"
#include "verdict/reader.h"
#include "xml/document.h"

namespace verdict {

namespace {

constexpr std::string_view kSchema = "verdict-record";

struct Gathered {
  std::vector<VerdictRun> runs;
  std::vector<html::SkippedArtefact> skipped;
  std::vector<html::Note> notes;
};

// One file to a run, or to the reason it is skipped. Running out of memory on one file skips
// that file, whatever its shape, and the walk goes on.
std::optional<html::SkipReason> read_one(const std::string& file, const std::string& shown, Gathered& out) {
  std::size_t notes_before = out.notes.size();
  try {
    auto text = html::read_text(file);
    if (!text) return html::SkipUnreadable{text.error().text()};
    // The document views the text, which outlives it here.
    auto document = xml::Document::parse_view(text->view());
    if (!document) return html::SkipInvalidXml{document.error().message};
    xml::Element root = document->root();
    if (root.local_name() != kSchema) return html::SkipWrongSchema{std::string(root.local_name())};
    if (root.namespace_uri() != record_namespace) return html::SkipWrongSchema{std::nullopt};
    auto run = distil(root, shown, out.notes);
    if (!run) return run.error();
    out.runs.push_back(std::move(*run));
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    // The file's text, tree and run are gone by now, so there is room for the skip line.
    out.notes.resize(notes_before);
    return html::SkipUnreadable{html::IoError{ENOMEM}.text()};
  }
}

}  // namespace

html::GenerateResult VerdictReport::generate(const std::string& dir, const html::RenderOptions& options) {
  (void)options;
  auto services = html::sorted_entries(dir);
  if (!services) return std::unexpected(services.error());
  Gathered gathered;
  for (const std::string& service : *services) {
    if (!html::is_directory(service)) continue;
    auto files = html::sorted_entries(service);
    if (!files) return std::unexpected(files.error());
    for (const std::string& file : *files) {
      if (!html::has_extension(file, "xml")) continue;
      std::string shown = html::display_path(file);
      if (auto reason = read_one(file, shown, gathered))
        gathered.skipped.push_back(html::SkippedArtefact{std::move(*reason), std::move(shown), std::string(kSchema)});
    }
  }

  html::RenderedReport report;
  report.count = gathered.runs.size();
  report.write_page = [runs = std::move(gathered.runs)](html::Page& page) { render(page, runs); };
  report.skipped = std::move(gathered.skipped);
  report.notes = std::move(gathered.notes);
  return report;
}

}  // namespace verdict
