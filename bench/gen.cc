// Writes a synthetic artefact corpus for one report kind: many services with many files each,
// and a few much larger files. The same arguments always give the same bytes, so pages rendered
// from a corpus can be compared by hash across builds.
//
//   zintu-bench-gen <explore|optimize|measure|verdict> <dir> [--mb N] [--shape NAME] [--seed N]
//
// Shapes: `default` (a realistic corpus: every column of a service states the same criteria and
// inputs), `criteria` (criterion names differ between the columns of a service, so the page
// grows with columns x criteria), `inputs` (input indexes differ between columns) and `expected`
// (every column states its own expected values and paths for the same inputs, so the expected
// values of an input grow with columns x columns).
// A column is one explored configuration, one optimization iteration, one measurement record or
// one verdict run.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace {

// Selects which of the four service writers main calls for every service.
enum class Kind { Explore, Optimize, Measure, Verdict };
// Chosen by --shape; it changes criterion names, input indexes and row checks, and main overrides
// the column count and sizes for every shape other than Default.
enum class Shape { Default, Criteria, Inputs, Expected };

// ---------------------------------------------------------------------------------------------
// Randomness: splitmix64, seeded per file so that each file is independent of how many others
// the size asks for (a larger corpus begins with the files of a smaller one).

struct Rng {
  // The whole generator state. It is set once from rng_for or mix, and each next() moves it by a
  // fixed increment, so the sequence depends only on that starting value.
  std::uint64_t state;

  // One splitmix64 step: add the increment to the state, then scramble the sum with two
  // xor-shift-multiply rounds and a final xor-shift.
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Gives a value in 0..n-1, for example below(4) in 0..3. n == 0 returns 0 instead of dividing by
  // zero.
  std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(next() % n); }
  // The top 53 bits scaled by 2^-53 give a double in [0, 1), and every such value is exactly
  // representable.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // True with probability p: p <= 0 never fires and p >= 1 always fires.
  bool chance(double p) { return unit() < p; }
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    // The index comes from below(N), so every element of the array is equally reachable.
    return items[below(N)];
  }
};

// Folds b into a by seeding a throwaway generator with the combined value and returning its first
// output, so keys that differ by one still give unrelated results.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  Rng r{a * 0x100000001b3ULL ^ b};
  return r.next();
}

// Chains mix over the seed and up to four keys. The first key tags the stream (1 input text, 2
// input value, 3 outcome, 4 held excerpts, 5 missed excerpts, 6 factors, 7 optimize run, 8 verdict
// thresholds), so the streams never share draws. Key order matters: (s, i) and (i, s) give
// different generators.
Rng rng_for(std::uint64_t seed, std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0, std::uint64_t d = 0) {
  return Rng{mix(mix(mix(mix(seed, a), b), c), d)};
}

// Rounds to four decimals, for example 0.123456 becomes 0.1235, so printed rates stay short and
// identical across runs.
double round4(double x) { return std::round(x * 1e4) / 1e4; }

// ---------------------------------------------------------------------------------------------
// Words.

constexpr std::array<std::string_view, 16> kServiceWords = {
    "ticket-summary", "intent-router",  "refund-triage",  "invoice-extract", "faq-answer",   "order-status",
    "address-clean",  "sentiment-tag",  "policy-check",   "translate-de",    "code-review",  "meeting-notes",
    "email-draft",    "product-title",  "search-rewrite", "spam-filter"};

// Indexed by (service + criterion) modulo 8, so neighbouring services begin their criteria at
// different words.
constexpr std::array<std::string_view, 8> kCriterionWords = {
    "concise", "faithful", "polite", "grounded", "structured", "safe", "complete", "formatted"};

// Holds multi-byte UTF-8, a quoted word, an ampersand and a dash. These go through yaml_quoted,
// xml_escaped and the character-boundary walk in excerpt_of.
constexpr std::array<std::string_view, 64> kWords = {
    "the",      "customer", "order",    "arrived",  "damaged",   "and",      "replacement", "was",
    "refund",   "requested", "since",   "update",   "login",     "fails",    "after",       "password",
    "reset",    "invoice",  "shows",    "wrong",    "amount",    "for",      "March",       "delivery",
    "late",     "by",       "three",    "days",     "please",    "cancel",   "subscription", "account",
    "café",     "Müller",   "€ 49.90",  "tracking", "number",    "missing",  "parcel",      "never",
    "left",     "warehouse", "support", "agent",    "promised",  "callback", "yesterday",   "still",
    "waiting",  "charged",  "twice",    "card",     "ending",    "4471",     "address",     "changed",
    "\"urgent\"", "R&D",     "team",    "asks",     "escalation", "—",       "ticket",      "summary"};

// Column 0 of a service takes the entry at service modulo 6; other columns pick at random.
constexpr std::array<std::string_view, 6> kModels = {"gpt-4o-mini", "gpt-4o", "claude-haiku", "claude-sonnet",
                                                     "llama-3-70b", "mistral-large"};

// factors_for walks through these lines with a stride, modulo 10.
constexpr std::array<std::string_view, 10> kPromptLines = {
    "You summarise customer support tickets.",
    "Keep the summary under three sentences.",
    "Never invent order numbers.",
    "Quote amounts exactly as the ticket states them.",
    "Answer in the language of the ticket.",
    "Do not apologise on behalf of the company.",
    "Flag tickets that mention legal action for escalation.",
    "Prefer plain words over jargon.",
    "State the customer's request first.",
    "Return JSON with the keys summary, orderNumber and urgency."};

// A template for one postcondition check. Its text and form are written unchanged into every row
// that uses it.
struct Check {
  std::string_view text;
  std::string_view path;  // empty: not stated
  std::string_view form;
  std::string_view expected;  // empty: not stated; "*": the input's own value
  // Written as the row's optional flag.
  bool optional;
  // Makes rows report provenance "input" and lets exemplar excerpts be built from the row's
  // expected value instead of random sentences.
  bool input_provenance;
};

// Entries 1 and 6 are the only checks whose expected value is "*". per_column_check recognises
// entry 1 by its address, so rows must point into this array.
constexpr std::array<Check, 8> kChecks = {{
    {"summary has at most three sentences", "$.reply.summary", "sentence-count <= 3", "", false, false},
    {"order number matches the ticket", "$.reply.orderNumber", "equals", "*", false, true},
    {"no apology boilerplate", "", "not-contains", "We apologise for any inconvenience", true, false},
    {"output is valid JSON", "$", "json-schema", "", false, false},
    {"amount has two decimals", "$.reply.total", "regex", "^\\d+\\.\\d{2}$", false, false},
    {"urgency is one of low, normal, high", "$.reply.urgency", "one-of", "low|normal|high", false, false},
    {"language matches the ticket", "$.reply.language", "equals", "*", true, true},
    {"mentions the customer's request", "$.reply.summary", "contains-intent", "", false, false},
}};

// The target length is uniform in [min_len, max_len], and whole words are appended until the
// target is reached. The result can exceed the target by part of one word plus the final period.
// Requires max_len >= min_len, or the unsigned range wraps.
std::string sentence(Rng& rng, std::size_t min_len, std::size_t max_len) {
  std::size_t want = min_len + rng.below(static_cast<std::uint32_t>(max_len - min_len + 1));
  std::string s;
  while (s.size() < want) {
    if (!s.empty()) s += ' ';
    s += rng.pick(kWords);
  }
  // Only an ASCII lowercase first letter is raised. Sentences that open with a multi-byte word, a
  // quote or a symbol stay as they are.
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  s += '.';
  return s;
}

// Escapes only the double quote and the backslash, the two characters that end or escape a YAML
// double-quoted scalar. For example, "urgent" in quotes becomes \"urgent\" and R&D stays
// unchanged.
std::string yaml_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Escapes the characters that matter inside a double-quoted XML attribute, for example R&D becomes
// R&amp;D. The apostrophe is left as is because every attribute here uses double quotes.
std::string xml_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The outcome of one column, shared by the four writers.

struct Sizes {
  // Criteria in one column; each has its own standings rows.
  std::uint32_t criteria = 4;
  // Inputs in one column; rows cycle through them in order.
  std::uint32_t inputs = 12;
  std::uint32_t rows = 40;  // per criterion: inputs x checks, check-major, cut at this count
  // How many latency values make up the sorted list and its percentiles.
  std::uint32_t latencies = 200;
  // Samples planned per column. The executed count can be lower on early termination.
  std::uint32_t samples = 200;
};

// One observed value, how many samples showed it, and whether it met the check.
struct Exemplar {
  std::string excerpt;
  std::uint64_t count;
  bool held;
};

// One check's standing on one input within a criterion. skipped samples are not judged, so passed
// + failed is the judged count.
struct Row {
  std::uint32_t input;
  // Points into kChecks, whose static storage outlives every Row; per_column_check compares it by
  // address.
  const Check* check;
  std::string expected;  // empty: not stated
  std::string path;      // empty: the check's own
  std::uint64_t passed, failed, skipped;
  // passed / judged rounded to four decimals, or 0 when no sample was judged.
  double fraction;
  std::vector<Exemplar> observed;
  // Judged samples not covered by any exemplar: the held and missed counts left after the exemplar
  // loop.
  std::uint64_t elided;
};

// One criterion's totals over the column's executed samples: pass + fail always equals executed.
struct Criterion {
  std::string name;
  std::uint32_t pass, fail;
  // pass / executed, rounded to four decimals.
  double rate;
  std::string slack;  // empty: not stated
  std::vector<Row> rows;
};

// One line of the failure distribution.
struct Failure {
  std::string condition;
  std::uint32_t count;
  // Set only for the catch-all entry that holds the failures no row accounted for.
  bool delivery;
  // Empty only on that catch-all entry.
  std::optional<std::uint32_t> input;
  std::string excerpt;  // empty: not stated
};

// One column's simulated result. All four writers read it, each showing a different part.
struct Outcome {
  // planned always equals samples; executed drops below it only on early termination.
  std::uint32_t planned, executed;
  std::string termination;
  std::uint32_t successes, failures;
  // successes / executed, rounded to four decimals.
  double observed;
  std::vector<Failure> distribution;
  std::vector<Criterion> criteria;
  // Sorted ascending before make_outcome returns, which percentile depends on.
  std::vector<std::uint64_t> latencies;
  // avg_time is derived from the latency base rather than from the list.
  std::uint64_t avg_time, avg_tokens;
};

// Every generator setting. Equal settings produce equal bytes, because each random value is keyed
// from seed.
struct Corpus {
  Kind kind;
  Shape shape;
  // The root of every rng_for call.
  std::uint64_t seed;
  std::uint32_t columns;  // per service (per run for optimize); 0: the kind's own
  Sizes sizes;           // of one column
  bool large_files;      // a few files many times the usual size
};

// One input as a column states it: its index and its full text.
struct Input {
  std::uint32_t index;
  std::string excerpt;
};

// Cycles through the 16 words and appends the round as two digits: s = 0 gives ticket-summary-00,
// s = 17 gives intent-router-01. From round 100 on the suffix has three digits.
std::string service_name(std::uint32_t s) {
  return fmt::format("{}-{:02}", kServiceWords[s % kServiceWords.size()], s / kServiceWords.size());
}

// Without the criteria shape, the k-th criterion keeps one name in every column of a service. With
// it, the -c<column> suffix makes every column add new names.
std::string criterion_name(const Corpus& corpus, std::uint32_t s, std::uint32_t k, std::uint32_t column) {
  std::string_view base = kCriterionWords[(s + k) % kCriterionWords.size()];
  if (corpus.shape == Shape::Criteria) return fmt::format("{}-c{}", base, column);
  return std::string(base);
}

// The inputs shape gives each column its own block of indexes. For example, with 4 inputs, column
// 3 and i = 2 give 14.
std::uint32_t input_index(const Corpus& corpus, std::uint32_t i, std::uint32_t column, const Sizes& sizes) {
  if (corpus.shape == Shape::Inputs) return column * sizes.inputs + i;
  return i;
}

// An input's text depends on the service and the input's own number only, so every column that
// states the input states the same text.
std::string input_text(const Corpus& corpus, std::uint32_t s, std::uint32_t i) {
  // Keyed by service and index only, not by column, so repeated indexes carry identical text.
  Rng rng = rng_for(corpus.seed, 1, s, i);
  return sentence(rng, 50, 140);
}

// Keyed by service and input only, so a "*" value agrees across columns. The check is not in the
// key, so both "*" checks on one input draw the same first value: a language code for the language
// path, a number in 1000..9999 otherwise.
std::string input_value(const Corpus& corpus, std::uint32_t s, std::uint32_t i, const Check& check) {
  Rng rng = rng_for(corpus.seed, 2, s, i);
  static constexpr std::array<std::string_view, 4> kLanguages = {"en", "de", "fr", "es"};
  if (check.path == "$.reply.language") return std::string(kLanguages[rng.below(4)]);
  return fmt::format("{}", 1000 + rng.below(9000));
}

// Lists a column's inputs in order. Their indexes come from input_index and their texts from
// input_text.
std::vector<Input> inputs_of(const Corpus& corpus, std::uint32_t s, std::uint32_t column, const Sizes& sizes) {
  std::vector<Input> inputs;
  for (std::uint32_t i = 0; i < sizes.inputs; ++i) {
    std::uint32_t index = input_index(corpus, i, column, sizes);
    inputs.push_back({index, input_text(corpus, s, index)});
  }
  return inputs;
}

// The `expected` shape states only the checks an input states, alternating between one whose
// expected value and one whose path each column words its own way.
const Check& expected_check(std::uint32_t n) { return n % 2 == 0 ? kChecks[1] : kChecks[6]; }

// For check 1 the expected value gets a -c<column> suffix, for example 4821 becomes 4821-c7. For
// any other check the path is replaced with a column-specific one. Called only in the expected
// shape, where the check is 1 or 6.
void per_column_check(Row& row, std::uint32_t column) {
  if (row.check == &kChecks[1]) {
    row.expected = fmt::format("{}-c{}", row.expected, column);
  } else {
    row.path = fmt::format("$.reply.c{}.language", column);
  }
}

// The row's override path if it has one, otherwise the check's. The apology check has an empty
// path, so its rows write no path.
std::string_view path_of(const Row& row) { return row.path.empty() ? row.check->path : row.path; }

// Keeps at most 52 bytes and adds "...". If byte 52 is a UTF-8 continuation byte (10xxxxxx), the
// cut moves back to the start of that character. For example, if byte 52 is the second byte of é,
// the excerpt keeps bytes 0..50 and drops é whole.
std::string excerpt_of(std::string_view text) {
  if (text.size() <= 52) return std::string(text);
  std::size_t cut = 52;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
  return std::string(text.substr(0, cut)) + "...";
}

// salt separates the kinds (0 explore, 100 + run optimize, 200 measure, 300 verdict), so one
// service and column give different numbers per kind. All draws come from one generator in a fixed
// order; adding or moving a draw changes every later value and every page hash.
Outcome make_outcome(const Corpus& corpus, std::uint32_t s, std::uint32_t column, const Sizes& sizes,
                     std::uint64_t salt) {
  Rng rng = rng_for(corpus.seed, 3, s, column, salt);
  Outcome o;
  // The column's base success probability, in [0.62, 0.98).
  const double quality = 0.62 + 0.36 * rng.unit();
  o.planned = sizes.samples;
  o.executed = sizes.samples;
  o.termination = "COMPLETED";
  // A 4% chance of early termination. With 200 samples, executed becomes 100..199.
  if (rng.chance(0.04)) {
    o.executed = sizes.samples / 2 + rng.below(sizes.samples / 2);
    o.termination = rng.chance(0.5) ? "BUDGET_EXHAUSTED" : "TIME_LIMIT";
  }
  // Rounded, so for example 200 executed at quality 0.8 gives 160 successes and 40 failures.
  o.successes = static_cast<std::uint32_t>(std::lround(o.executed * quality));
  o.failures = o.executed - o.successes;
  o.observed = round4(static_cast<double>(o.successes) / o.executed);

  // Executed samples split evenly over the inputs, at least 1: 200 / 12 gives 16 per row.
  const std::uint32_t per_input = std::max<std::uint32_t>(1, o.executed / sizes.inputs);
  for (std::uint32_t k = 0; k < sizes.criteria; ++k) {
    Criterion c;
    c.name = criterion_name(corpus, s, k, column);
    // Shifts quality by 0.1 * (u - 0.3), a value in [-0.03, 0.07), and caps the result at 0.999.
    const double q = std::min(0.999, quality + 0.1 * (rng.unit() - 0.3));
    c.pass = static_cast<std::uint32_t>(std::lround(o.executed * q));
    c.fail = o.executed - c.pass;
    c.rate = round4(static_cast<double>(c.pass) / o.executed);
    // A 30% chance of a slack between 0.01 and 0.1, stored as text so that empty means not stated.
    if (rng.chance(0.3)) c.slack = fmt::format("{}", round4(0.01 * (1 + rng.below(10))));
    // Starts each criterion at a different check, chosen by service and criterion, so criteria
    // show different checks.
    const std::uint32_t first_check = (s * 3 + k * 2) % kChecks.size();
    // Rows are check-major: r % inputs picks the input and r / inputs picks the check block. With
    // 12 inputs and 40 rows, rows 0..11 use the first check, and rows 36..39 use the fourth check
    // on inputs 0..3 only.
    for (std::uint32_t r = 0; r < sizes.rows; ++r) {
      const std::uint32_t i = r % sizes.inputs;
      const Check& check = corpus.shape == Shape::Expected
                               ? expected_check(r / sizes.inputs)
                               : kChecks[(first_check + r / sizes.inputs) % kChecks.size()];
      Row row;
      row.input = input_index(corpus, i, column, sizes);
      row.check = &check;
      // "*" asks for the input's own value instead of a fixed one.
      if (check.expected == "*") {
        row.expected = input_value(corpus, s, row.input, check);
      } else {
        row.expected = std::string(check.expected);
      }
      if (corpus.shape == Shape::Expected) per_column_check(row, column);
      // An 8% chance of 1..3 skipped samples.
      row.skipped = rng.chance(0.08) ? 1 + rng.below(3) : 0;
      // Clamps at zero when more samples are skipped than the input has.
      const std::uint64_t judged = per_input > row.skipped ? per_input - row.skipped : 0;
      // The miss rate is (1 - q) scaled by a factor in [0.3, 1.7), kept within [0, 1].
      const double miss = std::clamp((1 - q) * (0.3 + 1.4 * rng.unit()), 0.0, 1.0);
      // The min keeps rounding from pushing failed above judged, so passed cannot wrap.
      row.failed = std::min<std::uint64_t>(judged, std::llround(judged * miss));
      row.passed = judged - row.failed;
      row.fraction = judged == 0 ? 0 : round4(static_cast<double>(row.passed) / judged);
      // A few exemplars of what was observed; the rest is elided.
      std::uint64_t left_held = row.passed, left_missed = row.failed;
      // One or two exemplars per row. The loop also stops early once no judged sample is left.
      const std::uint32_t exemplars = 1 + rng.below(2);
      for (std::uint32_t e = 0; e < exemplars && (left_held + left_missed) > 0; ++e) {
        // Alternates held, missed, held, as far as both remain, and falls back to whichever side
        // still has samples. Either way the chosen side has at least one.
        const bool held = left_missed == 0 || (left_held > 0 && e % 2 == 0);
        std::uint64_t& left = held ? left_held : left_missed;
        // Takes between half and three quarters of what is left on that side, at least 1. For
        // example, 16 left with divisor 3 gives 16 - 5 = 11.
        const std::uint64_t count = std::max<std::uint64_t>(1, left - left / (2 + rng.below(3)));
        // The min keeps the remaining count from dropping below zero.
        left -= std::min(left, count);
        std::string excerpt;
        // For input-provenance checks with a stated value, a held exemplar repeats the expected
        // value and a missed one appends a digit to it.
        if (!row.expected.empty() && check.input_provenance) {
          excerpt = held ? row.expected : fmt::format("{}{}", row.expected, rng.below(10));
        } else {
          // Held exemplars repeat across columns (keyed by service, input and check); misses vary.
          Rng text = held ? rng_for(corpus.seed, 4, s, row.input, (first_check + r / sizes.inputs) * 131 + e)
                          : rng_for(corpus.seed, 5, s, column, salt * 7919 + r * 17 + e);
          excerpt = sentence(text, 20, held ? 90 : 160);
        }
        row.observed.push_back({std::move(excerpt), count, held});
      }
      // Whatever the exemplars did not take.
      row.elided = left_held + left_missed;
      c.rows.push_back(std::move(row));
    }
    o.criteria.push_back(std::move(c));
  }

  // The failure distribution: the worst rows as conditions, with their input, and a few samples
  // that never answered.
  std::uint32_t remaining = o.failures;
  // Rows are visited with a random stride of 1..7. The list is capped at 8 + rows/40 entries
  // across all criteria, and each entry takes at most what is still unassigned of o.failures.
  for (const Criterion& c : o.criteria) {
    for (std::size_t r = 0; r < c.rows.size() && remaining > 0 && o.distribution.size() < 8 + sizes.rows / 40;
         r += 1 + rng.below(7)) {
      const Row& row = c.rows[r];
      // Rows without failures add nothing but still use up their stride.
      if (row.failed == 0) continue;
      Failure f;
      f.condition = fmt::format("{}: {}", c.name, row.check->text);
      f.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, row.failed));
      remaining -= f.count;
      f.delivery = false;
      f.input = row.input;
      // A 70% chance that the entry carries an excerpt of the input's text.
      if (rng.chance(0.7)) f.excerpt = excerpt_of(input_text(corpus, s, row.input));
      o.distribution.push_back(std::move(f));
    }
  }
  // The remainder goes to a delivery entry, so the distribution's counts always sum to o.failures.
  if (remaining > 0) {
    o.distribution.push_back({"no response within 30 s", remaining, true, std::nullopt, ""});
  }

  // The column's base latency is 250..1150 ms. Each sample is base * (0.4 + 2.5u²), which spans
  // 0.4 to 2.9 times the base and leans toward the low end.
  const double base = 250 + 900 * rng.unit();
  for (std::uint32_t l = 0; l < sizes.latencies; ++l) {
    const double u = rng.unit();
    o.latencies.push_back(static_cast<std::uint64_t>(base * (0.4 + u * u * 2.5)));
  }
  std::sort(o.latencies.begin(), o.latencies.end());
  // Fixed at 1.1 times the base instead of averaged from the list.
  o.avg_time = static_cast<std::uint64_t>(base * 1.1);
  o.avg_tokens = 600 + rng.below(1400);
  return o;
}

// Linear interpolation between neighbouring ranks, rounded to the nearest half. For 200 values and
// p = 0.95, at = 189.05, so the result is v[189] + 0.05 * (v[190] - v[189]). An empty list gives
// 0.
double percentile(const std::vector<std::uint64_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  const double at = p * static_cast<double>(sorted.size() - 1);
  const std::size_t lo = static_cast<std::size_t>(at);
  const std::size_t hi = std::min(sorted.size() - 1, lo + 1);
  return std::round((sorted[lo] + (sorted[hi] - sorted[lo]) * (at - lo)) * 2) / 2;
}

// ---------------------------------------------------------------------------------------------
// YAML writing. Every text is double-quoted, so any character may appear in it.

using Out = std::string;

// Appends the indent in spaces, the formatted text and a newline; fmt checks the format string at
// compile time.
template <class... Args>
void line(Out& out, int indent, fmt::format_string<Args...> format, Args&&... args) {
  out.append(static_cast<std::size_t>(indent), ' ');
  fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
  out += '\n';
}

// Writes the slack, then one list item per row. path, expected, observed and elided are left out
// when empty or zero.
void yaml_rows(Out& out, int in, const Criterion& c) {
  if (!c.slack.empty()) line(out, in, "optionalSlack: {}", yaml_quoted(c.slack));
  line(out, in, "rows:");
  for (const Row& row : c.rows) {
    line(out, in + 2, "- inputIndex: {}", row.input);
    const int f = in + 4;
    line(out, f, "check: {}", yaml_quoted(row.check->text));
    line(out, f, "optional: {}", row.check->optional ? "true" : "false");
    line(out, f, "passed: {}", row.passed);
    line(out, f, "failed: {}", row.failed);
    line(out, f, "skipped: {}", row.skipped);
    line(out, f, "observedFraction: {}", row.fraction);
    line(out, f, "provenance: {}", row.check->input_provenance ? "input" : "criterion");
    if (!path_of(row).empty()) line(out, f, "path: {}", yaml_quoted(path_of(row)));
    line(out, f, "form: {}", yaml_quoted(row.check->form));
    if (!row.expected.empty()) line(out, f, "expected: {}", yaml_quoted(row.expected));
    if (!row.observed.empty()) {
      line(out, f, "observed:");
      for (const Exemplar& e : row.observed) {
        line(out, f + 2, "- excerpt: {}", yaml_quoted(e.excerpt));
        line(out, f + 4, "count: {}", e.count);
        line(out, f + 4, "held: {}", e.held ? "true" : "false");
      }
    }
    if (row.elided > 0) line(out, f, "elided: {}", row.elided);
  }
}

// Lists the given failures in their order. kind, inputIndex and inputExcerpt appear only when set.
void yaml_distribution(Out& out, int in, const std::vector<Failure>& distribution) {
  line(out, in, "failureDistribution:");
  for (const Failure& f : distribution) {
    line(out, in + 2, "- condition: {}", yaml_quoted(f.condition));
    line(out, in + 4, "count: {}", f.count);
    if (f.delivery) line(out, in + 4, "kind: delivery");
    if (f.input) line(out, in + 4, "inputIndex: {}", *f.input);
    if (!f.excerpt.empty()) line(out, in + 4, "inputExcerpt: {}", yaml_quoted(f.excerpt));
  }
}

// Writes the sample counts and the termination reason under one key.
void yaml_execution(Out& out, int in, const Outcome& o) {
  line(out, in, "execution:");
  line(out, in + 2, "samplesPlanned: {}", o.planned);
  line(out, in + 2, "samplesExecuted: {}", o.executed);
  line(out, in + 2, "terminationReason: {}", o.termination);
}

// Writes totals, the distribution, then each criterion as a map key with its rates and its rows
// nested under standings.
void yaml_statistics(Out& out, int in, const Outcome& o) {
  line(out, in, "statistics:");
  line(out, in + 2, "observed: {}", o.observed);
  line(out, in + 2, "successes: {}", o.successes);
  line(out, in + 2, "failures: {}", o.failures);
  yaml_distribution(out, in + 2, o.distribution);
  line(out, in + 2, "criteria:");
  for (const Criterion& c : o.criteria) {
    line(out, in + 4, "{}:", c.name);
    line(out, in + 6, "observedPassRate: {}", c.rate);
    line(out, in + 6, "pass: {}", c.pass);
    line(out, in + 6, "fail: {}", c.fail);
    line(out, in + 6, "standings:");
    yaml_rows(out, in + 8, c);
  }
}

// The latency list is written inline by hand as one YAML flow sequence on a single line; a large
// file puts thousands of numbers on that line.
void yaml_latency_cost(Out& out, int in, const Outcome& o) {
  line(out, in, "latency:");
  line(out, in + 2, "p50Ms: {}", percentile(o.latencies, 0.5));
  line(out, in + 2, "p95Ms: {}", percentile(o.latencies, 0.95));
  line(out, in + 2, "p99Ms: {}", percentile(o.latencies, 0.99));
  out.append(static_cast<std::size_t>(in + 2), ' ');
  out += "sortedPassingLatenciesMs: [";
  for (std::size_t k = 0; k < o.latencies.size(); ++k) {
    if (k) out += ", ";
    fmt::format_to(std::back_inserter(out), "{}", o.latencies[k]);
  }
  out += "]\n";
  line(out, in, "cost:");
  line(out, in + 2, "avgTimePerSampleMs: {}", o.avg_time);
  line(out, in + 2, "avgTokensPerSample: {}", o.avg_tokens);
}

// One item per input, with its index and quoted full text.
void yaml_inputs(Out& out, int in, const std::vector<Input>& inputs) {
  line(out, in, "inputs:");
  for (const Input& input : inputs) {
    line(out, in + 2, "- inputIndex: {}", input.index);
    line(out, in + 4, "inputExcerpt: {}", yaml_quoted(input.excerpt));
  }
}

// The configuration of one column as its pages show it.
struct Factors {
  std::string model;
  double temperature;
  std::uint32_t max_tokens;
  std::vector<std::string_view> prompt;
};

// Column 0 always gets the service's own model. The prompt takes 3..6 lines with stride 1 + column
// % 3 from a start that is 0 for column 0 and random otherwise. For example, stride 2 with six
// lines comes back to its first line modulo 10.
Factors factors_for(const Corpus& corpus, std::uint32_t s, std::uint32_t column) {
  Rng rng = rng_for(corpus.seed, 6, s, column);
  Factors f;
  f.model = std::string(column == 0 ? kModels[s % kModels.size()] : rng.pick(kModels));
  f.temperature = round4(0.1 * rng.below(11));
  // 256, 512 or 1024.
  f.max_tokens = 256u << rng.below(3);
  const std::uint32_t first = column == 0 ? 0 : rng.below(4);
  const std::uint32_t n = 3 + rng.below(4);
  for (std::uint32_t k = 0; k < n; ++k)
    f.prompt.push_back(kPromptLines[(first + k * (1 + column % 3)) % kPromptLines.size()]);
  return f;
}

// The system prompt is a YAML literal block, each line indented two more than its key.
void yaml_factors(Out& out, int in, const Factors& f) {
  line(out, in, "factors:");
  line(out, in + 2, "model: {}", yaml_quoted(f.model));
  line(out, in + 2, "temperature: {}", f.temperature);
  line(out, in + 2, "maxTokens: {}", f.max_tokens);
  line(out, in + 2, "systemPrompt: |");
  for (std::string_view p : f.prompt) line(out, in + 4, "{}", p);
}

// ---------------------------------------------------------------------------------------------
// The four kinds. Each writes one service's files in turn until the size is reached.

struct Writer {
  // The corpus directory; each service gets a subdirectory under it.
  std::filesystem::path root;
  // A byte target, not a hard cap.
  std::uint64_t budget;
  std::uint64_t written = 0;
  std::uint64_t files = 0;

  // Checked only between files, so the last file can carry the total past the budget.
  bool full() const { return written >= budget; }

  // Creates the service directory on demand. A failed open, short write or failed close prints the
  // path and exits with status 1; otherwise the text's bytes and one file are counted.
  void write(const std::string& service, const std::string& name, const std::string& text) {
    const std::filesystem::path dir = root / service;
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "zintu-bench-gen: cannot write %s\n", path.c_str());
      std::exit(1);
    }
    written += text.size();
    ++files;
  }
};

// Every 16th service, from the 8th on, has one file many times the usual size.
bool is_large(const Corpus& corpus, std::uint32_t s, std::uint32_t column, std::uint32_t columns) {
  // Services 7, 23, 39 and so on, in the column at a third of the count: column 8 of 24, column 10
  // of 31.
  return corpus.large_files && s % 16 == 7 && column == columns / 3;
}

// 20 times the inputs and samples, four rows per input, 10 times the latencies; the criteria stay
// the same. The default sizes become 240 inputs, 960 rows, 2000 latencies and 4000 samples.
Sizes large_sizes(Sizes sizes) {
  sizes.inputs *= 20;
  sizes.rows = sizes.inputs * 4;
  sizes.latencies *= 10;
  sizes.samples *= 20;
  return sizes;
}

// The contract id that explore, optimize and most measure records share.
std::string contract_of(std::uint32_t s) { return fmt::format("support.{}.v2", service_name(s)); }

// 24 columns by default, one file each, stopping mid-service once the budget is full. Names such
// as 00-baseline.yaml and 03-variant-03.yaml sort in column order for up to 100 columns.
void explore_service(const Corpus& corpus, Writer& w, std::uint32_t s) {
  const std::uint32_t columns = corpus.columns ? corpus.columns : 24;
  for (std::uint32_t c = 0; c < columns && !w.full(); ++c) {
    const Sizes sizes = is_large(corpus, s, c, columns) ? large_sizes(corpus.sizes) : corpus.sizes;
    const Outcome o = make_outcome(corpus, s, c, sizes, 0);
    const Factors f = factors_for(corpus, s, c);
    const std::string label = c == 0 ? "baseline" : fmt::format("variant-{:02}", c);
    Out out;
    line(out, 0, "schemaVersion: zintu-explore-1");
    line(out, 0, "serviceContractId: {}", yaml_quoted(contract_of(s)));
    line(out, 0, "configuration: {}",
         yaml_quoted(fmt::format("{}, temperature {}, {} prompt lines", f.model, f.temperature, f.prompt.size())));
    line(out, 0, "configurationName: {}", yaml_quoted(label));
    if (c == 0) line(out, 0, "baseConfiguration: true");
    yaml_factors(out, 0, f);
    yaml_execution(out, 0, o);
    yaml_statistics(out, 0, o);
    yaml_latency_cost(out, 0, o);
    yaml_inputs(out, 0, inputs_of(corpus, s, c, sizes));
    w.write(service_name(s), fmt::format("{:02}-{}.yaml", c, label), out);
  }
}

// Four runs per service, one file per run. A large run multiplies its iteration count by 5 instead
// of enlarging the column sizes.
void optimize_service(const Corpus& corpus, Writer& w, std::uint32_t s) {
  constexpr std::uint32_t runs = 4;
  for (std::uint32_t run = 0; run < runs && !w.full(); ++run) {
    const bool large = corpus.large_files && s % 16 == 7 && run == 1;
    const std::uint32_t iterations = (corpus.columns ? corpus.columns : 30) * (large ? 5 : 1);
    const Sizes& sizes = corpus.sizes;
    // Per-run stream that draws patience before the iterations and the termination reason after
    // them; swapping the two draws changes both.
    Rng rng = rng_for(corpus.seed, 7, s, run);
    const bool minimize = run == 3;
    const std::string experiment = fmt::format("{}-sweep-{}", minimize ? "latency" : "temperature", run + 1);
    Out out;
    line(out, 0, "schemaVersion: zintu-optimize-1");
    line(out, 0, "serviceContractId: {}", yaml_quoted(contract_of(s)));
    line(out, 0, "experimentId: {}", yaml_quoted(experiment));
    line(out, 0, "objective: {}", minimize ? "MINIMIZE" : "MAXIMIZE");
    line(out, 0, "scorer: {}", minimize ? "p95-latency-ms" : "observed-pass-rate");
    line(out, 0, "termination: COMPLETED");
    line(out, 0, "stepper:");
    line(out, 2, "kind: {}", minimize ? "bayesian" : "grid");
    line(out, 2, "factor: temperature");
    line(out, 2, "patience: {}", 3 + rng.below(4));
    line(out, 0, "iterations:");
    // 1-based. The strict comparison keeps the first iteration among equal scores.
    std::uint32_t best = 1;
    double best_score = minimize ? 1e300 : -1e300;
    std::vector<Input> all_inputs;
    for (std::uint32_t it = 0; it < iterations; ++it) {
      // Salt 100 + run keeps the runs' outcomes apart. The factor column it + run * 1000 gives the
      // fixed service model only to run 0's first iteration.
      const Outcome o = make_outcome(corpus, s, it, sizes, 100 + run);
      const Factors f = factors_for(corpus, s, it + run * 1000);
      const double score = minimize ? percentile(o.latencies, 0.95) : o.observed;
      if (minimize ? score < best_score : score > best_score) best_score = score, best = it + 1;
      line(out, 2, "- iteration: {}", it + 1);
      out.append(4, ' ');
      out += "factors:\n";
      line(out, 6, "model: {}", yaml_quoted(f.model));
      line(out, 6, "temperature: {}", f.temperature);
      line(out, 6, "maxTokens: {}", f.max_tokens);
      line(out, 4, "score: {}", score);
      yaml_execution(out, 4, o);
      yaml_statistics(out, 4, o);
      yaml_latency_cost(out, 4, o);
      // Inputs are collected once, from iteration 0. In the inputs shape every iteration adds its
      // own disjoint block of indexes.
      if (it == 0 || corpus.shape == Shape::Inputs) {
        for (Input& input : inputs_of(corpus, s, it, sizes)) all_inputs.push_back(std::move(input));
      }
    }
    line(out, 0, "convergence:");
    line(out, 2, "totalIterations: {}", iterations);
    line(out, 2, "bestIteration: {}", best);
    line(out, 2, "bestScore: {}", best_score);
    line(out, 2, "terminationReason: {}", rng.chance(0.5) ? "PATIENCE_EXHAUSTED" : "MAX_ITERATIONS");
    yaml_inputs(out, 0, all_inputs);
    w.write(service_name(s), experiment + ".yaml", out);
  }
}

// The date `week` weeks after 1 January 2026, as YYYY-MM-DD.
std::string week_date(std::uint32_t week) {
  // Starts from the day offset week * 7.
  std::uint32_t year = 2026, day = week * 7;  // days after 1 January of `year`
  auto leap = [](std::uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  while (day >= (leap(year) ? 366u : 365u)) day -= leap(year++) ? 366 : 365;
  std::array<std::uint32_t, 12> month_days = {31, leap(year) ? 29u : 28u, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::uint32_t month = 0;
  while (day >= month_days[month]) day -= month_days[month++];
  return fmt::format("{}-{:02}-{:02}", year, month + 1, day + 1);
}

// 24 weekly records by default. Files are named by date, so byte order matches record order, and
// every fifth record (c % 5 == 4) names the v3 contract.
void measure_service(const Corpus& corpus, Writer& w, std::uint32_t s) {
  const std::uint32_t columns = corpus.columns ? corpus.columns : 24;
  for (std::uint32_t c = 0; c < columns && !w.full(); ++c) {
    const Sizes sizes = is_large(corpus, s, c, columns) ? large_sizes(corpus.sizes) : corpus.sizes;
    const Outcome o = make_outcome(corpus, s, c, sizes, 200);
    // One record a week from 2026 on, with a second contract for every fifth record.
    const std::string date = week_date(c);
    Out out;
    line(out, 0, "schemaVersion: zintu-baseline-1");
    line(out, 0, "serviceContractId: {}",
         yaml_quoted(c % 5 == 4 ? fmt::format("support.{}.v3", service_name(s)) : contract_of(s)));
    line(out, 0, "serviceName: {}", yaml_quoted(service_name(s)));
    // The minute is column modulo 60, so every record time is valid.
    line(out, 0, "generatedAt: {}", yaml_quoted(fmt::format("{}T09:{:02}:00+01:00", date, c % 60)));
    line(out, 0, "confidenceLevel: 0.95");
    line(out, 0, "execution:");
    line(out, 2, "samplesExecuted: {}", o.executed);
    line(out, 2, "terminationReason: {}", o.termination);
    line(out, 0, "criteria:");
    for (const Criterion& cr : o.criteria) {
      // Wilson score lower bound at z = 1.959964 (95%). For 160 of 200, p = 0.8 gives about
      // 0.7391; zero trials give 0.
      const std::uint64_t trials = cr.pass + cr.fail;
      const double p = trials ? static_cast<double>(cr.pass) / trials : 0;
      const double z = 1.959964, n = static_cast<double>(trials);
      const double wilson =
          trials ? (p + z * z / (2 * n) - z * std::sqrt(p * (1 - p) / n + z * z / (4 * n * n))) / (1 + z * z / n) : 0;
      line(out, 2, "{}:", cr.name);
      line(out, 4, "observedPassRate: {}", cr.rate);
      line(out, 4, "successes: {}", cr.pass);
      line(out, 4, "trials: {}", trials);
      line(out, 4, "wilsonLowerBound: {}", round4(wilson));
      line(out, 4, "standings:");
      yaml_rows(out, 6, cr);
      // Only failures whose condition starts with "<criterion>:" belong to it. The delivery entry
      // never matches, so measure files leave it out.
      std::vector<Failure> own;
      for (const Failure& f : o.distribution)
        if (f.condition.starts_with(cr.name + ":")) own.push_back(f);
      if (!own.empty()) yaml_distribution(out, 4, own);
    }
    yaml_inputs(out, 0, inputs_of(corpus, s, c, sizes));
    w.write(service_name(s), date + ".yaml", out);
  }
}

// 31 nightly runs by default, written as XML. Stream 8 draws one threshold per criterion.
void verdict_service(const Corpus& corpus, Writer& w, std::uint32_t s) {
  const std::uint32_t columns = corpus.columns ? corpus.columns : 31;
  for (std::uint32_t c = 0; c < columns && !w.full(); ++c) {
    const Sizes sizes = is_large(corpus, s, c, columns) ? large_sizes(corpus.sizes) : corpus.sizes;
    const Outcome o = make_outcome(corpus, s, c, sizes, 300);
    Rng rng = rng_for(corpus.seed, 8, s, c);
    Out out;
    line(out, 0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    line(out, 0, "<!-- Verdict of nightly run {} of {}. -->", c + 1, service_name(s));
    // Month 1..12 and day 1..28 cycle with the column, so every timestamp is a real day.
    line(out, 0, "<verdict-record xmlns=\"http://zintu.dev/verdict/1.0\" timestamp=\"2026-{:02}-{:02}T02:{:02}:07Z\">",
         1 + c % 12, 1 + c % 28, c % 60);
    line(out, 2, "<identity use-case-id=\"{}\"/>", xml_escaped(service_name(s)));
    // Every fourth run is a smoke run.
    line(out, 2, "<execution samples-executed=\"{}\" intent=\"{}\"/>", o.executed,
         c % 4 == 3 ? "SMOKE" : "VERIFICATION");
    line(out, 2, "<per-criterion>");
    bool all_pass = true;
    for (const Criterion& cr : o.criteria) {
      // A threshold of 0.70..0.95 in steps of 0.05. The composite is PASS only if every criterion
      // reaches its threshold.
      const double threshold = round4(0.7 + 0.05 * rng.below(6));
      const bool pass = cr.rate >= threshold;
      all_pass = all_pass && pass;
      line(out, 4,
           "<criterion id=\"{}\" verdict=\"{}\" pass=\"{}\" total=\"{}\" observed-rate=\"{}\" "
           "threshold=\"{}\"/>",
           xml_escaped(cr.name), pass ? "PASS" : "FAIL", cr.pass, cr.pass + cr.fail, cr.rate, threshold);
    }
    line(out, 4, "<composite value=\"{}\"/>", all_pass ? "PASS" : "FAIL");
    line(out, 2, "</per-criterion>");
    line(out, 2, "<postcondition-standings>");
    for (const Criterion& cr : o.criteria) {
      if (cr.slack.empty()) {
        line(out, 4, "<criterion name=\"{}\">", xml_escaped(cr.name));
      } else {
        line(out, 4, "<criterion name=\"{}\" optional-slack=\"{}\">", xml_escaped(cr.name), cr.slack);
      }
      // The attributes are assembled first. A row without exemplars is written self-closing,
      // otherwise with one observed child per exemplar.
      for (const Row& row : cr.rows) {
        Out attrs = fmt::format(
            "input-index=\"{}\" check=\"{}\" optional=\"{}\" passed=\"{}\" failed=\"{}\" skipped=\"{}\" "
            "observed-fraction=\"{}\" provenance=\"{}\"",
            row.input, xml_escaped(row.check->text), row.check->optional ? "true" : "false", row.passed, row.failed,
            row.skipped, row.fraction, row.check->input_provenance ? "input" : "criterion");
        if (!path_of(row).empty()) attrs += fmt::format(" path=\"{}\"", xml_escaped(path_of(row)));
        attrs += fmt::format(" form=\"{}\"", xml_escaped(row.check->form));
        if (!row.expected.empty()) attrs += fmt::format(" expected=\"{}\"", xml_escaped(row.expected));
        if (row.elided > 0) attrs += fmt::format(" elided=\"{}\"", row.elided);
        if (row.observed.empty()) {
          line(out, 6, "<row {}/>", attrs);
          continue;
        }
        line(out, 6, "<row {}>", attrs);
        for (const Exemplar& e : row.observed)
          line(out, 8, "<observed excerpt=\"{}\" count=\"{}\" held=\"{}\"/>", xml_escaped(e.excerpt), e.count,
               e.held ? "true" : "false");
        line(out, 6, "</row>");
      }
      line(out, 4, "</criterion>");
    }
    line(out, 2, "</postcondition-standings>");
    line(out, 2, "<functional successes=\"{}\">", o.successes);
    line(out, 4, "<failure-distribution>");
    for (const Failure& f : o.distribution) {
      if (f.delivery) {
        line(out, 6, "<check name=\"{}\" count=\"{}\" kind=\"delivery\"/>", xml_escaped(f.condition), f.count);
      } else {
        line(out, 6, "<check name=\"{}\" count=\"{}\"/>", xml_escaped(f.condition), f.count);
      }
    }
    line(out, 4, "</failure-distribution>");
    line(out, 2, "</functional>");
    line(out, 2, "<termination reason=\"{}\"/>", o.termination);
    line(out, 0, "</verdict-record>");
    // run-0001.xml onward; four digits keep byte order equal to run order up to 9999.
    w.write(service_name(s), fmt::format("run-{:04}.xml", c + 1), out);
  }
}

// Prints the options to stderr and returns exit status 2.
int usage() {
  std::fputs(
      "usage: zintu-bench-gen <explore|optimize|measure|verdict> <dir> [--mb N] [--shape default|criteria|inputs|expected]\n"
      "                       [--columns N] [--rows N] [--seed N]\n"
      "  --mb N       stop once N million bytes are written (default 100)\n"
      "  --columns N  columns per service (iterations per run for optimize)\n"
      "  --rows N     standings rows per criterion in one column\n",
      stderr);
  return 2;
}

// The whole text must be digits forming a nonzero value that fits 32 bits. A sign, spaces,
// trailing text or overflow all fail.
bool parse_count(std::string_view text, std::uint32_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size() && out > 0;
}

}  // namespace

// Parses arguments, applies shape and size overrides in a fixed order, then writes whole services
// until the budget is reached.
int main(int argc, char** argv) {
  if (argc < 3) return usage();
  // Default shape, sizes from Sizes{}, large files on, and columns 0 so each kind uses its own
  // count.
  Corpus corpus{Kind::Explore, Shape::Default, 20261214, 0, Sizes{}, true};
  const std::string_view kind = argv[1];
  if (kind == "explore") corpus.kind = Kind::Explore;
  else if (kind == "optimize") corpus.kind = Kind::Optimize;
  else if (kind == "measure") corpus.kind = Kind::Measure;
  else if (kind == "verdict") corpus.kind = Kind::Verdict;
  else return usage();
  double mb = 100;
  std::uint32_t columns = 0, rows = 0;
  for (int a = 3; a < argc; ++a) {
    const std::string_view arg = argv[a];
    // Every option takes a value, so a trailing flag is a usage error.
    if (a + 1 >= argc) return usage();
    const std::string_view value = argv[++a];
    if (arg == "--mb") {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), mb);
      // !(mb > 0) also rejects NaN, which fails every comparison.
      if (ec != std::errc{} || end != value.data() + value.size() || !(mb > 0)) return usage();
    } else if (arg == "--shape") {
      if (value == "default") corpus.shape = Shape::Default;
      else if (value == "criteria") corpus.shape = Shape::Criteria;
      else if (value == "inputs") corpus.shape = Shape::Inputs;
      else if (value == "expected") corpus.shape = Shape::Expected;
      else return usage();
    } else if (arg == "--columns") {
      if (!parse_count(value, columns)) return usage();
    } else if (arg == "--rows") {
      if (!parse_count(value, rows)) return usage();
    } else if (arg == "--seed") {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), corpus.seed);
      if (ec != std::errc{} || end != value.data() + value.size()) return usage();
    } else {
      return usage();
    }
  }
  // An optimization iteration states one check per input; other columns several.
  if (corpus.kind == Kind::Optimize) corpus.sizes.rows = corpus.sizes.inputs;
  // Verdict rows are shorter in XML than in YAML; a few more keep a record near 80 kB.
  if (corpus.kind == Kind::Verdict) corpus.sizes.rows = 46;
  // Shape overrides replace the kind's row count set just above.
  if (corpus.shape != Shape::Default) {
    // The stress shapes put many small columns into each service: what grows is the union of
    // criteria or inputs that every column is shown against, not the files.
    corpus.columns = 400;
    corpus.sizes = Sizes{.criteria = 4, .inputs = 4, .rows = 4, .latencies = 20, .samples = 40};
    corpus.large_files = false;
  }
  // Runs after the stress-shape block and replaces its columns and sizes; large_files stays false
  // from there.
  if (corpus.shape == Shape::Expected) {
    // What grows is one input's expected values times the columns: many columns of one input
    // each, with one check of each kind, keep the files small and the product large.
    corpus.columns = 2000;
    corpus.sizes = Sizes{.criteria = 1, .inputs = 1, .rows = 2, .latencies = 20, .samples = 40};
  }
  // Applied last, so explicit --columns and --rows win over every shape default.
  if (columns) corpus.columns = columns;
  if (rows) {
    corpus.sizes.rows = rows;
    // Inputs are capped at the row count. For example, --rows 2 on the default shape leaves two
    // inputs, so every input gets a row.
    corpus.sizes.inputs = std::min<std::uint32_t>(rows, corpus.sizes.inputs);
  }

  // mb * 1e6 is truncated to whole bytes.
  Writer w{argv[2], static_cast<std::uint64_t>(mb * 1e6)};
  std::filesystem::create_directories(w.root);
  std::uint32_t services = 0;
  // Each pass writes one service; the count includes a service cut short by the budget.
  for (std::uint32_t s = 0; !w.full(); ++s, ++services) {
    switch (corpus.kind) {
      case Kind::Explore: explore_service(corpus, w, s); break;
      case Kind::Optimize: optimize_service(corpus, w, s); break;
      case Kind::Measure: measure_service(corpus, w, s); break;
      case Kind::Verdict: verdict_service(corpus, w, s); break;
    }
  }
  // Reports files, services and bytes, where the bytes can exceed the budget by the last file.
  std::printf("%s: %llu files in %u services, %llu bytes\n", argv[2], static_cast<unsigned long long>(w.files),
              services, static_cast<unsigned long long>(w.written));
  return 0;
}
