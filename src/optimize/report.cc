#include "optimize/report.h"

namespace optimize {

html::GenerateResult OptimizeReport::generate(const std::string& dir, const html::RenderOptions& options) {
  (void)dir;
  (void)options;
  return html::RenderedReport{};
}

}  // namespace optimize
