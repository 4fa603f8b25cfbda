// The tests that count the runs in dornick's log, run again with every
// throw-away root taking a lower layer planted with an installed product's
// state and the log of earlier runs (DORNICK_E2E_PLANTED_LOWER): the root
// hides that state, so they pass as on a clean machine.
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

class PlantedProductState : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

// The environment does lay the planted layer under every run: its file of
// the machine's own shows, the product's state does not.
TEST_F(PlantedProductState, EveryRunTakesThePlantedLayerAndHidesTheProductsState) {
  setenv("DORNICK_E2E_PLANTED_LOWER", "1", 1);
  RunResult run = ShellInThrowawayRoot(
      "cat /etc/planted-machine-state && ls /etc/Zorvani /var/log/ombrast-setup.log /usr/lib/Zorvani 2>&1");
  unsetenv("DORNICK_E2E_PLANTED_LOWER");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.out,
            "planted\n"
            "ls: cannot access '/etc/Zorvani': No such file or directory\n"
            "ls: cannot access '/var/log/ombrast-setup.log': No such file or directory\n"
            "ls: cannot access '/usr/lib/Zorvani': No such file or directory\n");
}

struct TestRun {
  const char* program;
  const char* filter;
  int tests;
};

TEST_F(PlantedProductState, LogCountingTestsPass) {
  const TestRun runs[] = {
      {DORNICK_ENTRY_TESTS, "DornickEntry.LogIsAppendedToAcrossRuns", 1},
      {DORNICK_OPTIONS_TESTS,
       "DornickOptions.SecretValuesAreMaskedWhereverPoptTakesThem"
       ":DornickOptions.BlankOrMissingOptionsFileEndsTheRunWithStatusOne"
       ":DornickOptions.OptionRulesEndTheRunWithTheirMessages",
       3},
  };
  for (const TestRun& r : runs) {
    RunResult run =
        RunProgram({"env", "DORNICK_E2E_PLANTED_LOWER=1", r.program, std::string("--gtest_filter=") + r.filter});
    EXPECT_EQ(run.status, 0) << r.filter << "\n" << run.out << run.err;
    // Each test ran and passed: none was filtered out or skipped.
    EXPECT_NE(run.out.find("[  PASSED  ] " + std::to_string(r.tests) + (r.tests == 1 ? " test." : " tests.")),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("[  SKIPPED ]"), std::string::npos) << run.out;
  }
}

}  // namespace
