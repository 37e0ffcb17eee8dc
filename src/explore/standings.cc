/*
 * Converts the stated criterion tallies of a configuration or iteration into standings views, in
 * stated order, for the exploration and optimization reports.
 */
#include "explore/standings.h"

namespace explore {

std::vector<html::StandingsBlockView> stated_standings(
    const std::optional<artefact::StatedOrder<artefact::CriterionTally>>& criteria) {
  std::vector<html::StandingsBlockView> views;
  if (!criteria) return views;
  for (const auto& [name, tally] : *criteria) {
    // A tally without stated standings adds no view, so the result can be shorter than the
    // criteria.
    if (!tally.standings) continue;
    views.push_back(html::StandingsBlockView::of_stated(
        name, *tally.standings, html::StandingsCounts{tally.pass, tally.fail}, std::nullopt));
  }
  return views;
}

}  // namespace explore
