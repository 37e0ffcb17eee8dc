#include "measure/report.h"

namespace measure {

html::GenerateResult MeasureReport::generate(const std::string& dir, const html::RenderOptions& options) {
  (void)dir;
  (void)options;
  return html::RenderedReport{};
}

}  // namespace measure
