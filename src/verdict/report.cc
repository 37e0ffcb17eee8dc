#include "verdict/report.h"

namespace verdict {

html::GenerateResult VerdictReport::generate(const std::string& dir, const html::RenderOptions& options) {
  (void)dir;
  (void)options;
  return html::RenderedReport{};
}

}  // namespace verdict
