#include <gtest/gtest.h>

#include <string>

#include "tests/core/common/probe_runner.h"

namespace {

TEST(LibraryStopTest, EachCaseInAProbe) {
  const struct {
    const char* what;
    const char* out;
  } cases[] = {
      // Newest first: B was created after A.
      {"order", "created A\ncreated B\nend\ndestroyed B\ndestroyed A\n"},
      // After the chain has shut down a singleton is not kept.
      {"late", "created A\nend\ndestroyed A\nlate begin\ncreated B\ndestroyed B\nlate end\n"},
      // Revived and destroyed from several threads at once, each instance
      // is destroyed once and never touched after.
      {"churn", "churned\n"},
      {"threshold", "threshold 6\n"},
      {"threshold-unstarted", "threshold 2\n"},
  };
  for (const auto& c : cases) {
    ProbeResult r = RunProbe(PROCESSOR_PROBE_PATH, {c.what}, {});
    EXPECT_TRUE(r.Exited(0)) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
  }
}

}  // namespace
