// Reading records from the YAML value tree: field kinds, presences, messages.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "artefact/read.h"
#include "artefact/records.h"
#include "measure/records.h"
#include "yaml/tree.h"
#include "yaml/value.h"

namespace {

using yaml::YamlValue;
using Cases = std::vector<std::pair<std::string, std::string>>;

// Parses the text into a value tree and reads record R from it. A parse failure is recorded as a
// test failure and returned as the text "parse failure", so a case in expect_failures that does
// not parse also fails its message check.
template <class R>
std::expected<R, std::string> read(std::string_view text) {
  auto tree = YamlValue::parse(text);
  if (!tree) {
    ADD_FAILURE() << "does not parse: " << text << ": " << tree.error().message;
    return std::unexpected("parse failure");
  }
  return artefact::read_record<R>(*tree);
}

// A failed read is recorded as a non-fatal failure and gives a default-constructed R, so the
// checks after it still run, on default values. R must therefore be default-constructible.
template <class R>
R read_ok(std::string_view text) {
  auto r = read<R>(text);
  EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error());
  return r ? std::move(*r) : R{};
}

// Each text fails with exactly its message.
template <class R>
void expect_failures(const Cases& cases) {
  // Each case is read on its own. A text that reads although it should fail is recorded, and the
  // loop goes on to the next case.
  for (const auto& [text, message] : cases) {
    auto r = read<R>(text);
    if (r) {
      ADD_FAILURE() << "reads although it should fail: " << text;
      continue;
    }
    EXPECT_EQ(r.error(), message) << text;
  }
}

// ---------------------------------------------------------------------------------------
// Field kinds and the record procedure, on the small shared records.

TEST(ReadRecord, CountKinds) {
  // u32 fields take only integers in 0..4294967295. A negative or oversized integer is an invalid
  // value, while a float, even a whole one like 2.0 or 1e3 (shown as 1000.0), is an invalid type.
  // Quoted text is not converted. A tag is looked through, and the message names the inner kind.
  expect_failures<artefact::Execution>({
      {"samplesExecuted: -1", "invalid value: integer `-1`, expected u32"},
      {"samplesExecuted: 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"samplesExecuted: 18446744073709551615", "invalid value: integer `18446744073709551615`, expected u32"},
      {"samplesExecuted: 2.0", "invalid type: floating point `2.0`, expected u32"},
      {"samplesExecuted: 1e3", "invalid type: floating point `1000.0`, expected u32"},
      {"samplesExecuted: '7'", "invalid type: string \"7\", expected u32"},
      {"samplesExecuted: null", "invalid type: unit value, expected u32"},
      {"samplesExecuted: [1]", "invalid type: sequence, expected u32"},
      {"samplesExecuted: {a: 1}", "invalid type: map, expected u32"},
      {"samplesExecuted: !x true", "invalid type: boolean `true`, expected u32"},
  });
  // A tagged null is a present value of unit kind, not an absent field.
  expect_failures<artefact::Cost>({
      {"avgTimePerSampleMs: 12.5", "invalid type: floating point `12.5`, expected u64"},
      {"avgTokensPerSample: -3", "invalid value: integer `-3`, expected u64"},
      {"avgTokensPerSample: !x ~", "invalid type: unit value, expected u64"},
  });
  // 4294967295 is the largest u32 value and reads back unchanged.
  EXPECT_EQ(read_ok<artefact::Execution>("samplesExecuted: 4294967295").samples_executed, 4294967295u);
  // The tag is dropped and the hexadecimal integer 0x10 reads as 16.
  EXPECT_EQ(read_ok<artefact::Execution>("samplesExecuted: !x 0x10").samples_executed, 16u);
  // The largest u64 value reads back unchanged.
  EXPECT_EQ(read_ok<artefact::Cost>("avgTokensPerSample: 18446744073709551615").avg_tokens_per_sample,
            18446744073709551615u);
}

// f64 fields take integers too: 1 reads as 1.0, -3 as -3.0, and .inf as infinity.
TEST(ReadRecord, FloatTextAndBooleanKinds) {
  auto s = read_ok<artefact::Statistics>("observed: 1\nsuccesses: 0\nfailures: 0");
  EXPECT_EQ(s.observed, 1.0);
  EXPECT_EQ(read_ok<artefact::Statistics>("observed: -3\nsuccesses: 0\nfailures: 0").observed, -3.0);
  EXPECT_TRUE(std::isinf(read_ok<artefact::Statistics>("observed: .inf\nsuccesses: 0\nfailures: 0").observed));
  // An f64 field rejects quoted text and booleans, and the u32 field `successes` rejects 2.5.
  expect_failures<artefact::Statistics>({
      {"observed: '0.5'\nsuccesses: 0\nfailures: 0", "invalid type: string \"0.5\", expected f64"},
      {"observed: true\nsuccesses: 0\nfailures: 0", "invalid type: boolean `true`, expected f64"},
      {"observed: 1\nsuccesses: 2.5\nfailures: 0", "invalid type: floating point `2.5`, expected u32"},
  });
  // A text field converts nothing to text. Only an untagged null counts as absent.
  expect_failures<artefact::Convergence>({
      {"terminationReason: 42", "invalid type: integer `42`, expected a string"},
      {"terminationReason: true", "invalid type: boolean `true`, expected a string"},
      {"terminationReason: 1.5", "invalid type: floating point `1.5`, expected a string"},
      // only an untagged null is none
      {"terminationReason: !x ~", "invalid type: unit value, expected a string"},
  });
  // A quoted "true" is text, not a boolean. A null `held` is rejected because the field is
  // required.
  expect_failures<artefact::ObservedExemplar>({
      {"excerpt: e\ncount: 1\nheld: 'true'", "invalid type: string \"true\", expected a boolean"},
      {"excerpt: e\ncount: 1\nheld: ~", "invalid type: unit value, expected a boolean"},
      {"excerpt: 7\ncount: 1\nheld: true", "invalid type: integer `7`, expected a string"},
  });
  // Tags on any field are dropped. The escape in the double-quoted text becomes a real line break,
  // and the upper-case FALSE reads as false.
  auto e = read_ok<artefact::ObservedExemplar>("excerpt: !t \"a\\nb\"\ncount: !c 3\nheld: !h FALSE");
  EXPECT_EQ(e.excerpt, "a\nb");
  EXPECT_EQ(e.count, 3u);
  EXPECT_FALSE(e.held);
}

// How a record read treats its mapping's keys and kinds.
TEST(ReadRecord, RecordProcedure) {
  // Null and tagged null read as an empty record and then report the first missing required field.
  // Other non-mapping kinds report a type error naming the struct. Keys must be text. A tagged key
  // counts as the same key, so it is a duplicate, and that duplicate is found before its value is
  // read.
  expect_failures<artefact::Execution>({
      {"samplesPlanned: 3", "missing field `samplesExecuted`"},
      {"~", "missing field `samplesExecuted`"},
      {"!x ~", "missing field `samplesExecuted`"},
      {"[1]", "invalid type: sequence, expected struct Execution"},
      {"text", "invalid type: string \"text\", expected struct Execution"},
      {"5: 1\nsamplesExecuted: 1", "invalid type: integer `5`, expected field identifier"},
      {"? [a]\n: 1", "invalid type: sequence, expected field identifier"},
      {"samplesExecuted: 1\n!x samplesExecuted: 2", "duplicate field `samplesExecuted`"},
      // the duplicate is found before its value is read
      {"samplesExecuted: 1\n!x samplesExecuted: bad", "duplicate field `samplesExecuted`"},
      // failures in document order come before missing keys
      {"samplesPlanned: x", "invalid type: string \"x\", expected u32"},
      // letter case matters, and merge keys supply nothing
      {"SamplesExecuted: 1", "missing field `samplesExecuted`"},
      {"<<: {samplesExecuted: 1}", "missing field `samplesExecuted`"},
  });
  // Unknown keys with any content, a "<<" key with a non-mapping value, and a null `schemaVersion`
  // are all ignored. Optional fields that are not given stay unset.
  auto e = read_ok<artefact::Execution>("samplesExecuted: 3\nunknown: [1, {a: !x b}]\n<<: 5\nschemaVersion: ~");
  EXPECT_EQ(e.samples_executed, 3u);
  EXPECT_FALSE(e.samples_planned.has_value());
  EXPECT_FALSE(e.termination_reason.has_value());
  // a tagged record, with tagged keys, reads as if untagged
  e = read_ok<artefact::Execution>("!exec {!k samplesExecuted: 3, samplesPlanned: ~, terminationReason: DONE}");
  EXPECT_EQ(e.samples_executed, 3u);
  EXPECT_FALSE(e.samples_planned.has_value());
  EXPECT_EQ(e.termination_reason, "DONE");
  // a record without required keys reads from an empty mapping and from null
  EXPECT_FALSE(read_ok<artefact::Cost>("{}").avg_time_per_sample_ms.has_value());
  EXPECT_FALSE(read_ok<artefact::Cost>("~").avg_tokens_per_sample.has_value());
}

TEST(ReadRecord, ListsOfRecordsAndCounts) {
  // The list keeps document order; [30, 10, 20] is not sorted by the reader.
  auto l = read_ok<artefact::Latency>("p50Ms: 12\nsortedPassingLatenciesMs: [30, 10, 20]");
  EXPECT_EQ(l.p50_ms, 12.0);
  EXPECT_EQ(l.sorted_passing_latencies_ms, (std::vector<std::uint64_t>{30, 10, 20}));
  // A null list reads as empty, and a tagged list reads like an untagged one.
  EXPECT_TRUE(read_ok<artefact::Latency>("sortedPassingLatenciesMs: ~").sorted_passing_latencies_ms.empty());
  EXPECT_EQ(read_ok<artefact::Latency>("sortedPassingLatenciesMs: !x [1]").sorted_passing_latencies_ms.size(), 1u);
  // The list is required. An element's failure names the element's expected kind, and a mapping or
  // a scalar in place of the list is a type error.
  expect_failures<artefact::Latency>({
      {"p50Ms: 1", "missing field `sortedPassingLatenciesMs`"},
      {"sortedPassingLatenciesMs: [1, 12.5]", "invalid type: floating point `12.5`, expected u64"},
      {"sortedPassingLatenciesMs: {a: 1}", "invalid type: map, expected a sequence"},
      {"sortedPassingLatenciesMs: 5", "invalid type: integer `5`, expected a sequence"},
  });
  // `kind`, `inputIndex` and `inputExcerpt` in a failure-distribution entry are optional, and a
  // null `inputIndex` leaves it unset.
  auto s = read_ok<artefact::Statistics>(
      "observed: 0.5\nsuccesses: 1\nfailures: 2\nfailureDistribution:\n"
      "  - {condition: timeout, count: 2, kind: delivery, inputIndex: 3, inputExcerpt: hi}\n"
      "  - {condition: other, count: 0, inputIndex: ~}\n");
  ASSERT_EQ(s.failure_distribution.size(), 2u);
  EXPECT_EQ(s.failure_distribution[0].condition, "timeout");
  EXPECT_EQ(s.failure_distribution[0].kind, "delivery");
  EXPECT_EQ(s.failure_distribution[0].input_index, 3u);
  EXPECT_FALSE(s.failure_distribution[1].input_index.has_value());
  EXPECT_FALSE(s.criteria.has_value());
  EXPECT_TRUE(
      read_ok<artefact::Statistics>("observed: 0\nsuccesses: 0\nfailures: 0\nfailureDistribution: ~").failure_distribution.empty());
  // An entry's failures surface unchanged, and the three top-level counts are each required.
  expect_failures<artefact::Statistics>({
      {"observed: 0\nsuccesses: 0\nfailures: 0\nfailureDistribution: [{condition: c, count: -1}]",
       "invalid value: integer `-1`, expected u32"},
      {"observed: 0\nsuccesses: 0\nfailures: 0\nfailureDistribution: [~]", "missing field `condition`"},
      {"observed: 0\nsuccesses: 0\nfailures: 0\nfailureDistribution: [{condition: c}]", "missing field `count`"},
      {"observed: 0\nsuccesses: 0\nfailures: 0\nfailureDistribution: [7]",
       "invalid type: integer `7`, expected struct FailureDistributionEntry"},
      {"successes: 0", "missing field `observed`"},
      {"observed: 0\nfailures: 0", "missing field `successes`"},
      {"observed: 0\nsuccesses: 0", "missing field `failures`"},
  });
  // `inputIndex` and `inputExcerpt` are both required.
  expect_failures<artefact::InputPresentation>({
      {"{}", "missing field `inputIndex`"},
      {"inputIndex: 1", "missing field `inputExcerpt`"},
      {"[]", "invalid type: sequence, expected struct InputPresentation"},
  });
}

// `criteria` keeps document order and keeps repeated names, including the one behind a tag, as
// three separate pairs. Compare the factors map in FactorValues and the baseline criteria below,
// where a later name replaces the earlier one.
TEST(ReadRecord, CriterionTalliesAndStandings) {
  const std::string stats = "observed: 0\nsuccesses: 0\nfailures: 0\n";
  auto s = read_ok<artefact::Statistics>(stats +
                                         "criteria:\n"
                                         "  b: {observedPassRate: 1, pass: 2, fail: 0}\n"
                                         "  a: {observedPassRate: 0.5, pass: 1, fail: 1, standings: ~}\n"
                                         "  !t b: {observedPassRate: 0, pass: 0, fail: 3}\n");
  ASSERT_TRUE(s.criteria.has_value());
  ASSERT_EQ(s.criteria->size(), 3u);
  EXPECT_EQ((*s.criteria)[0].first, "b");
  EXPECT_EQ((*s.criteria)[1].first, "a");
  EXPECT_EQ((*s.criteria)[2].first, "b");
  EXPECT_EQ((*s.criteria)[2].second.fail, 3u);
  EXPECT_FALSE((*s.criteria)[1].second.standings.has_value());
  // An empty mapping makes `criteria` present but empty, whereas null leaves it unset.
  EXPECT_TRUE(read_ok<artefact::Statistics>(stats + "criteria: {}").criteria->empty());
  EXPECT_FALSE(read_ok<artefact::Statistics>(stats + "criteria: ~").criteria.has_value());
  // Criterion names must be text, a sequence is not a mapping, and a present `standings` block
  // needs its `rows` field.
  expect_failures<artefact::Statistics>({
      {stats + "criteria: [a]", "invalid type: sequence, expected a mapping"},
      {stats + "criteria: {3: {observedPassRate: 1, pass: 1, fail: 0}}", "invalid type: integer `3`, expected a string"},
      {stats + "criteria: {a: ~}", "missing field `observedPassRate`"},
      {stats + "criteria: {a: {observedPassRate: 1}}", "missing field `pass`"},
      {stats + "criteria: {a: {observedPassRate: 1, pass: 1}}", "missing field `fail`"},
      {stats + "criteria: {a: {observedPassRate: 1, pass: 1, fail: 0, standings: {}}}", "missing field `rows`"},
      {stats + "criteria: {a: {observedPassRate: 1, pass: 1, fail: 0, standings: 3}}",
       "invalid type: integer `3`, expected struct StandingsBlock"},
      {stats + "criteria: {a: 5}", "invalid type: integer `5`, expected struct CriterionTally"},
  });

  // A null `rows` reads as an empty list.
  EXPECT_TRUE(read_ok<artefact::StandingsBlock>("rows: ~").rows.empty());
  // The required fields of a standings row; each test below appends the rest.
  const std::string row = "inputIndex: 4\ncheck: c\noptional: false\npassed: 1\nfailed: 2\nskipped: 3\nobservedFraction: 0.25\n";
  // `provenance` is text kept as written. Without the keys, `observed` stays empty and `elided` is
  // 0.
  auto r = read_ok<artefact::StandingsRow>(row + "provenance: Criterion");
  EXPECT_EQ(r.input_index, 4u);
  EXPECT_EQ(r.skipped, 3u);
  EXPECT_EQ(r.provenance, "Criterion");
  EXPECT_TRUE(r.observed.empty());
  EXPECT_EQ(r.elided, 0u);
  r = read_ok<artefact::StandingsRow>(row + "observed:\n  - {excerpt: x, count: 2, held: true}\nelided: 7");
  ASSERT_EQ(r.observed.size(), 1u);
  EXPECT_TRUE(r.observed[0].held);
  EXPECT_EQ(r.elided, 7u);
  // `elided` defaults to 0 only when it is missing; a null value is rejected. Missing fields are
  // reported one at a time, in the order the fields are added here.
  expect_failures<artefact::StandingsRow>({
      {row + "elided: ~", "invalid type: unit value, expected u64"},
      {row + "provenance: 1", "invalid type: integer `1`, expected a string"},
      {row + "observed: {a: 1}", "invalid type: map, expected a sequence"},
      {"inputIndex: 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"inputIndex: 1\ncheck: c\noptional: yes", "invalid type: string \"yes\", expected a boolean"},
      {"inputIndex: 1\ncheck: c\noptional: true\npassed: -1", "invalid value: integer `-1`, expected u64"},
      {"{}", "missing field `inputIndex`"},
      {"inputIndex: 1", "missing field `check`"},
      {"inputIndex: 1\ncheck: c", "missing field `optional`"},
      {"inputIndex: 1\ncheck: c\noptional: true", "missing field `passed`"},
      {"inputIndex: 1\ncheck: c\noptional: true\npassed: 1", "missing field `failed`"},
      {"inputIndex: 1\ncheck: c\noptional: true\npassed: 1\nfailed: 1", "missing field `skipped`"},
      {"inputIndex: 1\ncheck: c\noptional: true\npassed: 1\nfailed: 1\nskipped: 1", "missing field `observedFraction`"},
  });
  // `excerpt`, `count` and `held` are each required.
  expect_failures<artefact::ObservedExemplar>({
      {"{}", "missing field `excerpt`"},
      {"excerpt: e", "missing field `count`"},
      {"excerpt: e\ncount: 1", "missing field `held`"},
  });
}

// Factors form a map ordered by name. Quoted text stays text, any number (integer, hexadecimal or
// float) becomes a double, booleans stay booleans, and plain words become text. Here 0x10 gives
// 16.0 and .inf gives infinity.
TEST(ReadRecord, FactorValues) {
  const std::string head = "iteration: 1\nscore: 0\nexecution: {samplesExecuted: 1}\n"
                           "statistics: {observed: 0, successes: 0, failures: 0}\n";
  auto it = read_ok<artefact::OptimizeIteration>(
      head + "factors: {t: '1', u: 1, v: -3, w: 1.5, x: 0x10, y: .inf, z: true, a: text}");
  const auto& f = it.factors;
  ASSERT_EQ(f.size(), 8u);
  EXPECT_EQ(f.begin()->first, "a");  // ordered by name
  EXPECT_EQ(std::get<std::string>(f.at("t")), "1");
  EXPECT_EQ(std::get<double>(f.at("u")), 1.0);
  EXPECT_EQ(std::get<double>(f.at("v")), -3.0);
  EXPECT_EQ(std::get<double>(f.at("w")), 1.5);
  EXPECT_EQ(std::get<double>(f.at("x")), 16.0);
  EXPECT_TRUE(std::isinf(std::get<double>(f.at("y"))));
  EXPECT_EQ(std::get<bool>(f.at("z")), true);
  // a name repeated behind a tag replaces the earlier value
  it = read_ok<artefact::OptimizeIteration>(head + "factors: {a: 1, !k a: 2}");
  EXPECT_EQ(std::get<double>(it.factors.at("a")), 2.0);
  EXPECT_TRUE(read_ok<artefact::OptimizeIteration>(head + "factors: ~").factors.empty());

  // Null, a sequence and a mapping match no factor kind. Any tag inside a factor value, even
  // nested in a sequence or on an inner key, gives the tagged message instead.
  const std::string nomatch = "data did not match any variant of untagged enum FactorValue";
  const std::string tagged = "untagged and internally tagged enums do not support enum input";
  expect_failures<artefact::OptimizeIteration>({
      {head + "factors: {a: ~}", nomatch},
      {head + "factors: {a: [1]}", nomatch},
      {head + "factors: {a: {b: 1}}", nomatch},
      {head + "factors: {a: !x 5}", tagged},
      {head + "factors: {a: !x ~}", tagged},
      {head + "factors: {a: [1, !x 2]}", tagged},
      {head + "factors: {a: {!k b: 1}}", tagged},
      {head + "factors: {1: a}", "invalid type: integer `1`, expected a string"},
      {head + "factors: [a]", "invalid type: sequence, expected a map"},
  });
}

// ---------------------------------------------------------------------------------------
// The top-level records.

const std::string kExecution = "execution: {samplesExecuted: 5}\n";
// Shared fragments that end in a line break, so they can be appended to other record text.
const std::string kStatistics = "statistics: {observed: 1, successes: 5, failures: 0}\n";

// `schemaVersion` is not required. `baseConfiguration` defaults to false, and `cost: {}` gives a
// present cost with its fields unset. A tag on the whole document and an unknown `extra` key do
// not stop the read.
TEST(ReadRecord, ExploreArtefact) {
  auto a = read_ok<artefact::ExploreArtefact>("schemaVersion: zintu-explore-1\nserviceContractId: svc\n" + kExecution +
                                              kStatistics);
  EXPECT_EQ(a.service_contract_id, "svc");
  EXPECT_FALSE(a.configuration.has_value());
  EXPECT_FALSE(a.configuration_name.has_value());
  EXPECT_FALSE(a.base_configuration);
  EXPECT_TRUE(a.factors.empty());
  EXPECT_EQ(a.execution.samples_executed, 5u);
  EXPECT_FALSE(a.latency.has_value());
  EXPECT_FALSE(a.cost.has_value());
  EXPECT_TRUE(a.inputs.empty());

  a = read_ok<artefact::ExploreArtefact>(
      "!doc\nserviceContractId: svc\nconfiguration: ~\nbaseConfiguration: true\ncost: {}\n"
      "inputs: [{inputIndex: 0, inputExcerpt: x}]\nextra: [1, 2]\n" + kExecution + kStatistics);
  EXPECT_FALSE(a.configuration.has_value());
  EXPECT_TRUE(a.base_configuration);
  ASSERT_TRUE(a.cost.has_value());
  EXPECT_FALSE(a.cost->avg_time_per_sample_ms.has_value());
  ASSERT_EQ(a.inputs.size(), 1u);

  // The first missing required field is reported in field order, nested failures surface
  // unchanged, and a null `baseConfiguration` is rejected rather than defaulted.
  expect_failures<artefact::ExploreArtefact>({
      {"schemaVersion: x", "missing field `serviceContractId`"},
      {"serviceContractId: svc", "missing field `execution`"},
      {"serviceContractId: svc\n" + kExecution, "missing field `statistics`"},
      {"execution: {samplesPlanned: 1}", "missing field `samplesExecuted`"},
      {"execution: [1]", "invalid type: sequence, expected struct Execution"},
      {"serviceContractId: svc\nbaseConfiguration: ~\n" + kExecution + kStatistics,
       "invalid type: unit value, expected a boolean"},
      {"serviceContractId: svc\nlatency: {}\n" + kExecution + kStatistics, "missing field `sortedPassingLatenciesMs`"},
      {"serviceContractId: svc\ncost: {avgTimePerSampleMs: 12.5}\n" + kExecution + kStatistics,
       "invalid type: floating point `12.5`, expected u64"},
      {"[1]", "invalid type: sequence, expected struct ExploreArtefact"},
  });
}

// A full exploration document in block style. The quoted "1" of `optionalSlack` stays text, the
// integer `observedFraction` reads as 1.0, and fields not given (`form`, `p99Ms`) stay unset.
TEST(ReadRecord, WholeExplorationDocument) {
  auto a = read_ok<artefact::ExploreArtefact>(R"(schemaVersion: zintu-explore-1
serviceContractId: svc
configuration: "desc"
configurationName: base
factors: {temperature: 0.5, model: m}
execution: {samplesPlanned: 10, samplesExecuted: 10, terminationReason: COMPLETED}
statistics:
  observed: 0.9
  successes: 9
  failures: 1
  criteria:
    c1:
      observedPassRate: 1.0
      pass: 9
      fail: 0
      standings:
        optionalSlack: "1"
        rows:
          - inputIndex: 0
            check: "x == 1"
            optional: false
            passed: 1
            failed: 0
            skipped: 0
            observedFraction: 1
            provenance: criterion
            path: $.x
            observed: [{excerpt: a, count: 1, held: true}]
            elided: 2
latency: {p50Ms: 1, p95Ms: 2.5, sortedPassingLatenciesMs: [1, 2, 3]}
cost: {avgTimePerSampleMs: 3, avgTokensPerSample: 4}
)");
  EXPECT_EQ(a.configuration, "desc");
  EXPECT_EQ(a.configuration_name, "base");
  EXPECT_EQ(std::get<double>(a.factors.at("temperature")), 0.5);
  EXPECT_EQ(a.execution.samples_planned, 10u);
  EXPECT_EQ(a.execution.termination_reason, "COMPLETED");
  ASSERT_TRUE(a.statistics.criteria.has_value());
  const auto& [name, tally] = a.statistics.criteria->at(0);
  EXPECT_EQ(name, "c1");
  ASSERT_TRUE(tally.standings.has_value());
  EXPECT_EQ(tally.standings->optional_slack, "1");
  ASSERT_EQ(tally.standings->rows.size(), 1u);
  const artefact::StandingsRow& row = tally.standings->rows[0];
  EXPECT_EQ(row.check, "x == 1");
  EXPECT_EQ(row.observed_fraction, 1.0);
  EXPECT_EQ(row.path, "$.x");
  EXPECT_FALSE(row.form.has_value());
  EXPECT_EQ(row.elided, 2u);
  ASSERT_TRUE(a.latency.has_value());
  EXPECT_EQ(a.latency->p95_ms, 2.5);
  EXPECT_FALSE(a.latency->p99_ms.has_value());
  EXPECT_EQ(a.cost->avg_tokens_per_sample, 4u);
}

// Two iterations with the same number are both kept. `bestIteration` 9 is read as given, although
// no iteration has that number.
TEST(ReadRecord, OptimizeArtefact) {
  const std::string conv = "convergence: {totalIterations: 2, bestIteration: 9, bestScore: 0.5}\n";
  const std::string iteration = "  - {iteration: 3, score: 1, " + std::string("execution: {samplesExecuted: 1}, ") +
                                "statistics: {observed: 1, successes: 1, failures: 0}}\n";
  auto a = read_ok<artefact::OptimizeArtefact>("serviceContractId: s\nobjective: MINIMIZE\niterations:\n" + iteration +
                                               iteration + conv);
  EXPECT_EQ(a.objective, artefact::Objective::MINIMIZE);
  ASSERT_EQ(a.iterations.size(), 2u);  // repeated numbers are kept
  EXPECT_EQ(a.convergence.best_iteration, 9u);
  EXPECT_FALSE(a.stepper.has_value());

  // Returns the read result unchecked, so each use must test it. `iterations: ~` reads as an empty
  // list.
  auto objective = [&](const std::string& text) {
    return read<artefact::OptimizeArtefact>("serviceContractId: s\nobjective: " + text + "\niterations: ~\n" + conv);
  };
  // Plain or quoted text names the variant, and so does a tag whose content is null or empty,
  // including the verbatim form "!<!!MAXIMIZE>".
  EXPECT_EQ(objective("'MINIMIZE'")->objective, artefact::Objective::MINIMIZE);
  EXPECT_EQ(objective("!MINIMIZE")->objective, artefact::Objective::MINIMIZE);
  EXPECT_EQ(objective("!MAXIMIZE ~")->objective, artefact::Objective::MAXIMIZE);
  EXPECT_EQ(objective("!<!!MAXIMIZE> ~")->objective, artefact::Objective::MAXIMIZE);
  EXPECT_TRUE(objective("!MINIMIZE")->iterations.empty());
  // Variant names are case-sensitive. Untagged kinds other than text fail as "expected a
  // Value::Tagged enum", and a tagged variant with non-null content fails as "expected unit".
  const std::pair<std::string, std::string> objective_failures[] = {
      {"maximize", "unknown variant `maximize`, expected `MAXIMIZE` or `MINIMIZE`"},
      {"!Maximize", "unknown variant `Maximize`, expected `MAXIMIZE` or `MINIMIZE`"},
      {"1", "invalid type: integer `1`, expected a Value::Tagged enum"},
      {"~", "invalid type: unit value, expected a Value::Tagged enum"},
      {"[MAXIMIZE]", "invalid type: sequence, expected a Value::Tagged enum"},
      {"!MAXIMIZE 1", "invalid type: integer `1`, expected unit"},
      {"!MAXIMIZE 'x'", "invalid type: string \"x\", expected unit"},
      {"!MAXIMIZE {}", "invalid type: map, expected unit"},
      // the word is checked before the content
      {"!other 1", "unknown variant `other`, expected `MAXIMIZE` or `MINIMIZE`"},
  };
  // ASSERT_FALSE ends the test at the first case that reads, so the cases after it go unchecked.
  for (const auto& [text, message] : objective_failures) {
    auto r = objective(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), message) << text;
  }

  // The stepper is kept as a raw value node, whatever its content.
  auto stepper = [&](const std::string& text) {
    return read_ok<artefact::OptimizeArtefact>("serviceContractId: s\nobjective: MAXIMIZE\niterations: []\n" + conv +
                                               "stepper: " + text)
        .stepper;
  };
  // Null leaves the stepper unset, while 0 is a present node equal to an unsigned 0.
  EXPECT_FALSE(stepper("~").has_value());
  ASSERT_TRUE(stepper("0").has_value());
  EXPECT_EQ(*stepper("0"), YamlValue{std::uint64_t{0}});
  // The tagged mapping keeps its tag, stored without the leading "!".
  auto tagged = stepper("!grid {a: [1, !x b]}");
  ASSERT_TRUE(tagged.has_value());
  ASSERT_TRUE(std::holds_alternative<yaml::Tagged>(tagged->value));
  EXPECT_EQ(std::get<yaml::Tagged>(tagged->value).tag, "grid");
  // A tagged null is kept as a present node, unlike an untagged null.
  auto tagged_null = stepper("!x ~");
  ASSERT_TRUE(tagged_null.has_value());
  EXPECT_TRUE(std::holds_alternative<yaml::Tagged>(tagged_null->value));

  // Required fields are reported in order, and a null `convergence` fails like an empty one. The
  // duplicate `objective` is found before its value 5 is checked.
  expect_failures<artefact::OptimizeArtefact>({
      {"{}", "missing field `serviceContractId`"},
      {"serviceContractId: s", "missing field `objective`"},
      {"serviceContractId: s\nobjective: MAXIMIZE", "missing field `iterations`"},
      {"serviceContractId: s\nobjective: MAXIMIZE\niterations: []", "missing field `convergence`"},
      {"serviceContractId: s\nobjective: MAXIMIZE\niterations: []\nconvergence: {}", "missing field `totalIterations`"},
      {"serviceContractId: s\nobjective: MAXIMIZE\niterations: []\nconvergence: ~", "missing field `totalIterations`"},
      {"iterations: [~]", "missing field `iteration`"},
      {"iterations: [7]", "invalid type: integer `7`, expected struct OptimizeIteration"},
      {"objective: MAXIMIZE\n!k objective: MINIMIZE", "duplicate field `objective`"},
      {"objective: MAXIMIZE\n!k objective: 5", "duplicate field `objective`"},
  });
  // The four required fields of an iteration, each reported when it is the first one missing.
  expect_failures<artefact::OptimizeIteration>({
      {"{}", "missing field `iteration`"},
      {"iteration: 1", "missing field `score`"},
      {"iteration: 1\nscore: 1", "missing field `execution`"},
      {"iteration: 1\nscore: 1\n" + kExecution, "missing field `statistics`"},
  });
  // The three required fields of a convergence block, and the type error when it is a scalar.
  expect_failures<artefact::Convergence>({
      {"bestScore: 1", "missing field `totalIterations`"},
      {"totalIterations: 1", "missing field `bestIteration`"},
      {"totalIterations: 1\nbestIteration: 1", "missing field `bestScore`"},
      {"5", "invalid type: integer `5`, expected struct Convergence"},
  });
}

// `criteria` here is a map ordered by name, in which the later tagged "b" replaces the first. The
// integer `confidenceLevel` reads as 95.0, `samplesExecuted` here takes the full u64 range, and an
// `observedPassRate` of 3 is accepted.
TEST(ReadRecord, BaselineArtefact) {
  auto a = read_ok<measure::BaselineArtefact>("schemaVersion: zintu-baseline-1\nserviceContractId: c\nserviceName: s");
  EXPECT_EQ(a.service_name, "s");
  EXPECT_FALSE(a.generated_at.has_value());
  EXPECT_FALSE(a.confidence_level.has_value());
  EXPECT_FALSE(a.execution.has_value());
  EXPECT_TRUE(a.criteria.empty());
  EXPECT_TRUE(a.inputs.empty());

  const std::string head = "serviceContractId: c\nserviceName: s\n";
  a = read_ok<measure::BaselineArtefact>(head +
                                         "confidenceLevel: 95\n"
                                         "execution: {samplesExecuted: 18446744073709551615}\n"
                                         "criteria:\n"
                                         "  b: {successes: 9, trials: 3, observedPassRate: 3}\n"
                                         "  a: {successes: 1, trials: 1, failureDistribution: [{condition: x, count: 1}]}\n"
                                         "  !t b: {successes: 2, trials: 2}\n");
  EXPECT_EQ(a.confidence_level, 95.0);
  ASSERT_TRUE(a.execution.has_value());
  EXPECT_EQ(a.execution->samples_executed, 18446744073709551615u);
  ASSERT_EQ(a.criteria.size(), 2u);
  EXPECT_EQ(a.criteria.begin()->first, "a");
  EXPECT_EQ(a.criteria.at("b").successes, 2u);  // the later one
  EXPECT_EQ(a.criteria.at("a").failure_distribution.size(), 1u);

  // Null leaves `execution` unset, {} gives a present record with its fields unset, and a tagged
  // null also gives a present record.
  EXPECT_FALSE(read_ok<measure::BaselineArtefact>(head + "execution: ~").execution.has_value());
  auto empty_execution = read_ok<measure::BaselineArtefact>(head + "execution: {}").execution;
  ASSERT_TRUE(empty_execution.has_value());
  EXPECT_FALSE(empty_execution->samples_executed.has_value());
  EXPECT_TRUE(read_ok<measure::BaselineArtefact>(head + "execution: !x ~").execution.has_value());
  EXPECT_TRUE(read_ok<measure::BaselineArtefact>(head + "criteria: ~").criteria.empty());

  // `generatedAt` must be text, so the integer 2024 is rejected. `samplesExecuted` here is u64, so
  // -1 names u64 in its message.
  expect_failures<measure::BaselineArtefact>({
      {"serviceContractId: c", "missing field `serviceName`"},
      {"generatedAt: x", "missing field `serviceContractId`"},
      {head + "criteria: {a: ~}", "missing field `successes`"},
      {head + "criteria: {a: {}}", "missing field `successes`"},
      {head + "criteria: {a: {successes: 1}}", "missing field `trials`"},
      {head + "criteria: {5: {successes: 1, trials: 1}}", "invalid type: integer `5`, expected a string"},
      {head + "criteria: [a]", "invalid type: sequence, expected a map"},
      {head + "execution: 5", "invalid type: integer `5`, expected struct Execution"},
      {head + "execution: {samplesExecuted: -1}", "invalid value: integer `-1`, expected u64"},
      {head + "generatedAt: 2024", "invalid type: integer `2024`, expected a string"},
      {"[1]", "invalid type: sequence, expected struct BaselineArtefact"},
  });
}

// The tagged 1 reaches factor `c` through the alias *t, so both routes fail with the tagged-enum
// message.
TEST(ReadRecord, AliasesReadAsTheirAnchoredNodes) {
  // Read from the parsed tree, where an alias refers to its anchored node, and from the
  // owning tree, where it is a copy: both read alike.
  const std::string text =
      "schemaVersion: zintu-explore-1\n"
      "serviceContractId: &id svc\n"
      "configuration: *id\n"
      "unknown: &t !x 1\n"
      "factors: &f {a: &one 1, b: *one, c: *t}\n"
      "execution: &e {samplesExecuted: 3}\n"
      "statistics: {observed: 1, successes: 1, failures: 0, failureDistribution: [&d {condition: c, count: 2}, *d]}\n"
      "inputs: [{inputIndex: 0, inputExcerpt: *id}]\n";
  auto tree = yaml::Tree::parse(text);
  ASSERT_TRUE(tree) << tree.error().message;
  auto direct = artefact::read_record<artefact::ExploreArtefact>(tree->root());
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), "untagged and internally tagged enums do not support enum input");
  EXPECT_EQ(read<artefact::ExploreArtefact>(text).error(), direct.error());

  // Removes the first "!x ", the one on the anchored 1, so every alias now refers to untagged
  // nodes.
  const std::string untagged = std::string(text).replace(text.find("!x "), 3, "");
  tree = yaml::Tree::parse(untagged);
  ASSERT_TRUE(tree) << tree.error().message;
  direct = artefact::read_record<artefact::ExploreArtefact>(tree->root());
  ASSERT_TRUE(direct) << direct.error();
  // Each alias reads as the node it refers to: *id gives "svc", *t gives 1.0, and *d gives a
  // second entry with count 2.
  EXPECT_EQ(direct->configuration, "svc");
  EXPECT_EQ(direct->factors.size(), 3u);
  EXPECT_EQ(std::get<double>(direct->factors.at("c")), 1.0);
  EXPECT_EQ(direct->execution.samples_executed, 3u);
  ASSERT_EQ(direct->statistics.failure_distribution.size(), 2u);
  EXPECT_EQ(direct->statistics.failure_distribution[1].count, 2u);
  EXPECT_EQ(direct->inputs.at(0).input_excerpt, "svc");
}

}  // namespace
