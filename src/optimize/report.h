#pragma once

#include <string>

#include "html/report.h"

namespace optimize {

struct OptimizeReport {
  /// Reads the artefacts below `dir` (as given on the command line) and renders the page.
  static html::GenerateResult generate(const std::string& dir, const html::RenderOptions& options);
};

}  // namespace optimize
