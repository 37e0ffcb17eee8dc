#pragma once
// The exploration report's model: configurations grouped by service, the base configuration,
// badge order, which configurations are ranked (and why the others are not) and in what order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "artefact/records.h"
#include "html/diff.h"
#include "html/rank.h"
#include "html/standings.h"

namespace explore {

/// One configuration of one service, owning copies of everything the page shows.
struct Variant {
  std::string label;
  std::string display_name;
  bool is_base = false;
  std::vector<html::FactorPair> factors;  // in byte order of the names
  double pass_rate = 0;
  std::uint32_t successes = 0;
  std::uint32_t failures = 0;
  std::uint32_t samples_executed = 0;
  std::optional<std::uint32_t> samples_planned;
  std::string termination_reason;
  std::optional<double> p50;
  std::optional<double> p95;
  std::optional<double> p99;
  std::vector<std::uint64_t> passing_latencies;
  std::optional<std::uint64_t> average_ms;
  std::optional<std::uint64_t> average_tokens;
  std::vector<artefact::FailureDistributionEntry> failure_distribution;
  std::vector<artefact::InputPresentation> inputs;
  std::vector<html::StandingsBlockView> standings;
  // Sums over every standings row; they saturate rather than wrap on crafted counts.
  std::uint64_t outcomes_total = 0;
  std::uint64_t outcomes_judged = 0;
  bool nothing_evaluated = false;
};

/// One service with its configurations in discovery order.
struct ServiceComparison {
  std::string service;
  std::vector<Variant> variants;
};

/// The identity of a service's base configuration; no label only when there is no Variant.
struct BaseRef {
  std::vector<html::FactorPair> factors;
  std::optional<std::string> label;
  std::string display_name;
};

/// A configuration left out of the ranking, with the first reason that applied.
struct Declined {
  const Variant* variant = nullptr;
  std::string_view reason;
};

/// The ranked configurations in ranking order, and the declined ones in discovery order.
struct Leaderboard {
  std::vector<html::Ranked<Variant>> ranked;
  std::vector<Declined> declined;
};

/// Services by identifier (byte order), each with its artefacts in discovery order.
using ServiceGroups = std::map<std::string, std::vector<Variant>>;

/// "{name}={value}", neither escaped.
std::string factor_label(const html::FactorPair& pair);
/// The Variant of one artefact; `position` is its 1-based place among its service's artefacts.
Variant build_variant(const artefact::ExploreArtefact& artefact, std::uint64_t position);
/// Groups artefacts (in discovery order) by service and builds their Variants.
ServiceGroups group_artefacts(const std::vector<artefact::ExploreArtefact>& artefacts);
/// One comparison per service, in byte order of the identifier.
std::vector<ServiceComparison> collect_services(ServiceGroups groups);

/// The one Variant holding every modal factor pair, if the factors single one out.
const Variant* modal_base(const std::vector<Variant>& variants);
/// The base configuration: marked, named "baseline", modal (three or more), else the first.
BaseRef base_config(const std::vector<Variant>& variants);
/// Variants labelled like the base first, then the others; each group in discovery order.
std::vector<const Variant*> badge_order(const std::vector<Variant>& variants,
                                        const std::optional<std::string>& base_label);

/// The first reason a Variant is not ranked, or none when it is eligible.
std::optional<std::string_view> decline_reason(const Variant& variant);
/// Sorts stably by pass rate (descending), p50 and average time (ascending).
void ranked(std::vector<const Variant*>& variants);
/// Whether `current` is too close to `previous` to be ranked below it.
bool is_near_tie(const Variant& previous, const Variant& current);
/// Eligible Variants ranked with near ties, and the declined ones with their reasons.
Leaderboard leaderboard_order(const std::vector<Variant>& variants);

/// The factors the Variant sets differently from the base, then those it leaves unset.
std::vector<html::Override> overrides(const Variant& variant, const BaseRef& base);

}  // namespace explore
