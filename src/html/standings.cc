/*
 * Copies a stated artefact::StandingsBlock into a StandingsBlockView as it stands: the block's
 * name, slack, counts and bound pass straight through, and each row becomes a StandingsRowView
 * field by field. There are only two conversions: the numeric input index becomes a decimal string
 * key, and the stated provenance word becomes a Provenance value.
 */
#include "html/standings.h"

#include <string>

namespace html {

namespace {

// Only the two exact words mean something; any other spelling is treated as unstated.
Provenance provenance_of(const std::optional<std::string>& stated) {
  // A missing word and an unknown word both give Other, so a different case such as "Criterion" is
  // Other too.
  if (!stated) return Provenance::Other;
  if (*stated == "criterion") return Provenance::Criterion;
  if (*stated == "input") return Provenance::Input;
  return Provenance::Other;
}

}  // namespace

StandingsBlockView StandingsBlockView::of_stated(const std::string& name,
                                                 const artefact::StandingsBlock& block,
                                                 std::optional<StandingsCounts> counts,
                                                 std::optional<StandingsBound> bound) {
  StandingsBlockView view;
  view.name = name;
  view.optional_slack = block.optional_slack;
  view.counts = counts;
  view.bound = bound;
  view.rows.reserve(block.rows.size());
  for (const artefact::StandingsRow& row : block.rows) {
    StandingsRowView& out = view.rows.emplace_back();
    // Input index 7 becomes the key "7".
    out.input_key = std::to_string(row.input_index);
    out.check = row.check;
    out.path = row.path;
    out.form = row.form;
    out.expected = row.expected;
    out.observed.reserve(row.observed.size());
    for (const artefact::ObservedExemplar& exemplar : row.observed)
      out.observed.push_back(ObservedValue{exemplar.excerpt, exemplar.count, exemplar.held});
    out.passed = row.passed;
    out.failed = row.failed;
    out.skipped = row.skipped;
    out.observed_fraction = row.observed_fraction;
    out.elided = row.elided;
    out.optional = row.optional;
    out.provenance = provenance_of(row.provenance);
  }
  return view;
}

}  // namespace html
