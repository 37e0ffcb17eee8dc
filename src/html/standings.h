#pragma once
// Display views of a criterion's stated standings: the one form the panels and reports read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "artefact/records.h"

namespace html {

/// What stated the check.
enum class Provenance { Criterion, Input, Other };

struct ObservedValue {
  std::string excerpt;
  std::uint64_t count = 0;
  bool held = false;
};

struct StandingsRowView {
  std::string input_key;
  std::string check;
  std::vector<ObservedValue> observed;
  std::optional<std::string> path;
  std::optional<std::string> form;
  std::optional<std::string> expected;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  double observed_fraction = 0;
  std::uint64_t elided = 0;
  bool optional = false;
  Provenance provenance = Provenance::Other;
};

struct StandingsCounts {
  std::uint32_t held = 0;
  std::uint32_t not_held = 0;
};

struct StandingsBound {
  double lower_bound = 0;
  std::optional<double> confidence;
};

struct StandingsBlockView {
  std::string name;
  std::vector<StandingsRowView> rows;
  std::optional<std::string> optional_slack;
  std::optional<StandingsCounts> counts;
  std::optional<StandingsBound> bound;

  /// Copies a stated block into a view; nothing is checked or computed.
  static StandingsBlockView of_stated(const std::string& name, const artefact::StandingsBlock& block,
                                      std::optional<StandingsCounts> counts,
                                      std::optional<StandingsBound> bound);
};

}  // namespace html
