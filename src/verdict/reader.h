#pragma once
// Reads one verdict record (an XML document) into a VerdictRun.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "artefact/records.h"
#include "html/report.h"
#include "html/standings.h"
#include "xml/document.h"

namespace verdict {

/// The namespace every structural element of a verdict record stands in.
inline constexpr std::string_view record_namespace = "http://zintu.dev/verdict/1.0";

/// One criterion of per-criterion, every text as written.
struct CriterionRow {
  std::string id;
  std::string verdict;
  std::string pass;
  std::string total;
  std::string observed_rate;
  std::optional<std::string> threshold;
};

/// One verdict record.
struct VerdictRun {
  std::optional<std::uint64_t> successes;
  std::string use_case_id;
  std::vector<CriterionRow> criteria;
  std::vector<html::StandingsBlockView> standings;  // in the order of the criteria they belong to
  std::vector<artefact::FailureDistributionEntry> failure_distribution;
  std::optional<std::string> timestamp;
  std::optional<std::string> samples_executed;
  std::optional<std::string> intent;
  std::optional<std::string> termination_reason;
  std::optional<std::string> composite_verdict;
};

/// Reads the (already checked) root element; appends one note per tolerated flaw, naming `path`.
std::expected<VerdictRun, html::SkipInvalidDocument> distil(const xml::Element& root, std::string_view path,
                                                            std::vector<html::Note>& notes);

/// The first direct child of `parent` with this local name in the record namespace.
std::optional<xml::Element> element(const xml::Element& parent, std::string_view local_name);

/// One standings row with its observed values; none when the row is malformed.
std::optional<html::StandingsRowView> standings_row(const xml::Element& row);

/// The well-formed check entries of one failure-distribution element, in document order.
std::vector<artefact::FailureDistributionEntry> collect_failure_distribution(const xml::Element& distribution);

/// An optional '+', then ASCII digits only, within 64 bits.
std::optional<std::uint64_t> parse_unsigned64(std::string_view text);
/// An optional '+', then ASCII digits only, within 32 bits.
std::optional<std::uint32_t> parse_unsigned32(std::string_view text);
/// A decimal floating-point number or inf/infinity/nan in any case, optionally signed; no spaces.
std::optional<double> parse_float(std::string_view text);

}  // namespace verdict
