#pragma once
// The optimization report page.

#include <string>
#include <vector>

#include "html/sink.h"
#include "optimize/model.h"

namespace optimize {

/// The whole page for the ordered runs; with `hide_scores` no score is shown anywhere.
void render(html::Page& page, const std::vector<OptimizeRun>& runs, bool hide_scores);

/// A score with at most three decimals and no trailing zeros ("0.8", "2", "-0", "NaN").
std::string score_display(double score);

}  // namespace optimize
