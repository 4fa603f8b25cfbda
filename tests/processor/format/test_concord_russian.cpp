/*
 * Runs the concord probe as a program of its own and compares its whole output: 21 and 101 take
 * the form of 1, but 11 and 111 do not.
 */
#include <gtest/gtest.h>

#include "tests/core/common/probe_runner.h"

namespace {

TEST(ConcordTest, RussianCatalogueGivesThreeForms) {
  ProbeResult r = RunProbe(CONCORD_PROBE_PATH, {}, {});
  ASSERT_TRUE(r.Exited(0)) << r.err;
  EXPECT_EQ(r.out,
            "catalogue ru, language number 0\n"
            "1: one / a\n21: one / a\n101: one / a\n"
            "2: few / b\n3: few / b\n4: few / b\n22: few / b\n"
            "0: many / b\n5: many / b\n11: many / b\n20: many / b\n111: many / b\n"
            "2.5: few / b\n");
}

}  // namespace
