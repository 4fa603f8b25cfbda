// The RPM method with the real rpm inside the throw-away root: on this
// Debian machine the private database and "--force-debian" are chosen,
// packages go in and out of "/var/lib/Zorvani/.rpmdb", a failing scriptlet
// brings rpm's own words back, a late %post is waited for, a daemon left by
// a %post is not, and a database found in an account's home is copied into
// place.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_support.h"

namespace {

const std::string kDb = "/var/lib/Zorvani/.rpmdb";

class RpmMethodRealRpm : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

std::string Probe(const std::string& log, const std::string& args) {
  return E2e::ShellQuote(RPM_METHOD_PROBE) + " " + log + " " + args;
}

std::string Fixture(const char* name) {
  return E2e::ShellQuote(std::string(RPM_FIXTURE_DIR) + "/" + name + "-1.0-1.noarch.rpm");
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(RpmMethodRealRpm, InstallsIntoThePrivateDatabaseAndRemoves) {
  const std::string script =
      Probe("/tmp/install.log", "wait 1000 new install " + Fixture("rpmfix-good") + " install " +
                                    Fixture("rpmfix-slowpost") + " install " + Fixture("rpmfix-failpre")) +
      "; echo ==; rpm -qa --dbpath " + kDb + " | sort; echo ==; cat /var/lib/rpm-method-post-marker; echo ==; " +
      Probe("/tmp/remove.log", "new remove " + Fixture("rpmfix-good") + " remove " + Fixture("rpmfix-slowpost")) +
      "; rpm -qa --dbpath " + kDb + "; echo ==; cat /tmp/install.log; echo ==; cat /tmp/remove.log";
  E2e::RunResult run = E2e::ShellInThrowawayRoot(script);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    std::size_t next = run.out.find("==\n", at);
    parts.push_back(run.out.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 3;
  }
  ASSERT_EQ(parts.size(), 6u) << run.out;
  const std::string& results = parts[0];
  const std::string& installLog = parts[4];

  // Two installed, the percentages up to 100; the failing %pre's words come back.
  std::size_t first = results.find("installed, progress:");
  ASSERT_NE(first, std::string::npos) << results;
  std::string progress = results.substr(first, results.find('\n', first) - first);
  EXPECT_TRUE(progress.size() > 4 && progress.compare(progress.size() - 4, 4, " 100") == 0) << progress;
  EXPECT_NE(results.find("installed, progress:", first + 1), std::string::npos) << results;
  EXPECT_TRUE(Contains(results, "TransactionError: ")) << results;
  EXPECT_TRUE(Contains(results, "fixture pre-install check refused the package")) << results;

  EXPECT_EQ(parts[1], "rpmfix-good-1.0-1.noarch\nrpmfix-slowpost-1.0-1.noarch\n");
  // The %post printed three seconds after 100 %, past the 1 s wait, and still ran to its end.
  EXPECT_EQ(parts[2], "post step ran\n");
  EXPECT_EQ(parts[3], "removed\nremoved\n");

  EXPECT_TRUE(Contains(installLog, "Will use custom RPM DB")) << installLog;
  EXPECT_TRUE(Contains(installLog, "RPM DB was not found in /var/lib/Zorvani. Trying to detect its location."));
  EXPECT_TRUE(Contains(installLog, "Location of RPM DB was not detected."));
  EXPECT_TRUE(Contains(installLog, "Running 'rpm -U --percent --force --force-debian --nodeps --nopostun '" +
                                       std::string(RPM_FIXTURE_DIR) + "/rpmfix-good-1.0-1.noarch.rpm' --dbpath '" +
                                       kDb + "'':"))
      << installLog;
  EXPECT_TRUE(Contains(installLog, "finished with exit code 0"));
  EXPECT_TRUE(Contains(installLog, "post step done"));
  EXPECT_TRUE(Contains(installLog, "finished with exit code 1"));
  const std::string& removeLog = parts[5];
  EXPECT_TRUE(Contains(removeLog, "RPM DB was found in /var/lib/Zorvani.")) << removeLog;
  EXPECT_TRUE(Contains(removeLog, "Running 'rpm -e --force-debian 'rpmfix-good-1.0-1' --dbpath '" + kDb + "'':"))
      << removeLog;
}

// The daemon holds rpm's output for 600 s: the install ends with rpm, far
// sooner, and what the %post printed before rpm ended is in the log.
TEST_F(RpmMethodRealRpm, DaemonLeftByPostDoesNotHoldTheInstall) {
  const std::string script = "start=$(date +%s); " +
                             Probe("/tmp/install.log", "new install " + Fixture("rpmfix-daemonpost")) +
                             "; echo seconds $(( $(date +%s) - start )); cat /tmp/install.log";
  E2e::RunResult run = E2e::ShellInThrowawayRoot(script);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "installed, progress:")) << run.out;
  EXPECT_TRUE(Contains(run.out, "post step left a daemon")) << run.out;
  EXPECT_TRUE(Contains(run.out, "finished with exit code 0")) << run.out;
  const std::size_t at = run.out.find("seconds ");
  ASSERT_NE(at, std::string::npos) << run.out;
  EXPECT_LT(std::stoi(run.out.substr(at + 8)), 300) << run.out;
}

TEST_F(RpmMethodRealRpm, DatabaseOfAnAccountsHomeIsCopiedIntoPlace) {
  const std::string script =
      "set -e; useradd -m -d /home/staged staged; rpm -i --nodeps --force-debian --dbpath /home/staged/.rpmdb " +
      Fixture("rpmfix-good") + "; set +e; " + Probe("/tmp/prepare.log", "new") + "; rpm -qa --dbpath " + kDb +
      "; test -d " + kDb + "/.rpmdb && echo nested; cat /tmp/prepare.log";
  E2e::RunResult run = E2e::ShellInThrowawayRoot(script);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), "rpmfix-good-1.0-1.noarch\n") << run.out;
  EXPECT_FALSE(Contains(run.out, "nested"));
  EXPECT_TRUE(Contains(run.out, "RPM DB was not found in /var/lib/Zorvani. Trying to detect its location."));
  EXPECT_TRUE(Contains(run.out, "RPM DB was found in /home/staged directory."));
  EXPECT_TRUE(Contains(run.out, "Need to copy it to " + kDb + "."));
  EXPECT_TRUE(Contains(run.out, "RPM DB successfully copied to " + kDb + ".")) << run.out;
}

}  // namespace
