// The unattended install killed with SIGKILL at each step boundary (found by
// its log lines): the uninstaller it leaves removes whatever landed, a
// rerun of the install succeeds, and the later run leaves none of the
// killed run's temporary directories. Then two installs started together:
// one installs, the other changes nothing; while a run holds the lock, the
// options that only print still answer.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/install_recovery.h"

using namespace E2e;
using namespace InstallRun;
using namespace InstallRecovery;

namespace {

const char kRegistration[] = "-a --vesk https://127.0.0.1:9 --login admin";

struct KillPoint {
  const char* name;
  const char* line;  // a log message (or its start) after which the run dies
  int occurrence;    // the how-many-th time it is logged
  bool packagesLanded;
  bool holdTestCompile = false;  // the kernel-prerequisite test compile waits for the kill
};

// Setup lines: the first gcc run (the test compile) holds until the
// installer has ended, after logging the line it is found by; later runs are
// the real compiler.
const char kTestCompileHeld[] = "Holding the test compile";
std::string HoldTestCompile() {
  return "real=$(readlink -f /usr/bin/gcc); rm -f /usr/bin/gcc\n"
         "printf '#!/bin/sh\\nmkdir /root/gcc-held 2>/dev/null && exec %s %s\\nexec %s \"$@\"\\n' " +
         ShellQuote(HOLD_UNTIL_INSTALLER_ENDS) + " " + ShellQuote(ShellQuote(kTestCompileHeld)) +
         " \"$real\" > /usr/bin/gcc; chmod 755 /usr/bin/gcc\n";
}

// Setup lines: the agent service's start holds until the installer has
// ended, after logging the line it is found by.
const char kServiceStartHeld[] = "Holding zorvani_agent start";
std::string HoldServiceStart() {
  const std::string run = std::string(kServiceState) + "/zorvani_agent.start.run";
  return "printf '#!/bin/sh\\nexec %s %s\\n' " + ShellQuote(HOLD_UNTIL_INSTALLER_ENDS) + " " +
         ShellQuote(ShellQuote(kServiceStartHeld)) + " > " + run + "; chmod 755 " + run + "\n";
}

// Where the sample agent's install is killed. Each `rpm -U` logs its exit
// code when it has ended: the first two are followed by the next package.
const KillPoint kKillPoints[] = {
    {"AfterDependencyCheck", "Dependencies check finished OK.", 1, false},
    {"DuringProgramCopy", "Writing the program copy", 1, false},
    {"BeforeFirstRpm", "Starting install transaction.", 1, false},
    {"BetweenFirstAndSecondRpm", "finished with exit code 0", 1, true},
    {"BetweenSecondAndThirdRpm", "finished with exit code 0", 2, true},
    {"AfterLastRpm", "Install transaction finished OK.", 1, true},
    {"DuringTestCompile", kTestCompileHeld, 1, true, true},
    {"DuringModuleBuild", "Launching '/usr/sbin/dkms install", 1, true},
    {"DuringUpgradeTool", "Executing upgrade tool", 1, true},
    {"DuringRegistration", "zqs registration", 1, true},
};

void PrintTo(const KillPoint& point, std::ostream* out) { *out << point.name; }

class InstallKilled : public ::testing::TestWithParam<KillPoint> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
  // The killed install, then `after`.
  Outcome KillThen(ScratchDir& scratch, const std::string& after) {
    Request run;
    run.args = kRegistration;
    run.setup = std::string(kKillAt) + (GetParam().holdTestCompile ? HoldTestCompile() : "");
    run.launcher = "kill_at " + ShellQuote(GetParam().line) + " " + std::to_string(GetParam().occurrence) + " KILL " +
                   ShellQuote(INSTANT_SLEEP);
    run.after = after;
    return Install(scratch, run);
  }
};

TEST_P(InstallKilled, UninstallRemovesWhatLanded) {
  ScratchDir scratch("killed-uninstall");
  Outcome o = KillThen(scratch,
                       "/usr/bin/rpm.real -qa --dbpath /var/lib/Zorvani/.rpmdb 2>/dev/null | wc -l | "
                       "sed 's/^/landed=/'\n" +
                           PurgeAndList(ShellQuote(INSTANT_SLEEP)));
  ASSERT_EQ(o.status, 137) << "the run was not killed there\n" << o.out << o.err;
  const bool landed = o.after.find("landed=0\n") == std::string::npos;
  EXPECT_EQ(landed, GetParam().packagesLanded) << o.after;
  // Once a package may have landed, the whole uninstaller is there.
  if (landed) {
    EXPECT_NE(o.after.find("uninstaller=yes\n"), std::string::npos) << o.after;
  }
  EXPECT_NE(o.after.find("uninstall=0\n"), std::string::npos) << o.after;
  EXPECT_EQ(o.after.find("package "), std::string::npos) << o.after;
  EXPECT_EQ(o.after.find("present "), std::string::npos) << o.after;
  EXPECT_EQ(LeftTempDirs(o), std::vector<std::string>{});
}

TEST_P(InstallKilled, RerunInstalls) {
  ScratchDir scratch("killed-rerun");
  Outcome o =
      KillThen(scratch, ShellQuote(INSTANT_SLEEP) + " " + ShellQuote(DORNICK_PROGRAM) + " -B " +
                            ShellQuote(PELLHAUS_PROGRAM) + " --options-file /root/install.options " + kRegistration +
                            " </dev/null >/root/rerun.out 2>&1; echo rerun=$?\n"
                            "cat /root/rerun.out; ls " +
                            kUninstallDir);
  ASSERT_EQ(o.status, 137) << "the run was not killed there\n" << o.out << o.err;
  EXPECT_EQ(o.after.rfind("rerun=0\n", 0), 0u) << o.after;
  EXPECT_NE(o.after.find(kCongratulations), std::string::npos) << o.after;
  // No temporary copy of the killed run beside the uninstaller's files.
  EXPECT_EQ(o.after.find(".XXXXXX"), std::string::npos);
  for (const char* name : {"uninstall-bin.", "uninstall.xml.", "libnewt.so."})
    EXPECT_EQ(o.after.find(name), std::string::npos) << name << " in\n" << o.after;
  EXPECT_EQ(LeftTempDirs(o), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(AtEachStep, InstallKilled, ::testing::ValuesIn(kKillPoints),
                         [](const ::testing::TestParamInfo<KillPoint>& point) { return point.param.name; });

// An install stopped by SIGINT, SIGTERM or SIGHUP in its package
// transaction removes its temporary directories itself, and the signal
// ends it.
TEST(InstallSignalled, RemovesItsTemporaryDirectories) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  const struct {
    const char* name;
    int number;
  } signals[] = {{"INT", 2}, {"TERM", 15}, {"HUP", 1}};
  for (const auto& signal : signals) {
    SCOPED_TRACE(signal.name);
    ScratchDir scratch("signalled");
    Request run;
    run.args = kRegistration;
    run.setup = kKillAt;
    run.launcher = std::string("kill_at 'Running '\\''rpm -U' 1 ") + signal.name + " env --default-signal=INT " +
                   ShellQuote(INSTANT_SLEEP);
    Outcome o = Install(scratch, run);
    EXPECT_EQ(o.status, 128 + signal.number) << o.out << o.err;
    EXPECT_EQ(LeftTempDirs(o), std::vector<std::string>{});
    // The log ends naming the signal, with the closing line of a run that
    // did not complete.
    ASSERT_GE(o.log.size(), 3u);
    EXPECT_EQ(o.log[o.log.size() - 3], std::string("Stopped by signal SIG") + signal.name + ".");
    EXPECT_EQ(o.log[o.log.size() - 2], "Finished 12.5.22750 st=0xFFFEFFFF");
  }
}

// An install stopped while it waits for a shell line (the test compile, the
// agent service's start): SIGINT to the installer alone or to its process
// group (a terminal's Ctrl-C), SIGTERM and SIGHUP each end the run by that
// signal, its temporary directories go, and the uninstaller removes the rest.
TEST(InstallInterruptedWhileWaiting, EndsBySignalAndLeavesWhatTheUninstallerRemoves) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  // The run in a process group of its own; a SIGINT to the launcher goes to
  // the whole group, and the launcher ends as the run did.
  const std::string group = "env --default-signal=INT bash -c " +
                            ShellQuote(
                                "trap 'kill -INT -- -$child' INT; setsid \"$@\" & child=$!; "
                                "while kill -0 $child 2>/dev/null; do wait $child; done; wait $child") +
                            " group";
  const struct {
    const char* name;
    std::string line, setup;
  } points[] = {
      // The lines the held commands log once they run: the signal finds the
      // whole shell line in place.
      {"test compile", kTestCompileHeld, HoldTestCompile()},
      {"service start", kServiceStartHeld, HoldServiceStart()},
  };
  const struct {
    const char* name;
    const char* signal;
    bool toGroup;
    int status;
  } stops[] = {
      {"SIGINT", "INT", false, 130},
      {"SIGINT to the group", "INT", true, 130},
      {"SIGTERM", "TERM", false, 143},
      {"SIGHUP", "HUP", false, 129},
  };
  for (const auto& point : points) {
    for (const auto& stop : stops) {
      SCOPED_TRACE(std::string(stop.name) + " during the " + point.name);
      ScratchDir scratch("interrupted-waiting");
      Request run;
      run.args = kRegistration;
      run.setup = std::string(kKillAt) + point.setup;
      run.launcher = "kill_at " + ShellQuote(point.line) + " 1 " + stop.signal + " " +
                     (stop.toGroup ? group + " " : "") + "env --default-signal=INT " + ShellQuote(INSTANT_SLEEP);
      run.after = PurgeAndList(ShellQuote(INSTANT_SLEEP));
      Outcome o = Install(scratch, run);
      EXPECT_EQ(o.status, stop.status) << o.out << o.err;
      EXPECT_NE(o.after.find("uninstall=0\n"), std::string::npos) << o.after;
      EXPECT_EQ(o.after.find("package "), std::string::npos) << o.after;
      EXPECT_EQ(o.after.find("present "), std::string::npos) << o.after;
      EXPECT_EQ(LeftTempDirs(o), std::vector<std::string>{});
    }
  }
}

// SIGTERM while a service starts (the stand-in's start of zorvani_zqs waits
// on its fifo, so the run cannot get past it): one console line says the
// run was stopped and where the uninstaller is, the log names the signal
// and closes, and the uninstaller then removes everything.
TEST(InstallSignalled, DuringTheServiceStartSaysSoAndEndsItsLog) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  ScratchDir scratch("signalled-services");
  Request run;
  run.args = kRegistration;
  run.setup = std::string(kKillAt) + "mkfifo " + kServiceState + "/zorvani_zqs.start.wait\n";
  run.launcher = "kill_at " + ShellQuote("Launched '/etc/init.d/ostrel start") + " 1 TERM " + ShellQuote(INSTANT_SLEEP);
  run.after = "echo end > " + std::string(kServiceState) + "/zorvani_zqs.start.wait &\n" +
              PurgeAndList(ShellQuote(INSTANT_SLEEP));
  Outcome o = Install(scratch, run);
  EXPECT_EQ(o.status, 143) << o.out << o.err;
  // (The shell that waited for it may add a word of its own after it.)
  EXPECT_EQ(o.err.rfind("The setup was stopped by signal SIGTERM. The uninstaller "
                        "'/usr/lib/Zorvani/Morvantide/uninstall/uninstall' removes what was installed.\n",
                        0),
            0u)
      << o.err;
  // The status line that was open ends before it.
  EXPECT_EQ(o.out.substr(o.out.size() - 29), "Starting Zorvani services...\n") << o.out;
  ASSERT_GE(o.log.size(), 4u);
  // Stopped after the agent core's start (or its status check), inside the
  // zqs start that cannot end.
  EXPECT_EQ(o.log[o.log.size() - 4].rfind("Launched '/etc/init.d/ostrel ", 0), 0u) << o.log[o.log.size() - 4];
  EXPECT_EQ(o.log[o.log.size() - 3], "Stopped by signal SIGTERM.");
  EXPECT_EQ(o.log[o.log.size() - 2], "Finished 12.5.22750 st=0xFFFEFFFF");
  EXPECT_NE(o.after.find("uninstaller=yes\nuninstall=0\n"), std::string::npos) << o.after;
  EXPECT_EQ(o.after.find("package "), std::string::npos) << o.after;
  EXPECT_EQ(o.after.find("present "), std::string::npos) << o.after;
}

// Two unattended installs started together: one installs, the other ends at
// once with the other's process id and status 1, and what the stand-ins
// recorded is one install's.
TEST(InstallTogether, SecondRunEndsAtOnceChangingNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  ScratchDir scratch("together");
  Request run;
  run.args = kRegistration;
  // The first holds the lock (its log says it surveyed the machine) and
  // stays stopped there while the second runs.
  const std::string second = ShellQuote(INSTANT_SLEEP) + " " + ShellQuote(DORNICK_PROGRAM) + " -B " +
                             ShellQuote(PELLHAUS_PROGRAM) + " --options-file /root/install.options " + kRegistration +
                             " </dev/null >/root/second.out 2>&1; echo \"second=$? first=$KILL_AT_PID\" "
                             ">/root/second.status; cp /var/lib/standins/rpm.argv /root/rpm-after-second 2>/dev/null";
  run.setup = kRunAt;
  run.launcher = "run_at 'Dependencies check finished OK.' 1 " + ShellQuote(second) + " " + ShellQuote(INSTANT_SLEEP);
  run.after = "cat /root/second.status /root/second.out";
  Outcome o = Install(scratch, run);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find(kCongratulations), std::string::npos) << o.out;
  const std::string status = o.after.substr(0, o.after.find('\n'));
  ASSERT_EQ(status.rfind("second=1 first=", 0), 0u) << o.after;
  const std::string pid = status.substr(status.find("first=") + 6);
  EXPECT_NE(o.after.find("Another run of the installer (process " + pid + ") is in progress."), std::string::npos)
      << o.after;
  // The services were stopped and started once, the agent registered once,
  // each package installed once.
  size_t starts = 0;
  const std::string calls = o.Upper(std::string(kServiceState) + "/calls");
  for (size_t at = 0; (at = calls.find(" start ", at)) != std::string::npos; ++at) ++starts;
  EXPECT_EQ(starts, 5u) << calls;
  EXPECT_EQ(RegistrationCalls(o).size(), 1u);
  const std::string rpm = o.Upper("/var/lib/standins/rpm.argv");
  size_t installs = 0;
  for (size_t at = 0; (at = rpm.find("-U ", at)) != std::string::npos; ++at) ++installs;
  EXPECT_EQ(installs, 3u) << rpm;
  // Both runs logged at the same time, each line whole: two starts, and two
  // closing lines, the refused run's without the run-completed bit.
  EXPECT_EQ(std::count(o.log.begin(), o.log.end(), "Start 12.5.22750"), 2);
  EXPECT_EQ(std::count(o.log.begin(), o.log.end(), "Finished 12.5.22750 st=0xFFFFFFFF"), 1);
  EXPECT_EQ(std::count(o.log.begin(), o.log.end(), "Finished 12.5.22750 st=0xFFFEFFFF"), 1);
}

// While another run holds the lock, the options that only print answer as
// always (the survey of a reinstall asks the installed copy for its
// version), and a run that would change the system ends at once.
TEST(RunLockHeld, PrintOnlyOptionsAnswerAndAChangingRunIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  const struct {
    std::string options;
    int status;
    const char* shown;
  } cases[] = {
      {"--version", 0, "12.5.22750\n"},
      {"--product-info", 0, "DRAVEL_CLOUD 12.5.22750\n"},
      {"--components-list", 0, "MorvantideAgent\n"},
      {"--trelmod-list -B " + ShellQuote(PELLHAUS_PROGRAM), 0, "2.6.18-128.7.1.el5\n"},
      {"--help", 0, "Usage: "},
      // The process that holds the lock now, not the stale number in the file.
      {"--auto --uninstall", 1, "Another run of the installer (process {holder}) is in progress."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    RunResult run = ShellInThrowawayRoot(
        // The holder says through a FIFO that it has the lock, and keeps it
        // until the script lets it go through another.
        "rm -f /tmp/taken /tmp/release; mkfifo /tmp/taken /tmp/release; "
        "echo 4242 >/var/run/ombrast_inst.lock; "
        "flock /var/run/ombrast_inst.lock sh -c 'echo >/tmp/taken; read x </tmp/release' & "
        "read x </tmp/taken; echo \"holder=$!\"; " +
        ShellQuote(DORNICK_PROGRAM) + " " + c.options +
        " </dev/null 2>&1; echo \"status=$?\"; echo >/tmp/release; wait");
    const size_t at = run.out.find("holder=");
    ASSERT_NE(at, std::string::npos) << run.out;
    std::string shown = c.shown;
    if (shown.find("{holder}") != std::string::npos)
      shown.replace(shown.find("{holder}"), 8, run.out.substr(at + 7, run.out.find('\n', at) - at - 7));
    EXPECT_NE(run.out.find(shown), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("status=" + std::to_string(c.status) + "\n"), std::string::npos) << run.out << run.err;
  }
}

}  // namespace
