// The expected values of an exploration under an address-space limit: when every configuration
// states its own expected values for the same input, the page grows with configurations x
// checks, but the memory must not.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support.h"

namespace {

using testing_support::TempDir;

constexpr std::uint64_t kMiB = 1024 * 1024;

// One configuration of an exploration with one expected value for input 0. Even columns word
// the expected value their own way, odd columns the path, so that both make a check of their
// own.
std::string configuration(int column) {
  const std::string n = std::to_string(column);
  const std::string check = column % 2 == 0 ? "path: \"$.reply.total\", expected: \"" + n + "\""
                                             : "path: \"$.reply.c" + n + ".total\", expected: \"7\"";
  return "schemaVersion: zintu-explore-1\nserviceContractId: c\nconfigurationName: \"v" + n +
         "\"\nexecution: {samplesExecuted: 2}\n"
         "statistics:\n  observed: 1\n  successes: 2\n  failures: 0\n  criteria:\n    k:\n"
         "      observedPassRate: 1\n      pass: 2\n      fail: 0\n      standings:\n        rows:\n"
         "          - {inputIndex: 0, check: total, optional: false, passed: 2, failed: 0, skipped: 0,\n"
         "             observedFraction: 1, provenance: input, form: equals, " +
         check + "}\n";
}

TEST(ExpectedValuesMemory, ChecksThatDifferPerConfigurationStayWithinTheLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#endif
  // 1,200 configurations: a cell for every check in every configuration would take about
  // 1,200 x 1,200 x 24 bytes (33 MiB) for the one input, beyond the limit on its own; the
  // page itself (about 150 MB) goes to /dev/null as it is written.
  constexpr int kColumns = 1200;
  TempDir dir;
  for (int c = 0; c < kColumns; ++c) {
    const std::string name = std::to_string(10000 + c).substr(1);
    dir.write("svc/" + name + ".yaml", configuration(c));
  }
  auto r = testing_support::run_zintu_in_shell(
      "ulimit -v " + std::to_string(32 * kMiB / 1024) + "; exec >/dev/null", {"explore", dir.path().string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
