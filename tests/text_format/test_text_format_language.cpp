/*
 * Runs the probe as a separate process and compares its whole output with one fixed text.
 */
#include <gtest/gtest.h>

#include "tests/core/common/probe_runner.h"

namespace {

TEST(TextFormatLanguageTest, RussianFormsAndUnitTextsOfStartUp) {
  ProbeResult r = RunProbe(TEXT_FORMAT_PROBE_PATH, {}, {});
  ASSERT_TRUE(r.Exited(0)) << r.err;
  // A "?" is a character outside ASCII; the last one is the infinity sign.
  EXPECT_EQ(r.out,
            "catalogue ru, language number 0\n"
            "catalogue unit: ??\n"
            "size: 1.5 KB\n"
            "1: one\n21: one\n101: one\n2: few\n4: few\n22: few\n"
            "0: many\n5: many\n11: many\n20: many\n111: many\n3: few\n"
            "-21: one\n2.5: few\n?: few\n");
}

}  // namespace
