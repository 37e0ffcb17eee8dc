/*
 * Renders the measurement report from baseline artefacts. generate collects the YAML documents
 * from a directory and distils each into a MeasurementRecord. It groups the records by service and
 * defers drawing to a write_page closure that owns the groups. append_report writes the page: an
 * overview table when there are several services, then each record's facts, criterion table,
 * postcondition strips, failure breakdown, panels and expected values. rate_drawing picks how each
 * rate bar is drawn, and both rate_cell and append_bar_legend consult it, so the legend explains
 * only the drawings that appear on the page.
 */
#include "measure/report.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "html/discovery.h"
#include "html/format.h"
#include "html/latency.h"
#include "html/page.h"
#include "postconditions/model.h"
#include "postconditions/panels.h"

namespace measure {

namespace {

// capped() clamps the 64-bit counts to this value before they go into StandingsCounts. For
// example, 5,000,000,000 becomes 4,294,967,295.
constexpr std::uint64_t kCountCap = std::numeric_limits<std::uint32_t>::max();

// Returns trials minus successes, but 0 when successes exceed trials, so inconsistent counts never
// wrap around to a huge unsigned value. For example, 7 successes out of 5 trials gives 0.
std::uint64_t failing(const ObservationRow& row) {
  return row.successes > row.trials ? 0 : row.trials - row.successes;
}

std::uint64_t failing(const BaselineCriterion& criterion) {
  return criterion.successes > criterion.trials ? 0 : criterion.trials - criterion.successes;
}

std::uint32_t capped(std::uint64_t count) {
  return static_cast<std::uint32_t>(std::min(count, kCountCap));
}

double clamp_percent(double value) {
  // A NaN or -0 draws nothing, as an empty bar.
  if (!(value > 0)) return 0;
  if (value > 100) return 100;
  return value;
}

std::string one_decimal(double value) { return html::fixed_decimals(value, 1); }

constexpr std::string_view kStripSentence =
    "One square per postcondition, in the contract\u2019s order; its colour is the share of "
    "samples the check held on.";
constexpr std::string_view kPanelSentence =
    "A criterion states postconditions the response must satisfy whatever input drove it. A "
    "sample passes the criterion when every one of them holds on that sample; a cell states the "
    "samples it held on, coloured by that share. Postconditions appear in the order the contract "
    "declares them.";

// Joins the facts that are present with a middle dot: the sample count, the measured instant, and
// the confidence as a whole percent (0.95 gives "95% confidence"). A termination badge is added
// only when the reason is not "COMPLETED". With no facts, nothing is written.
void append_facts(html::Page& page, const MeasurementRecord& record) {
  std::vector<std::string> facts;
  if (record.samples_executed) facts.push_back(fmt::format(FMT_COMPILE("{} samples"), *record.samples_executed));
  if (record.generated_at)
    facts.push_back("measured " + html::escape(html::stated_instant(*record.generated_at)));
  if (record.confidence_level)
    facts.push_back(html::fixed_decimals(*record.confidence_level * 100, 0) + "% confidence");
  if (record.termination_reason && *record.termination_reason != "COMPLETED")
    facts.push_back(html::termination_badge(*record.termination_reason));
  if (facts.empty()) return;
  page += "<p class=\"record-facts\">";
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (i > 0) page += " \u00b7 ";
    page += facts[i];
  }
  page += "</p>\n";
}

// Sums the successes, the failures and the "delivery"-kind failure counts over every row, using
// saturating adds. The notice appears only when nothing succeeded and every failure, of which
// there is at least one, was a delivery failure. For example, rows of 0/4 and 0/2 whose
// distributions hold 4 and 2 delivery failures give 6 delivery failures out of 6, so the notice
// counts 6.
void append_nothing_delivered(html::Page& page, const MeasurementRecord& record) {
  using postconditions::saturating_add;
  std::uint64_t successes = 0, failures = 0, delivery = 0;
  for (const ObservationRow& row : record.observations) {
    successes = saturating_add(successes, row.successes);
    failures = saturating_add(failures, failing(row));
    for (const artefact::FailureDistributionEntry& entry : row.failure_distribution)
      if (entry.kind && *entry.kind == "delivery") delivery = saturating_add(delivery, entry.count);
  }
  if (successes != 0 || delivery == 0 || delivery != failures) return;
  page.format(FMT_COMPILE(
      "<p class=\"nothing-delivered\"><b>Nothing was delivered.</b> Not one of the {} recorded "
      "here received a response, so this record describes the attempt to reach the service and "
      "not the service itself. The breakdown below states what happened; the counts are of "
      "trials, as they always are.</p>\n"),
      html::count_noun(delivery, "sample"));
}

// The legend is written only when some row draws a Band or a Tick; Tick also sets varied. The Tick
// and Plain sentences are added only when rows of that kind exist.
void append_bar_legend(html::Page& page, const MeasurementRecord& record) {
  bool varied = false, tick = false, plain = false;
  for (const ObservationRow& row : record.observations) {
    switch (rate_drawing(row)) {
      case RateDrawing::Band: varied = true; break;
      case RateDrawing::Tick: varied = tick = true; break;
      case RateDrawing::Plain: plain = true; break;
      case RateDrawing::Counts: break;
    }
  }
  if (!varied) return;
  page += "<p class=\"legend\">The solid bar is the rate this many samples actually support: at ";
  if (record.confidence_level)
    page += html::fixed_decimals(*record.confidence_level * 100, 0) + "% confidence";
  else
    page += "the stated confidence";
  page +=
      " the true rate is <b>at least</b> that percentage. The hatched band runs from there to the "
      "rate observed \u2014 the ordinary variation of a run this size, not a range of equally "
      "likely answers. More samples narrow it; nothing else does.";
  if (tick)
    page +=
        " Where the band would be too wide to say anything useful, the bar shows the observed "
        "rate and marks the supported rate with a tick instead.";
  if (plain)
    page +=
        " A criterion showing neither recorded too few samples, or every sample alike, for a "
        "supported rate to mean much at this size.";
  page += "</p>\n";
}

// Each record gets its own heading only when its service has more than one record. The ordinal
// feeds id_prefix so that element ids differ between records on the same page.
void append_record(html::Page& page, const MeasurementRecord& record, bool several, std::size_t ordinal) {
  if (several)
    page.format(FMT_COMPILE("<h3>Measured {}</h3>\n"),
                        record.generated_at ? html::escape(*record.generated_at) : "record");
  append_facts(page, record);
  append_nothing_delivered(page, record);

  const std::string column_name =
      record.generated_at ? html::stated_instant(*record.generated_at) : std::string("record");
  // A single column carries this record's standings and inputs. The postconditions code works on
  // arrays of columns, so each record is rendered as a one-element comparison.
  const postconditions::Column columns[1] = {postconditions::Column{
      .name = column_name,
      .blocks = record.standings,
      .distribution = {},
      .inputs = record.inputs,
      .ordinal = 1,
      .successes = 0,
      .failures = 0,
  }};

  // One column: its criteria are the distinct names of its blocks in first-seen order.
  postconditions::Comparison comparison = postconditions::Comparison::build(columns);
  comparison.id_prefix = postconditions::id_prefix(ordinal);
  // When no criterion has any checks, the Postconditions column, both strip legends and the
  // criterion panels are all left out.
  const bool has_postconditions =
      std::any_of(comparison.criteria.begin(), comparison.criteria.end(),
                  [](const postconditions::CriterionView& view) { return !view.checks.empty(); });

  // A criterion gets the partial-credit badge when any block of that name has optional slack or an
  // optional row. operator[] ORs repeated names together, so a later block that is not partial
  // cannot clear the flag.
  std::unordered_map<std::string_view, bool> partial_credit;
  for (const html::StandingsBlockView& block : record.standings) {
    bool partial = block.optional_slack.has_value() ||
                   std::any_of(block.rows.begin(), block.rows.end(),
                               [](const html::StandingsRowView& row) { return row.optional; });
    partial_credit[block.name] = partial_credit[block.name] || partial;
  }

  page += "<table>\n<thead>\n<tr><th>Criterion</th><th>Observed rate</th>";
  if (has_postconditions)
    page += "<th>Postconditions <span class=\"muted\">(contract order)</span></th>";
  page += "<th>Samples</th></tr>\n</thead>\n<tbody>\n";
  // Rows follow record.observations, which distil fills in the iteration order of the artefact's
  // criteria.
  for (const ObservationRow& row : record.observations) {
    page += "<tr><td>";
    html::append_escaped(page, row.name);
    if (auto it = partial_credit.find(row.name); it != partial_credit.end() && it->second)
      page += " <span class=\"badge partial-credit\">partial credit</span>";
    page += "</td><td class=\"cell\">";
    page += rate_cell(row);
    page += "</td>";
    if (has_postconditions) {
      page += "<td class=\"postconditions\">";
      // Column 0 is the only column in this comparison.
      page += postconditions::strip_for_criterion(comparison, 0, row.name);
      page += "</td>";
    }
    // The Samples column shows the row's trials, not the record's samples_executed.
    page.format(FMT_COMPILE("<td class=\"num\">{}</td></tr>\n"), row.trials);
  }
  page += "</tbody>\n</table>\n";

  if (has_postconditions) postconditions::append_strip_legend(page, kStripSentence);
  append_bar_legend(page, record);

  // There is one failure group per row, in table order, and each group reuses the row's name and
  // distribution.
  std::vector<html::FailureGroup> groups;
  groups.reserve(record.observations.size());
  for (const ObservationRow& row : record.observations)
    groups.push_back(html::FailureGroup{row.name, row.failure_distribution});
  html::append_failure_breakdown(page, "Criterion", groups);

  if (has_postconditions) {
    postconditions::append_strip_legend(page, kPanelSentence);
    const postconditions::PanelContext context(columns);
    for (std::size_t i = 0; i < comparison.criteria.size(); ++i)
      postconditions::append_criterion(page, comparison, comparison.criteria[i], i, columns,
                                       context);
    page +=
        "<p class=\"legend\">Counts are out of every sample: a postcondition judged once and "
        "skipped five times reads 1/6, not 1/1.</p>\n";
  }
  // Expected values are appended whether or not the record has postconditions.
  postconditions::append_expected_values(page, comparison, columns);
}

}  // namespace

std::string_view extra_style() {
  return ".record-facts { color: var(--text-muted); font-size: 0.8rem; margin: 0.25rem 0 0.5rem; }"
         "h2 .measured-under { color: var(--text-muted); font-size: 0.8rem; font-weight: 400; }"
         ".bar-track.varied { position: relative; width: 120px; }"
         ".ordinary-variation { position: absolute; top: 0; bottom: 0;background: "
         "repeating-linear-gradient(45deg, var(--pass-color) 0 2px, transparent 2px 5px);"
         "border-top: 1px solid var(--border-color); border-bottom: 1px solid "
         "var(--border-color); }"
         ".observed-mark, .bound-mark { position: absolute; top: -3px; bottom: -3px; width: "
         "2px;background: var(--text-color); }"
         ".at-least { color: var(--text-muted); }";
}

// Takes the artefact by value and moves its strings and vectors into the record. Only criteria
// that have standings produce a standings block. That block carries a bound only when a Wilson
// lower bound is present, paired with the record-wide confidence level. Every criterion yields an
// ObservationRow whether or not it has standings.
MeasurementRecord distil(BaselineArtefact artefact) {
  MeasurementRecord record;
  record.service = MeasuredService{std::move(artefact.service_name),
                                   std::move(artefact.service_contract_id)};
  if (artefact.execution) {
    record.samples_executed = artefact.execution->samples_executed;
    record.termination_reason = std::move(artefact.execution->termination_reason);
  }
  record.confidence_level = artefact.confidence_level;
  record.generated_at = std::move(artefact.generated_at);
  record.observations.reserve(artefact.criteria.size());
  for (auto& [name, criterion] : artefact.criteria) {
    if (criterion.standings) {
      std::optional<html::StandingsBound> bound;
      if (criterion.wilson_lower_bound)
        bound = html::StandingsBound{*criterion.wilson_lower_bound, artefact.confidence_level};
      record.standings.push_back(html::StandingsBlockView::of_stated(
          name, *criterion.standings,
          html::StandingsCounts{capped(criterion.successes), capped(failing(criterion))}, bound));
    }
    record.observations.push_back(ObservationRow{
        .name = name,
        .observed_pass_rate = criterion.observed_pass_rate,
        .wilson_lower_bound = criterion.wilson_lower_bound,
        .successes = criterion.successes,
        .trials = criterion.trials,
        .failure_distribution = std::move(criterion.failure_distribution),
    });
  }
  record.inputs = std::move(artefact.inputs);
  return record;
}

// Appends each record to its service's list in the order given. A service seen for the first time
// gets an empty list first.
MeasuredGroups group_records(std::vector<MeasurementRecord> records) {
  MeasuredGroups groups;
  for (MeasurementRecord& record : records) {
    auto it = groups.find(record.service);
    if (it == groups.end()) it = groups.try_emplace(record.service).first;
    it->second.push_back(std::move(record));
  }
  return groups;
}

// The Criteria column counts distinct criterion names across all of a service's records. For
// example, two records that both have a and b, where one also has c, give 3. The string_views
// point into rows of groups, which outlive the set.
void append_overview(html::Page& page, const MeasuredGroups& groups) {
  page +=
      "<h2>Overview</h2>\n<table>\n<thead>\n<tr><th>Service</th><th>Contract</th><th>Records</th>"
      "<th>Criteria</th></tr>\n</thead>\n<tbody>\n";
  for (const auto& [service, records] : groups) {
    std::unordered_set<std::string_view> criteria;
    for (const MeasurementRecord& record : records)
      for (const ObservationRow& row : record.observations) criteria.insert(row.name);
    page.format(FMT_COMPILE(
        "<tr><td>{}</td><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td></tr>\n"),
        html::escape(service.service_name), html::escape(service.service_contract_id),
        records.size(), criteria.size());
  }
  page += "</tbody>\n</table>\n";
}

// A value within 0.05 of a whole number prints with no decimals. For example, 99.96 gives "100%",
// while 99.94 gives "99.9%" and 87.5 gives "87.5%".
std::string percentage_text(double value) {
  if (std::fabs(value - std::round(value)) < 0.05) return html::fixed_decimals(value, 0) + "%";
  return html::fixed_decimals(value, 1) + "%";
}

// Counts is used when there is no observed rate, and Plain when there is no bound or no trials.
// The gap is measured in rate units. For example, observed 0.9 with bound 0.75 gives a gap of
// 0.15, which is a Band. Observed 0.6 with bound 0.3 at 6/10 gives a gap of 0.3 with mixed
// results, which is a Tick. A gap of zero or less, a NaN, or a wide gap with every sample alike
// falls through to Plain.
RateDrawing rate_drawing(const ObservationRow& row) {
  if (!row.observed_pass_rate) return RateDrawing::Counts;
  if (!row.wilson_lower_bound || row.trials == 0) return RateDrawing::Plain;
  const double gap = *row.observed_pass_rate - *row.wilson_lower_bound;
  if (gap > 0 && gap <= 0.2) return RateDrawing::Band;
  if (gap > 0.2 && row.successes != 0 && row.successes != row.trials) return RateDrawing::Tick;
  return RateDrawing::Plain;
}

std::string rate_cell(const ObservationRow& row) {
  const RateDrawing drawing = rate_drawing(row);
  // Counts draws no bar, only successes/trials.
  if (drawing == RateDrawing::Counts) return fmt::format(FMT_COMPILE("{}/{}"), row.successes, row.trials);
  const double observed = *row.observed_pass_rate * 100;
  const std::string counts = fmt::format(FMT_COMPILE("({}/{})"), row.successes, row.trials);
  // The bar width uses the clamped rate, while the text states the unclamped percentage.
  if (drawing == RateDrawing::Plain)
    return fmt::format(FMT_COMPILE(
        "<span class=\"bar-track\"><span class=\"bar-fill pass\" style=\"width:{}%\"></span>"
        "</span> {} {}"),
        one_decimal(clamp_percent(observed)), percentage_text(observed), counts);

  const double bound = *row.wilson_lower_bound * 100;
  const double oc = clamp_percent(observed);
  const double wc = clamp_percent(bound);
  // A Band's solid fill ends at the bound, while a Tick's fill ends at the observed rate. For
  // example, a Band with observed 0.9 and bound 0.75 gives a fill of 75.0%, a hatched band
  // starting at 75.0 that is 15.0 wide, and an observed mark at 90.0.
  std::string bar = fmt::format(FMT_COMPILE(
      "<span class=\"bar-track varied\" title=\"observed {} \u00b7 at least {}\">"
      "<span class=\"bar-fill pass\" style=\"width:{}%\"></span>"),
      html::shortest_decimal(*row.observed_pass_rate),
      html::shortest_decimal(*row.wilson_lower_bound),
      one_decimal(drawing == RateDrawing::Band ? wc : oc));
  if (drawing == RateDrawing::Band)
    bar += fmt::format(FMT_COMPILE(
        "<span class=\"ordinary-variation\" style=\"left:{}%;width:{}%\"></span>"
        "<span class=\"observed-mark\" style=\"left:{}%\"></span>"),
        one_decimal(wc), one_decimal(std::max(oc - wc, 0.0)), one_decimal(oc));
  else
    bar += fmt::format(FMT_COMPILE("<span class=\"bound-mark\" style=\"left:{}%\"></span>"), one_decimal(wc));
  bar += "</span>";
  return fmt::format(FMT_COMPILE("{} {} {} \u00b7 <span class=\"at-least\">at least {}</span>"), bar,
                     percentage_text(observed), counts, percentage_text(bound));
}

// options is not used. report.count is the number of documents collected, which is taken before
// the artefacts are moved into records.
html::GenerateResult MeasureReport::generate(const std::string& dir, const html::RenderOptions& options) {
  (void)options;
  auto collected = html::collect_yaml_documents<BaselineArtefact>(dir, "zintu-baseline-1");
  if (!collected) return std::unexpected(collected.error());
  html::RenderedReport report;
  report.count = collected->records.size();
  report.skipped = std::move(collected->skipped);

  std::vector<MeasurementRecord> records;
  records.reserve(collected->records.size());
  for (BaselineArtefact& artefact : collected->records) records.push_back(distil(std::move(artefact)));
  // Only the moved-from artefacts are dropped here; report.skipped has already been taken.
  collected->records.clear();
  // The closure owns the grouped records, so the page can be written after generate returns.
  report.write_page = [groups = group_records(std::move(records))](html::Page& page) {
    append_report(page, groups);
  };
  return report;
}

// When there is a single service, the title names it, the overview table is left out, and the
// contract id appears as a legend line rather than in an h2. groups.begin() is read only in that
// case, when groups is non-empty. With no groups at all, the page gets the generic title and an
// empty overview table.
void append_report(html::Page& page, const MeasuredGroups& groups) {
  std::size_t ordinal = 0;  // of the record on the page, for its element ids
  const bool single = groups.size() == 1;
  const std::string title = single ? "Zintu Measurement: " + groups.begin()->first.service_name
                                   : std::string("Zintu Measurement Report");
  html::append_page_start(page, title, extra_style());
  if (!single) append_overview(page, groups);
  for (const auto& [service, group] : groups) {
    if (single)
      page.format(FMT_COMPILE(
          "<p class=\"legend\">measured under <span class=\"measured-under\">{}</span></p>\n"),
          html::escape(service.service_contract_id));
    else
      page.format(FMT_COMPILE("<h2>{} <span class=\"measured-under\">{}</span></h2>\n"),
                          html::escape(service.service_name),
                          html::escape(service.service_contract_id));
    // The ordinal counts records across all services, starting at 1, so element ids stay distinct
    // over the whole page.
    for (const MeasurementRecord& record : group) append_record(page, record, group.size() > 1, ++ordinal);
  }
  html::append_page_end(page);
}

}  // namespace measure
