/*
 * Checks the figures behind the progress display and the plain text printed when no text UI is
 * active. The first two tests are tables over pure arithmetic; in the second, the steps of a case
 * share one totals object, so their order matters and each expected figure builds on the steps
 * before it. The last test captures standard output and drives the window, the row and both rpm
 * sinks in turn, then compares the whole text at once.
 */
#include "products/pondrel/install/msi/linux_install/progress_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "products/pondrel/install/msi/linux_install/newt.h"

namespace {

// The 64-bit type keeps products such as 20 * kGiB from wrapping at 32 bits.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// A request is capped at 100 and counts only if it then exceeds the last shown value: 150 after 0
// gives 100, 41 after 40 gives 41, but 40 after 40 gives -1.
TEST(ProgressArithmetic, WindowBarMovesForwardOnlyUpTo100) {
  struct Case {
    unsigned last;
    int asked;
    int shown;  // -1: the bar stays
  };
  const Case cases[] = {
      {0, 150, 100}, {100, 40, -1}, {0, -5, -1}, {40, 40, -1}, {40, 41, 41}, {0, 0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(NextShownPercent(c.last, c.asked), c.shown) << c.last << " " << c.asked;
}

// The overall figure is the size of the earlier packages plus the current share, over the total,
// rounded down. Starting the second package after 10 of 60 gives 16. Reporting 50 of 100 for a 6
// GiB package means 3 GiB, which is 37 percent of 8 GiB. Zero sizes give 0 and no division by
// zero.
TEST(ProgressArithmetic, PackageAndOverallPercentages) {
  struct Step {
    bool start;  // StartPackage(a) when true, else Progress(a, b)
    std::uint64_t a;
    std::uint64_t b;
    std::uint64_t package;  // Progress only
    std::uint64_t overall;
  };
  struct Case {
    const char* name;
    std::uint64_t total;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"amount above the total is the whole package", 100, {{true, 50, 0, 0, 0}, {false, 150, 100, 100, 50}}},
      {"total 0 takes the package size", 100, {{true, 40, 0, 0, 0}, {false, 10, 0, 25, 10}}},
      {"10, 20 and 30 of 60 are all when the fourth starts",
       60,
       {{true, 10, 0, 0, 0}, {true, 20, 0, 0, 16}, {true, 30, 0, 0, 50}, {true, 5, 0, 0, 100}}},
      {"5 GiB packages of 20 GiB",
       20 * kGiB,
       {{true, 5 * kGiB, 0, 0, 0},
        {false, 5 * kGiB / 2, 5 * kGiB, 50, 12},
        {true, 5 * kGiB, 0, 0, 25},
        {true, 5 * kGiB, 0, 0, 50},
        {false, 3 * kGiB, 0, 60, 65},
        {true, 5 * kGiB, 0, 0, 75},
        {false, 5 * kGiB, 5 * kGiB, 100, 100}}},
      {"rpm's own percentage of a multi-gigabyte package",
       8 * kGiB,
       {{true, 6 * kGiB, 0, 0, 0}, {false, 50, 100, 50, 37}}},
      {"a transaction of size 0", 0, {{true, 0, 0, 0, 0}, {false, 5, 10, 50, 0}, {true, 7, 0, 0, 0}}},
      {"a package of size 0 reporting against 0", 100, {{true, 0, 0, 0, 0}, {false, 0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RpmProgressTotals totals(c.total);
    for (const Step& step : c.steps) {
      if (step.start) {
        EXPECT_EQ(totals.StartPackage(step.a), step.overall) << "start " << step.a;
      } else {
        const RpmProgressTotals::Percentages shown = totals.Progress(step.a, step.b);
        EXPECT_EQ(shown.package, step.package) << step.a << " of " << step.b;
        EXPECT_EQ(shown.overall, step.overall) << step.a << " of " << step.b;
      }
    }
  }
}

TEST(ProgressTextMode, WindowsAndSinksPrintTitlesAndPackageNames) {
  // The expected text holds only in text mode, so an active UI ends the test here.
  ASSERT_EQ(TextUiActive, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ProgressWindow::Create("Building modules", "It takes a while."), nullptr);
  newtComponent scale = nullptr;
  newtComponent label = nullptr;
  EXPECT_EQ(CreateProgressRow("Caption", 7, &scale, &label), nullptr);
  EXPECT_EQ(scale, nullptr);
  {
    std::unique_ptr<rpmProgress> real = CreateRealRpmProgress("Installing", 60);
    real->StartPackage(10, "first", "one");
    real->Progress(5, 10);
    real->StartPackage(50, "second", "two");
  }
  {
    // "Done" for a package is printed when the next one starts or the sink is destroyed. The block
    // must therefore end before the captured text is fetched, or the last "Done" would be missing.
    std::unique_ptr<rpmProgress> status = CreateStatusRpmProgress("Removing");
    status->StartPackage(1, "old-a", nullptr);
    status->Progress(1, 1);
    status->StartPackage(1, "old-b", nullptr);
  }
  // A status sink that saw no package prints nothing.
  CreateStatusRpmProgress("Removing").reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Building modules\nCaption\nInstalling\nfirst\nsecond\nold-a...Done\nold-b...Done\n");
}

}  // namespace
