#include "measure/report.h"

#include "html/discovery.h"
#include "html/page.h"
#include "measure/records.h"

namespace measure {

html::GenerateResult MeasureReport::generate(const std::string& dir, const html::RenderOptions& options) {
  (void)options;
  auto collected = html::collect_yaml_documents<measure::BaselineArtefact>(dir, "zintu-baseline-1");
  if (!collected) return std::unexpected(collected.error());
  html::RenderedReport report;
  report.count = collected->records.size();
  report.skipped = std::move(collected->skipped);
  // The report's own sections go between the frame's start and end.
  html::append_page_start(report.html, "Zintu Measurement Report", "");
  html::append_page_end(report.html);
  return report;
}

}  // namespace measure
