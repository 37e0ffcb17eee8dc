#include "optimize/report.h"

#include "html/discovery.h"
#include "html/page.h"
#include "artefact/records.h"

namespace optimize {

html::GenerateResult OptimizeReport::generate(const std::string& dir, const html::RenderOptions& options) {
  (void)options;
  auto collected = html::collect_yaml_documents<artefact::OptimizeArtefact>(dir, "zintu-optimize-1");
  if (!collected) return std::unexpected(collected.error());
  html::RenderedReport report;
  report.count = collected->records.size();
  report.skipped = std::move(collected->skipped);
  // The report's own sections go between the frame's start and end.
  html::append_page_start(report.html, "Zintu Optimization Report", "");
  html::append_page_end(report.html);
  return report;
}

}  // namespace optimize
