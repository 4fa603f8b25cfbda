// The weak-modules route inside the throw-away root: which DKMS kernel
// directories are tried for the running kernel, the weak-modules line, and
// which results count (links this run made, not plain files or links left
// from an earlier version).
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/kernel_modules_fixture.h"

using namespace KernelModules;

namespace {

class WeakModules : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

// Kernel directories of the DKMS tree, each with both module files.
std::string Tree(const std::vector<std::string>& entries) {
  // With no entries the script stays empty, which is how the last test gets a missing 0.7.130
  // tree.
  std::string script;
  for (const std::string& entry : entries) {
    std::string dir = "/var/lib/dkms/trelmod26/0.7.130/" + entry + "/x86_64/module";
    script += "mkdir -p " + dir + " && echo t > " + dir + "/trelmod26.ko && echo v > " + dir + "/vorbek26.ko\n";
  }
  return script;
}

Scenario WeakScenario(const std::string& running, const std::vector<std::string>& entries, const std::string& modes) {
  Scenario s;
  s.setup = Tree(entries);
  // One mode per line, in call order: "plain\nflat\n" gives plain files for the first directory
  // and links for the second.
  s.state["weak-mode.lines"] = modes;
  // Built from the running kernel, not from the entry, because the links belong to the kernel that
  // will load the modules.
  s.state["weak-dir"] = "/lib/modules/" + running + "/weak-updates";
  // A single run, so its outcome is results[0] in the tests.
  s.runs = {"--release " + running + " weak"};
  return s;
}

TEST_F(WeakModules, ReleaseLineDecidesWhichDirectoriesAreTried) {
  struct Case {
    const char* running;
    const char* entry;
    const char* mode;
    // Tried means weak-modules was called, installed that its links counted. The "none" row is
    // tried but not installed, since the call makes nothing.
    bool tried;
    bool installed;
    const char* flag;
  };
  // 431.23.3 accepts the 431 tree but 642 does not, and the entry may be newer than the running
  // kernel, as 1160.2.1 is for 1160. The amd64 row is refused even though both names are equal.
  const Case cases[] = {
      {"2.6.32-431.23.3.el6.x86_64", "2.6.32-431.el6.x86_64", "flat", true, true, "--no-initramfs"},
      {"2.6.32-642.el6.x86_64", "2.6.32-431.el6.x86_64", "flat", false, false, ""},
      {"3.10.0-1160.el7.x86_64", "3.10.0-1160.2.1.el7.x86_64", "mirror", true, true, "--no-initramfs"},
      {"2.6.18-398.el5", "2.6.18-398.2.el5", "flat", true, true, "--no-initrd"},
      {"6.1.0-18-amd64", "6.1.0-18-amd64", "flat", false, false, ""},
      {"2.6.32-431.23.3.el6.x86_64", "2.6.32-431.el6.x86_64", "none", true, false, "--no-initramfs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.running) + " / " + c.entry + " / " + c.mode);
    Outcome o = RunScenario(WeakScenario(c.running, {c.entry}, c.mode));
    // The exit status is 0 in the failing rows too; only the result line tells the outcomes apart.
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.results[0], std::string("result=") + (c.installed ? "1" : "0") + " status=0x" +
                                (c.installed ? "2" : "0") + " sb=0 root-import=1")
        << o.out;
    std::vector<std::string> calls = o.Calls("weak-modules");
    // Has to be an ASSERT: it ends the test before calls[0] could be read from an empty list.
    ASSERT_EQ(calls.size(), c.tried ? 1u : 0u) << o.log;
    if (c.tried) {
      EXPECT_EQ(calls[0], std::string("weak-modules '--add-modules' '--verbose' '") + c.flag + "'");
    }
    if (c.installed) {
      EXPECT_NE(o.log.find("Successfully installed kernel modules via Weak-Modules."), std::string::npos) << o.log;
      EXPECT_NE(o.out.find("The kernel modules have been successfully installed via the weak-modules script."),
                std::string::npos);
      EXPECT_NE(o.log.find("do_install_from_weak success for " + std::string(c.entry)), std::string::npos);
    } else {
      EXPECT_NE(o.log.find("Failed to install kernel modules via Weak-Modules."), std::string::npos) << o.log;
    }
    // Expected even when no directory is tried.
    EXPECT_NE(o.out.find("Installing kernel modules via weak-modules\n"), std::string::npos) << o.out;
  }
}

TEST_F(WeakModules, PlainFilesDoNotCountTheNextDirectoryIsTried) {
  const std::string running = "3.10.0-957.21.3.el7.x86_64";
  Outcome o =
      RunScenario(WeakScenario(running, {"3.10.0-957.el7.x86_64", "3.10.0-957.5.1.el7.x86_64"}, "plain\nflat\n"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.results[0], "result=1 status=0x2 sb=0 root-import=1") << o.out << o.log;
  // Two calls prove that the first directory's plain files were rejected; had they counted, the
  // route would have stopped after one.
  EXPECT_EQ(o.Calls("weak-modules").size(), 2u);
  EXPECT_NE(o.log.find(" is not compatible with " + running), std::string::npos) << o.log;
}

// Links from version 0.7.100 are there, flat or mirrored; weak-modules for
// 0.7.130 fails and makes nothing: the route fails.
TEST_F(WeakModules, LinksLeftFromAnEarlierVersionDoNotCount) {
  const std::string running = "3.10.0-1160.el7.x86_64";
  const std::string entry = "3.10.0-1160.2.1.el7.x86_64";
  const std::string weak = "/lib/modules/" + running + "/weak-updates";
  const std::string old = "/var/lib/dkms/trelmod26/0.7.100/" + entry + "/x86_64/module";
  const std::string current = "/var/lib/dkms/trelmod26/0.7.130/" + entry + "/x86_64/module";
  // The second location is the mirrored path of 0.7.130 itself, so there only the link's target,
  // under 0.7.100, gives its age away.
  for (const std::string& linkDir : {weak, weak + current}) {
    SCOPED_TRACE(linkDir);
    Scenario s = WeakScenario(running, {entry}, "none");
    s.setup += "mkdir -p " + old + " " + linkDir + "\n";
    for (const char* file : {"trelmod26.ko", "vorbek26.ko"})
      s.setup += "echo old > " + old + "/" + file + " && ln -s " + old + "/" + file + " " + linkDir + "/" + file + "\n";
    // The doubled backslash passes on a backslash and an n, not a line break.
    s.answers["weak-modules-call"] = {"1 weak-modules: no compatible modules\\n"};
    Outcome o = RunScenario(s);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.results[0], "result=0 status=0x0 sb=0 root-import=1") << o.out << o.log;
    // One call shows the directory was tried, so the failure isn't due to skipping it.
    EXPECT_EQ(o.Calls("weak-modules").size(), 1u);
    EXPECT_EQ(o.log.find("Successfully installed kernel modules via Weak-Modules."), std::string::npos) << o.log;
    EXPECT_NE(o.log.find("Failed to install kernel modules via Weak-Modules."), std::string::npos) << o.log;
  }
}

TEST_F(WeakModules, MissingTreeIsLoadedFromTheTarballFirst) {
  Scenario s = WeakScenario("3.10.0-957.el7.x86_64", {}, "flat");
  s.answers["dkms-ldtarball"] = {"1 Error! Archive missing"};
  Outcome o = RunScenario(s);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.results[0], "result=0 status=0x0 sb=0 root-import=1");
  // Comparing the whole list also rules out further dkms calls after the failed load; the two
  // adjacent literals form one element.
  EXPECT_EQ(o.Calls("dkms"),
            std::vector<std::string>{"dkms 'ldtarball' '--force' '--archive' "
                                     "'/usr/lib/Zorvani/kernel_modules/trelmod26-0.7.130-all.tar.gz'"});
  EXPECT_NE(o.log.find("Cannot open /var/lib/dkms/trelmod26/0.7.130/"), std::string::npos) << o.log;
}

}  // namespace
