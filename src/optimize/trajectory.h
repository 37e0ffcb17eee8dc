#pragma once
// The per-run score trajectory chart and the display of the stepper's stated settings.

#include <string>

#include "html/sink.h"
#include "optimize/model.h"
#include "yaml/value.h"

namespace optimize {

/// Appends the chart of every iteration's score (pass rate when hiding) in stated order;
/// for a run with at least one iteration.
void append_trajectory(html::Page& page, const OptimizeRun& run, bool hide_scores);

/// Appends a stated value of any shape as nested lists, scalars as text.
void append_stated_value(html::Page& page, const yaml::YamlValue& node);

/// The plain text of a scalar node; "-" for anything else, tagged nodes included.
std::string scalar_display(const yaml::YamlValue& node);

}  // namespace optimize
