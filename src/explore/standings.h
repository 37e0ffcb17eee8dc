#pragma once
// Stated criterion tallies as standings views, for the exploration and optimization reports.

#include <optional>
#include <vector>

#include "artefact/records.h"
#include "html/standings.h"

namespace explore {

/// One view per tally that states standings, in stated order, with the tally's pass and fail
/// counts and no bound; none when `criteria` is absent.
std::vector<html::StandingsBlockView> stated_standings(
    const std::optional<artefact::StatedOrder<artefact::CriterionTally>>& criteria);

}  // namespace explore
