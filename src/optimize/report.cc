/*
 * Collects the optimize artefacts found below a directory, builds and sorts the runs, and gathers
 * notes explaining any hidden scores. The page itself is not written here: a callback is returned
 * that renders it on demand.
 */
#include "optimize/report.h"

#include "artefact/records.h"
#include "html/discovery.h"
#include "optimize/model.h"
#include "optimize/page.h"

namespace optimize {

html::GenerateResult OptimizeReport::generate(const std::string& dir, const html::RenderOptions& options) {
  auto collected = html::collect_yaml_documents<artefact::OptimizeArtefact>(dir, "zintu-optimize-1");
  // A collection error is passed back unchanged.
  if (!collected) return std::unexpected(collected.error());
  std::vector<OptimizeRun> runs;
  runs.reserve(collected->records.size());
  for (const artefact::OptimizeArtefact& artefact : collected->records) runs.push_back(build_run(artefact));
  sort_runs(runs);

  html::RenderedReport report;
  // Notices are gathered only when scores are hidden, at most one per run.
  if (options.hide_scores) {
    for (const OptimizeRun& run : runs)
      if (auto notice = hidden_score_notice(run)) html::add_note(report.notes, std::move(*notice));
  }
  report.count = runs.size();
  // The records and runs are moved into the callback, so the page can still be written after
  // generate returns.
  report.write_page = [records = std::move(collected->records), runs = std::move(runs),
                       hide = options.hide_scores](html::Page& page) { render(page, runs, hide); };
  report.skipped = std::move(collected->skipped);
  return report;
}

}  // namespace optimize
