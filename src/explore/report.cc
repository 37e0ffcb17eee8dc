#include "explore/report.h"

namespace explore {

html::GenerateResult ExploreReport::generate(const std::string& dir, const html::RenderOptions& options) {
  (void)dir;
  (void)options;
  return html::RenderedReport{};
}

}  // namespace explore
