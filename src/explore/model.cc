/*
 * Turns parsed explore artefacts into per-service Variants and decides how each service's
 * configurations are compared. group_artefacts builds one Variant per artefact with build_variant
 * and buckets them by service identifier. collect_services then moves the buckets into a vector in
 * identifier byte order. For each service, the page code asks for the base configuration, the
 * badge order, the leaderboard and each Variant's overrides against the base. The badge order and
 * the leaderboard hold pointers into the caller's Variant vector, so that vector must stay alive
 * and unmodified while they are used.
 */
#include "explore/model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "explore/standings.h"
#include "html/format.h"
#include "postconditions/model.h"

namespace explore {

namespace {

constexpr std::string_view kNothingEvaluated =
    "no sample was evaluated \u2014 the service returned nothing that could be judged";
constexpr std::string_view kTooFewSamples = "fewer than three samples ran";
constexpr std::string_view kUnderHalfPlanned = "fewer than half the planned samples ran";
constexpr std::string_view kMostlyUnjudged =
    "most of its postcondition outcomes were never judged \u2014 too little of the evidence exists "
    "to compare";

// A key whose unsigned order is the IEEE 754 totalOrder of the doubles: negative values
// (NaNs with the sign bit set included) reversed below the positive ones.
std::uint64_t total_order_key(double value) {
  // Example: 1.0 is 0x3FF0000000000000 and gains the sign bit, giving 0xBFF0000000000000. -1.0 is
  // 0xBFF0000000000000 and is inverted to 0x400FFFFFFFFFFFFF, so -1.0 sorts below 1.0.
  const auto bits = std::bit_cast<std::uint64_t>(value);
  constexpr std::uint64_t sign = std::uint64_t{1} << 63;
  return (bits & sign) ? ~bits : bits | sign;
}

// Factors are kept in byte order of their names, so a name is found by binary search.
const html::FactorPair* find_factor(const std::vector<html::FactorPair>& factors,
                                    std::string_view name) {
  auto it = std::lower_bound(
      factors.begin(), factors.end(), name,
      [](const html::FactorPair& pair, std::string_view key) { return pair.name < key; });
  // lower_bound returns the first name not below the key, so a different name at that spot means
  // the factor is absent; an unsorted vector would make present names go unfound.
  if (it == factors.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace

std::string factor_label(const html::FactorPair& pair) {
  return fmt::format(FMT_COMPILE("{}={}"), pair.name, pair.value);
}

Variant build_variant(const artefact::ExploreArtefact& artefact, std::uint64_t position) {
  Variant v;
  v.is_base = artefact.base_configuration;
  v.factors.reserve(artefact.factors.size());
  // Iterating the NameMap keeps the byte order of names, which find_factor and overrides depend
  // on.
  for (const auto& [name, value] : artefact.factors)
    v.factors.push_back(html::FactorPair{name, html::factor_display(value)});

  // The display name is the stated configuration if there is one. Otherwise it is the factor
  // labels joined by spaces, such as "model=a temp=0.2", or else a positional name such as
  // "configuration-2" for a service's second artefact.
  if (artefact.configuration) {
    v.display_name = *artefact.configuration;
  } else if (!v.factors.empty()) {
    for (const html::FactorPair& pair : v.factors) {
      if (!v.display_name.empty()) v.display_name += ' ';
      v.display_name += factor_label(pair);
    }
  } else {
    v.display_name = fmt::format(FMT_COMPILE("configuration-{}"), position);
  }
  // A marked base is labelled "base" even when it states a configuration_name.
  if (v.is_base)
    v.label = "base";
  else if (artefact.configuration_name)
    v.label = *artefact.configuration_name;
  else
    v.label = v.display_name;

  // Nothing else in this function fills v.standings, which the loop below sums, so the loop
  // follows this call.
  copy_stated(v, artefact.execution, artefact.statistics, artefact.latency, artefact.cost);
  v.samples_planned = artefact.execution.samples_planned;
  v.inputs = artefact.inputs;

  // Example: rows of (passed, failed, skipped) (0, 0, 5) and (0, 0, 3) give 0 judged of 8 and set
  // nothing_evaluated. With no rows at all, it stays false.
  bool any_row = false;
  bool any_judged = false;
  for (const html::StandingsBlockView& view : v.standings) {
    for (const html::StandingsRowView& row : view.rows) {
      any_row = true;
      if (row.passed > 0 || row.failed > 0) any_judged = true;
      const std::uint64_t judged = postconditions::saturating_add(row.passed, row.failed);
      v.outcomes_judged = postconditions::saturating_add(v.outcomes_judged, judged);
      v.outcomes_total = postconditions::saturating_add(
          v.outcomes_total, postconditions::saturating_add(judged, row.skipped));
    }
  }
  v.nothing_evaluated = any_row && !any_judged;
  return v;
}

ServiceGroups group_artefacts(const std::vector<artefact::ExploreArtefact>& artefacts) {
  ServiceGroups groups;
  for (const artefact::ExploreArtefact& artefact : artefacts) {
    std::vector<Variant>& group = groups[artefact.service_contract_id];
    // size() is read before the push, so a service's first artefact gets position 1.
    group.push_back(build_variant(artefact, group.size() + 1));
  }
  return groups;
}

std::vector<ServiceComparison> collect_services(ServiceGroups groups) {
  std::vector<ServiceComparison> services;
  services.reserve(groups.size());
  for (auto& [service, variants] : groups)
    services.push_back(ServiceComparison{service, std::move(variants)});
  return services;
}

const Variant* modal_base(const std::vector<Variant>& variants) {
  // name -> value -> number of Variants stating that pair; names in byte order.
  std::map<std::string_view, std::map<std::string_view, std::uint64_t>> counts;
  for (const Variant& v : variants)
    for (const html::FactorPair& pair : v.factors) ++counts[pair.name][pair.value];
  if (counts.empty()) return nullptr;

  std::map<std::string_view, std::string_view> modal;
  for (const auto& [name, values] : counts) {
    std::uint64_t top = 0;
    std::string_view top_value;
    bool shared = false;
    // A tie at the top count for any one name vetoes the modal base, for example temp 0.2 twice
    // and 0.5 twice. A later, larger count clears an earlier tie, as in 0.2 once, 0.5 once and 0.7
    // twice.
    for (const auto& [value, count] : values) {
      if (count > top) {
        top = count;
        top_value = value;
        shared = false;
      } else if (count == top) {
        shared = true;
      }
    }
    if (shared) return nullptr;
    modal.emplace(name, top_value);
  }

  // A Variant holds every modal pair when that many of its own pairs are modal (its names
  // are distinct), which keeps the search linear in the number of stated factors.
  const Variant* holder = nullptr;
  for (const Variant& v : variants) {
    std::size_t held = 0;
    for (const html::FactorPair& pair : v.factors) {
      auto it = modal.find(pair.name);
      if (it != modal.end() && it->second == pair.value) ++held;
    }
    if (held != modal.size()) continue;
    // A second Variant holding every modal pair makes the choice ambiguous, so none is returned.
    if (holder) return nullptr;
    holder = &v;
  }
  return holder;
}

BaseRef base_config(const std::vector<Variant>& variants) {
  if (variants.empty()) return BaseRef{};
  const Variant* chosen = nullptr;
  for (const Variant& v : variants)
    if (v.is_base) {
      chosen = &v;
      break;
    }
  if (!chosen)
    for (const Variant& v : variants)
      if (v.display_name == "baseline") {
        chosen = &v;
        break;
      }
  if (!chosen && variants.size() >= 3) chosen = modal_base(variants);
  // Any non-empty list therefore yields a base with a label.
  if (!chosen) chosen = &variants.front();
  return BaseRef{chosen->factors, chosen->label, chosen->display_name};
}

std::vector<const Variant*> badge_order(const std::vector<Variant>& variants,
                                        const std::optional<std::string>& base_label) {
  std::vector<const Variant*> order;
  order.reserve(variants.size());
  // Labels can repeat, so every Variant carrying the base label goes first, not only the chosen
  // one.
  if (base_label)
    for (const Variant& v : variants)
      if (v.label == *base_label) order.push_back(&v);
  for (const Variant& v : variants)
    if (!base_label || v.label != *base_label) order.push_back(&v);
  return order;
}

std::optional<std::string_view> decline_reason(const Variant& v) {
  if (v.nothing_evaluated) return kNothingEvaluated;
  if (v.samples_executed < 3) return kTooFewSamples;
  // Doubled in 64 bits so that large stated counts cannot wrap.
  if (v.samples_planned && 2 * std::uint64_t{v.samples_executed} < *v.samples_planned)
    return kUnderHalfPlanned;
  // The totals can reach the uint64 maximum, so the doubling is done in 128 bits. Example: 3
  // judged of 7 gives 6 < 7, so the Variant is declined.
  if (2 * static_cast<unsigned __int128>(v.outcomes_judged) < v.outcomes_total)
    return kMostlyUnjudged;
  return std::nullopt;
}

void ranked(std::vector<const Variant*>& variants) {
  static constexpr double kAbsentP50 = std::numeric_limits<double>::max();
  static constexpr std::uint64_t kAbsentAverage = std::numeric_limits<std::uint64_t>::max();
  // A missing p50 or average is replaced by its type's maximum, so such Variants sort after stated
  // ones of equal pass rate. The stable sort keeps discovery order on full ties.
  std::stable_sort(variants.begin(), variants.end(), [](const Variant* a, const Variant* b) {
    const std::uint64_t rate_a = total_order_key(a->pass_rate);
    const std::uint64_t rate_b = total_order_key(b->pass_rate);
    if (rate_a != rate_b) return rate_a > rate_b;
    const std::uint64_t p50_a = total_order_key(a->p50.value_or(kAbsentP50));
    const std::uint64_t p50_b = total_order_key(b->p50.value_or(kAbsentP50));
    if (p50_a != p50_b) return p50_a < p50_b;
    return a->average_ms.value_or(kAbsentAverage) < b->average_ms.value_or(kAbsentAverage);
  });
}

bool is_near_tie(const Variant& previous, const Variant& current) {
  // Pass rates must match bit for bit, so even 0.0 and -0.0 count as different.
  if (std::bit_cast<std::uint64_t>(previous.pass_rate) !=
      std::bit_cast<std::uint64_t>(current.pass_rate))
    return false;
  if (!previous.p50 || !current.p50) return false;
  const double a = *previous.p50;
  const double b = *current.p50;
  // fmax passes over a NaN; with both NaN the comparison below fails.
  const double m = std::fmax(a, b);
  if (!(m > 0)) return false;
  // Example: p50 values of 100 and 104 give 4 < 5.2, a near tie; 100 and 106 give 6 < 5.3, which
  // is false.
  return std::fabs(a - b) < 0.05 * m;
}

Leaderboard leaderboard_order(const std::vector<Variant>& variants) {
  Leaderboard board;
  std::vector<const Variant*> eligible;
  eligible.reserve(variants.size());
  for (const Variant& v : variants) {
    if (auto reason = decline_reason(v))
      board.declined.push_back(Declined{&v, *reason});
    else
      eligible.push_back(&v);
  }
  ranked(eligible);
  board.ranked = html::competition_rank<Variant>(std::move(eligible), is_near_tie);
  return board;
}

std::vector<html::Override> overrides(const Variant& variant, const BaseRef& base) {
  std::vector<html::Override> out;
  for (const html::FactorPair& pair : variant.factors) {
    const html::FactorPair* from = find_factor(base.factors, pair.name);
    // A name the base lacks, or sets to another value, becomes an override carrying the Variant's
    // value.
    if (!from || from->value != pair.value) out.push_back(html::Override{pair.name, pair.value});
  }
  // Base names that the Variant omits follow with no value, after all of the Variant's own names.
  for (const html::FactorPair& pair : base.factors)
    if (!find_factor(variant.factors, pair.name))
      out.push_back(html::Override{pair.name, std::nullopt});
  return out;
}

}  // namespace explore
