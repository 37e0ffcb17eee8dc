#include "explore/report.h"

#include "html/discovery.h"
#include "html/page.h"
#include "artefact/records.h"

namespace explore {

html::GenerateResult ExploreReport::generate(const std::string& dir, const html::RenderOptions& options) {
  (void)options;
  auto collected = html::collect_yaml_documents<artefact::ExploreArtefact>(dir, "zintu-explore-1");
  if (!collected) return std::unexpected(collected.error());
  html::RenderedReport report;
  report.count = collected->records.size();
  report.skipped = std::move(collected->skipped);
  // The report's own sections go between the frame's start and end.
  html::append_page_start(report.html, "Zintu Exploration Report", "");
  html::append_page_end(report.html);
  return report;
}

}  // namespace explore
