// The pieces of the kernel-module routes that need no system: RHEL release
// lines, module versions fit for a command line, build progress over
// milestones and time, and the enrolment password hash.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/linex/create_process.h"
#include "products/pondrel/install/msi/linux_install/trelmod_build.h"
#include "products/pondrel/install/msi/linux_install/trelmod_secure_boot.h"
#include "products/pondrel/install/msi/linux_install/trelmod_weak_modules.h"
#include "tests/e2e/e2e_support.h"

namespace {

// The two functions are checked apart because they can disagree: the el8 name yields a release
// part and still does not count as a RHEL kernel here.
TEST(WeakModulesNames, RhelKernelsAndTheirReleaseLines) {
  struct Case {
    const char* name;
    bool rhel;
    const char* part;
  };
  // The release part ends after the first number behind the dash, so 2.6.32-431.23.3.el6.x86_64
  // gives 2.6.32-431, the same line as the plain 431 kernel. Without an "el" tag, as in
  // 3.10.0-957, the part is empty.
  const Case cases[] = {
      {"3.10.0-957.el7.x86_64", true, "3.10.0-957"},
      {"2.6.32-431.el6.x86_64", true, "2.6.32-431"},
      {"2.6.32-431.23.3.el6.x86_64", true, "2.6.32-431"},
      {"2.6.32-642.el6.x86_64", true, "2.6.32-642"},
      {"2.6.18-398.el5", true, "2.6.18-398"},
      {"6.1.0-18-amd64", false, ""},
      {"4.18.0-305.el8.x86_64", false, "4.18.0-305"},
      {"3.10.0", false, ""},
      {"", false, ""},
      {"3.10.0-957", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_rhel_kernel(c.name), c.rhel);
    EXPECT_EQ(rhel_release_part(c.name), c.part);
  }
}

TEST(ModuleVersion, OnlyPackageVersionCharacters) {
  for (const char* good : {"0.7.130", "1.0_rc1+git~2-3", "A.b"}) EXPECT_TRUE(is_valid_module_version(good)) << good;
  // Each string has something that a shell or a path would treat specially (a separator, blank,
  // quote, substitution, slash or line break), or is empty.
  for (const char* bad : {"", "1.0;reboot", "1.0 2", "1'0", "$(id)", "1/../2", "1\n2"})
    EXPECT_FALSE(is_valid_module_version(bad)) << bad;
}

// The number at the end of the name carries over to the companion.
TEST(CompanionModule, PairOfEachLine) {
  EXPECT_EQ(companion_module("trelmod"), "vorbek");
  EXPECT_EQ(companion_module("trelmod26"), "vorbek26");
}

// The rows fit percent = elapsed * rate / 150000 in whole numbers, capped at 100. With the start
// rate of 200, 1500 ms gives 2 and 74999 ms gives 99. A milestone found at 2000 ms sets the rate
// to 404600 / 2000 = 202, which gives 2 again.
TEST(BuildProgress, PercentOverMilestoneAndElapsedTime) {
  struct Step {
    const char* chunk;  // output read in this pass ("" for none)
    std::int64_t elapsedMs;
    unsigned percent;
    size_t milestones;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"start rate 200 until a marker",
       {{"", 0, 0, 0}, {"", 1500, 2, 0}, {"", 74999, 99, 0}, {"", 750000, 100, 0}, {"", INT64_MAX, 100, 0}}},
      // The first row's marker is never looked for: reaching row 1 takes row 0's time.
      {"mrproper alone does nothing", {{"make mrproper\n", 40000, 53, 0}}},
      {"oldconfig sets the rate from row 0", {{"x make oldconfig y", 2000, 2, 1}, {"", 150000, 100, 1}}},
      {"marker split over two reads", {{"make old", 1000, 1, 0}, {"config\n", 2023, 2, 1}}},
      {"one milestone per pass",
       {{"make oldconfig\nmake dep\n", 10000, 2, 1}, {"", 20000, 26035 * 100 / 20000 * 20000 / 150000, 2}}},
      {"later marker seen first still counts in its turn",
       {{"make dep\n", 1000, 1, 0}, {"make oldconfig\n", 1000, 2, 1}, {"", 30000, 17, 2}}},
      {"found at elapsed 0 counts as 1 ms", {{"make oldconfig", 0, 0, 1}, {"", 1, 2, 1}}},
      {"all milestones",
       {{"make oldconfig make dep cleaning build area cleaning kernel tree DKMS: Build Completed.", 100000, 2, 1},
        {"", 100000, 17, 2},
        {"", 100000, 85, 3},
        {"", 100000, 95, 4},
        {"", 100000, 99, 5},
        {"", 200000, 100, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildProgress progress;
    // The steps of a case share one object, so text added earlier still counts later. Add comes
    // before Step, since it is Step that looks for the next milestone and moves on by one at most.
    for (const Step& step : c.steps) {
      std::string chunk = step.chunk;
      progress.Add(chunk.data(), chunk.size());
      EXPECT_EQ(progress.Step(step.elapsedMs), step.percent) << "at " << step.elapsedMs;
      EXPECT_EQ(progress.MilestonesReached(), step.milestones) << "at " << step.elapsedMs;
    }
  }
}

TEST(BuildProgress, ArithmeticStaysInRange) {
  // An elapsed time below 1 counts as 1 ms, which avoids a division by zero: -5 gives the full
  // 14977700, while 1000 ms gives 14977, rounded down.
  EXPECT_EQ(BuildRate(0, 0), 404600);
  EXPECT_EQ(BuildRate(4, 1000), 14977);
  EXPECT_EQ(BuildRate(4, -5), 14977700);
  // A huge factor must end at the cap of 100 and not overflow, and a negative one gives 0.
  EXPECT_EQ(BuildPercent(INT64_MAX / 2, 10), 100u);
  EXPECT_EQ(BuildPercent(0, 1000), 0u);
  EXPECT_EQ(BuildPercent(200, -1), 0u);
}

TEST(EnrolmentPassword, Sha512CryptHashWithAFreshSalt) {
  std::string first = MakePasswordHash("kwadlep");
  std::string second = MakePasswordHash("kwadlep");
  ASSERT_EQ(first.compare(0, 3, "$6$"), 0) << first;
  // The same password gives two different hashes because each call takes a new salt.
  EXPECT_NE(first, second);
  // The openssl command recomputes it from the salt.
  std::string salt = first.substr(3, first.find('$', 3) - 3);
  // The salt is the text between "$6$" and the next dollar sign. With it the command must arrive
  // at the same hash, printed with a line break.
  E2e::RunResult oracle = E2e::RunProgram({"openssl", "passwd", "-6", "-salt", salt, "kwadlep"});
  ASSERT_EQ(oracle.status, 0) << oracle.err;
  EXPECT_EQ(oracle.out, first + "\n");
  EXPECT_STREQ(MokEnrollmentPassword(), "kwadlep");
}

}  // namespace
