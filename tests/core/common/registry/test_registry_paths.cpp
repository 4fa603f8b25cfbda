// Where OpenRegistryRoot keeps its key files, run inside the throw-away root.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

std::string Probe(const std::string& args) { return ShellQuote(REGISTRY_PROBE) + " " + args; }

// The machine's own registry directories; none of these tests may make them.
const char* const kMachineDirs[] = {"/etc/Zorvani", "/root/.Zorvani"};

class RegistryPaths : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    for (const char* dir : kMachineDirs) existedBefore_.push_back(Exists(dir));
  }
  void TearDown() override {
    for (std::size_t i = 0; i < existedBefore_.size(); ++i) {
      if (!existedBefore_[i]) {
        EXPECT_FALSE(Exists(kMachineDirs[i])) << "written on the machine";
      }
    }
  }

 private:
  std::vector<bool> existedBefore_;
};

TEST_F(RegistryPaths, ProbeRefusesToRunOnTheMachine) {
  // An unknown root constant fails before any file is touched, so even a
  // probe that ran would leave nothing behind.
  RunResult r = RunProgram({REGISTRY_PROBE, "keys", "80000004", "x"});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  RunResult inside = RunInThrowawayRoot({REGISTRY_PROBE, "keys", "80000004", "x"});
  EXPECT_EQ(inside.status, 0) << inside.err;
  EXPECT_EQ(inside.out, "be0061\n");
}

TEST_F(RegistryPaths, MachineAndUserKeyFiles) {
  const std::string script =
      Probe("set 80000002 'Software\\Zorvani\\Global' language de") + " && " +
      "stat -c '%a %n' /etc/Zorvani/Global.config && " + Probe("set 80000001 Software lang en") + " && " +
      "stat -c '%a %n' /root/.Zorvani/.hkcu_Software.config && " + Probe("create 80000002 System") + " && " +
      Probe("create 80000002 'SOFTWARE\\ZORVANI\\GLOBAL'") + " && " + "ls /etc/Zorvani | grep -i global && " +
      "grep -c '<value name=\"language\" type=\"TString\">\"de\"</value>' /etc/Zorvani/Global.config";
  RunResult r = ShellInThrowawayRoot(script);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "ok\n"
            "600 /etc/Zorvani/Global.config\n"
            "ok\n"
            "600 /root/.Zorvani/.hkcu_Software.config\n"
            "be0060\n"
            "ok\n"
            "Global.config\n"
            "1\n");
}

TEST_F(RegistryPaths, UserKeysLiveInTheSystemDirectoryWithoutAHome) {
  const std::string script =
      // Root's account without a home directory, and no HOME either.
      "awk -F: -v OFS=: '$3==0{$6=\"\"}1' /etc/passwd > /tmp/passwd && cat /tmp/passwd > /etc/passwd && "
      "unset HOME && " +
      Probe("set 80000001 Software lang en") + " && " + "stat -c '%a %n' /etc/Zorvani/.hkcu_Software.config && " +
      "test ! -e /root/.Zorvani && " + Probe("keys 80000002 'Software\\Zorvani'") + " | grep -x '[.]hkcu_Software'";
  RunResult r = ShellInThrowawayRoot(script);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "ok\n"
            "600 /etc/Zorvani/.hkcu_Software.config\n"
            ".hkcu_Software\n");
}

}  // namespace
