#include "explore/report.h"

#include "artefact/records.h"
#include "explore/model.h"
#include "explore/page.h"
#include "html/discovery.h"

namespace explore {

html::GenerateResult ExploreReport::generate(const std::string& dir, const html::RenderOptions& options) {
  (void)options;
  auto collected = html::collect_yaml_documents<artefact::ExploreArtefact>(dir, "zintu-explore-1");
  if (!collected) return std::unexpected(collected.error());
  html::RenderedReport report;
  report.count = collected->records.size();
  report.skipped = std::move(collected->skipped);
  // The comparisons borrow from the records; moving the vector into the page writer keeps
  // every element where it is.
  std::vector<ServiceComparison> services = collect_services(group_artefacts(collected->records));
  report.write_page = [records = std::move(collected->records),
                       services = std::move(services)](html::Page& page) { append_report(page, services); };
  return report;
}

}  // namespace explore
