// The uninstall flow inside the throw-away root over a staged installation
// of the sample agent (its RPMs in the private database, the uninstall
// record, script and program copy, the brand's directories): packages and
// custom files go, the agent is unregistered and its services stopped, and
// the brand's directories go unless another product of the brand is still
// installed; /etc/<brand> only in purge mode.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/standins.h"

using namespace E2e;

namespace {

const char kUninstallDir[] = "/usr/lib/Zorvani/Morvantide/uninstall";
const char kDatabase[] = "/var/lib/Zorvani/.rpmdb";

// The brand's directories that the flow removes, and files that only the
// agent's packages bring (one outside the brand's directories).
const char* const kDirectories[] = {"/root/.Zorvani",   "/usr/lib/Zorvani", "/var/lib/Zorvani", "/var/log/Zorvani",
                                    "/var/run/Zorvani", "/opt/zorvani",     "/var/log/zorvani", "/etc/Zorvani"};

// The sample agent's packages, as installed and as the record lists them.
const char kAgentRpms[] = "MorvantideAgent-*.rpm dkms-2*.rpm trelmod26_modules-*.rpm";
const char kAgentRecord[] =
    "<package name=\"MorvantideAgent\" version=\"12.5.22750\" release=\"1\"/>"
    "<package name=\"dkms\" version=\"2.8.1.3\" release=\"99\"/>"
    "<package name=\"trelmod26_modules\" version=\"0.7.130\" release=\"1\"/>";

// The packages `rpms` of `rpmDir` in the private database, the uninstall
// record listing `recorded` and the custom files, and the brand's directories.
std::string InstalledState(const std::string& rpmDir = SAMPLE_AGENT_DIR, const std::string& rpms = kAgentRpms,
                           const std::string& recorded = kAgentRecord) {
  std::string script = "set -e; export HOME=/root; mkdir -p " + std::string(kDatabase) +
                       "; F=; rpm --help 2>/dev/null | grep -q force-debian && F=--force-debian; "
                       "cd " +
                       ShellQuote(rpmDir) + "; rpm -i $F --nodeps --dbpath " + kDatabase + " " + rpms + "; cd /; ";
  const std::string dir = kUninstallDir;
  script += "mkdir -p " + dir + "; " +
            StageFile(dir + "/uninstall",
                      "#!/bin/bash\nexport LD_LIBRARY_PATH=/usr/lib/Zorvani/system_libs/8.2.1:"
                      "/usr/lib/Zorvani/Morvantide/Common\nexec " +
                          dir + "/uninstall-bin -u $*\n") +
            "chmod 755 " + dir + "/uninstall; cp /bin/true " + dir + "/uninstall-bin; " +
            StageFile(dir + "/uninstall.xml", "<install-transaction>" + recorded + "<custom-file dir=\"" + dir +
                                                  "\" name=\"uninstall-bin\"/><custom-file dir=\"" + dir +
                                                  "\" name=\"uninstall\"/></install-transaction>");
  for (const char* directory : kDirectories)
    script += "mkdir -p " + std::string(directory) + "; touch " + directory + "/kept; ";
  return script + "mkdir -p /var/lib/service-stand-in /var/lib/registration-stand-in; set +e; ";
}

// Another product of the brand: an executable uninstall script, and a record
// that lists dkms.
const std::string kOtherProduct =
    "mkdir -p /usr/lib/Zorvani/Other/uninstall; " +
    StageFile("/usr/lib/Zorvani/Other/uninstall/uninstall", "#!/bin/sh\n") +
    "chmod 755 /usr/lib/Zorvani/Other/uninstall/uninstall; " +
    StageFile("/usr/lib/Zorvani/Other/uninstall/uninstall.xml",
              "<install-transaction><package name=\"dkms\" version=\"2.8.1.3\" release=\"99\"/></install-transaction>");

// What is left, one line each, after the program's output and status.
const std::string kReport =
    "echo \"status=$status\"; "
    "for p in /etc/init.d/zorvani_ulk /usr/lib/Zorvani/QuenmarkTool/Quenmark /usr/sbin/dkms "
    "/usr/share/doc/trelmod26_modules/PACKAGE /usr/lib/Zorvani/Morvantide/uninstall/uninstall "
    "/usr/lib/Zorvani/Morvantide/uninstall/uninstall-bin /root/.Zorvani /usr/lib/Zorvani /var/lib/Zorvani "
    "/var/log/Zorvani /var/run/Zorvani /opt/zorvani /var/log/zorvani /etc/Zorvani; do "
    "if [ -e \"$p\" ]; then echo \"present $p\"; else echo \"gone $p\"; fi; done; "
    "echo services:; cut -d' ' -f1,2 /var/lib/service-stand-in/calls; "
    "echo registration:; tr '\\0' ' ' < /var/lib/registration-stand-in/record; echo; "
    "echo log:; grep -o \"Launched 'rm -rf .*\" /var/log/ombrast-setup.log; ";

class UninstallFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }

  RunResult Uninstall(const std::string& options, const std::string& setup = "",
                      const std::string& state = InstalledState()) {
    return ShellInThrowawayRoot(state + setup + UNINSTALL_PROGRAM " " + options + " </dev/null; status=$?; " + kReport);
  }
};

std::string Section(const std::string& out, const std::string& from, const std::string& to) {
  size_t begin = out.find(from);
  if (begin == std::string::npos) return "<no " + from + ">";
  begin += from.size();
  size_t end = to.empty() ? out.size() : out.find(to, begin);
  return out.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

const char kGoneFiles[] =
    "gone /etc/init.d/zorvani_ulk\n"
    "gone /usr/lib/Zorvani/QuenmarkTool/Quenmark\n"
    "gone /usr/sbin/dkms\n"
    "gone /usr/share/doc/trelmod26_modules/PACKAGE\n"
    "gone /usr/lib/Zorvani/Morvantide/uninstall/uninstall\n"
    "gone /usr/lib/Zorvani/Morvantide/uninstall/uninstall-bin\n";

TEST_F(UninstallFlow, LastProductRemovesPackagesThenTheBrandsDirectoriesEtcOnlyWithPurge) {
  struct Case {
    const char* options;
    const char* etc;
    const char* etcRemoval;
  } cases[] = {
      {"--uninstall --auto", "present /etc/Zorvani\n", ""},
      {"--uninstall --purge --auto", "gone /etc/Zorvani\n", "Launched 'rm -rf '/etc/Zorvani'', exit status 0\n"},
  };
  for (const Case& c : cases) {
    RunResult run = Uninstall(c.options);
    SCOPED_TRACE(c.options);
    EXPECT_NE(run.out.find("Please wait while uninstalling Qirel Davidoviza Rodiz from the system..."),
              std::string::npos)
        << run.out << run.err;
    EXPECT_NE(run.out.find("Qirel Davidoviza Rodiz has been successfully removed from the system.\n\nstatus=0\n"),
              std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(Section(run.out, "status=0\n", "services:"),
              std::string(kGoneFiles) +
                  "gone /root/.Zorvani\ngone /usr/lib/Zorvani\ngone /var/lib/Zorvani\ngone /var/log/Zorvani\n"
                  "gone /var/run/Zorvani\ngone /opt/zorvani\ngone /var/log/zorvani\n" +
                  c.etc)
        << run.err;
    // Unregistered and stopped while the agent's tools were still there.
    EXPECT_EQ(Section(run.out, "services:\n", "registration:"),
              "zorvani_ulk stop\nzorvani_zqs stop\nostrel stop\nzorvani_schedule stop\n");
    EXPECT_NE(Section(run.out, "registration:\n", "log:")
                  .find(" /usr/lib/Zorvani/QuenmarkTool/Quenmark -o unregister -s zqs \n"),
              std::string::npos)
        << run.out;
    // Each directory reaches rm as one quoted word, in list order; the one
    // that holds the uninstaller goes last, after the rest of it.
    EXPECT_EQ(Section(run.out, "log:\n", ""),
              std::string("Launched 'rm -rf '/root/.Zorvani'', exit status 0\n"
                          "Launched 'rm -rf '/usr/lib/Zorvani/QuenmarkTool'', exit status 0\n"
                          "Launched 'rm -rf '/usr/lib/Zorvani/kept'', exit status 0\n"
                          "Launched 'rm -rf '/usr/lib/Zorvani/kernel_modules'', exit status 0\n"
                          "Launched 'rm -rf '/var/lib/Zorvani'', exit status 0\n"
                          "Launched 'rm -rf '/var/log/Zorvani'', exit status 0\n"
                          "Launched 'rm -rf '/var/run/Zorvani'', exit status 0\n") +
                  c.etcRemoval +
                  "Launched 'rm -rf '/opt/zorvani'', exit status 0\n"
                  "Launched 'rm -rf '/var/log/zorvani'', exit status 0\n"
                  "Launched 'rm -rf '/usr/lib/Zorvani'', exit status 0\n");
  }
}

// The components in the transaction decide what is stopped and
// unregistered. Every service the flow knows has an init script that records
// its calls outside the brand's directories, the calls made once those are
// gone (the uninstaller's own directory goes later) also in a second record
// (the restart belongs after their removal); the registration tool is in
// place.
TEST_F(UninstallFlow, ComponentsDecideWhatIsStoppedAndUnregistered) {
  std::string machine = "mkdir -p /etc/init.d /usr/lib/Zorvani/QuenmarkTool; ";
  for (const char* service :
       {"zorvani_ulk", "zorvani_storageserver", "zorvani_web_service", "zorvani_yrt", "zorvani_zmqgw",
        "zorvani_monitoring_service", "zorvani_trosk", "zorvani_zqs", "ostrel", "zorvani_schedule", "zorvani_agent"}) {
    const std::string script = std::string("/etc/init.d/") + service;
    const std::string call = "echo \"" + std::string(service) + " $1\" >>/var/lib/service-stand-in/";
    machine += StageFile(script, "#!/bin/sh\n" + call + "calls\n[ -d /opt/zorvani ] || " + call + "late\n") +
               "chmod 755 " + script + "; ";
  }
  machine += "cp " +
             ShellQuote(std::string(DORNICK_SOURCE_DIR) +
                        "/sample_agent/MorvantideAgent/usr/lib/Zorvani/QuenmarkTool/Quenmark") +
             " /usr/lib/Zorvani/QuenmarkTool/Quenmark; ";
  struct Case {
    const char* package;
    const char* services;
    const char* registration;
    const char* afterRemoval;
  } cases[] = {
      {"ZorvaniAgentLinux", "zorvani_agent stop\n", "\n", ""},
      {"StorageServer", "zorvani_ulk stop\nzorvani_storageserver stop\nzorvani_ulk start\nzorvani_ulk status\n",
       "4 LD=0 /usr/lib/Zorvani/QuenmarkTool/Quenmark -o unregister -s qvorn \n",
       "zorvani_ulk start\nzorvani_ulk status\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    const std::string package = c.package;
    const std::string state = InstalledState(COMPONENT_RPM_DIR, package + "-1.0-1.noarch.rpm",
                                             "<package name=\"" + package + "\" version=\"1.0\" release=\"1\"/>");
    RunResult run = Uninstall("--uninstall --auto",
                              machine + "trap 'rpm -q --dbpath " + kDatabase + " " + package +
                                  "; echo late:; cat /var/lib/service-stand-in/late 2>/dev/null' EXIT; ",
                              state);
    EXPECT_NE(run.out.find("\nstatus=0\n"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(Section(run.out, "services:\n", "registration:"), c.services) << run.out << run.err;
    EXPECT_EQ(Section(run.out, "registration:\n", "log:"), c.registration);
    EXPECT_NE(run.out.find("package " + package + " is not installed\n"), std::string::npos) << run.out;
    EXPECT_EQ(Section(run.out, "late:\n", ""), c.afterRemoval) << run.out;
  }
}

TEST_F(UninstallFlow, AnotherProductKeepsItsPackagesAndEveryDirectory) {
  // The agent's clean-up script (always with --purge) and the pelloq role
  // marker, which goes with the option.
  const std::string agentFiles =
      StageFile("/usr/lib/Zorvani/Morvantide/post_mount.py", "#!/bin/sh\necho \"$@\" >>/var/lib/post_mount.args\n") +
      "chmod 755 /usr/lib/Zorvani/Morvantide/post_mount.py; touch /usr/lib/Zorvani/Morvantide/role_is_pelloq; ";
  RunResult run = Uninstall("--uninstall --purge --auto --pelloq",
                            kOtherProduct + agentFiles + "trap 'rpm -q --dbpath " + kDatabase +
                                " dkms MorvantideAgent; cat /var/lib/post_mount.args; "
                                "ls /usr/lib/Zorvani/Morvantide/role_is_pelloq' EXIT; ");
  EXPECT_EQ(Section(run.out, "status=0\n", "services:"),
            "gone /etc/init.d/zorvani_ulk\n"
            "gone /usr/lib/Zorvani/QuenmarkTool/Quenmark\n"
            "present /usr/sbin/dkms\n"
            "gone /usr/share/doc/trelmod26_modules/PACKAGE\n"
            "gone /usr/lib/Zorvani/Morvantide/uninstall/uninstall\n"
            "gone /usr/lib/Zorvani/Morvantide/uninstall/uninstall-bin\n"
            "present /root/.Zorvani\npresent /usr/lib/Zorvani\npresent /var/lib/Zorvani\npresent /var/log/Zorvani\n"
            "present /var/run/Zorvani\npresent /opt/zorvani\npresent /var/log/zorvani\npresent /etc/Zorvani\n")
      << run.out << run.err;
  EXPECT_EQ(Section(run.out, "log:\n", ""),
            "dkms-2.8.1.3-99.noarch\npackage MorvantideAgent is not installed\n--purge\n")
      << run.err;
  EXPECT_NE(run.err.find("role_is_pelloq': No such file or directory"), std::string::npos) << run.err;
}

// dornick as shipped, as the installed uninstall script runs it (its copy
// "uninstall-bin" with -u), unattended: the same removal, then exit 0
// without the final report or the closing log line.
TEST_F(UninstallFlow, InstalledScriptExitsZeroWithoutReportAndClosesItsLog) {
  const std::string dir = kUninstallDir;
  RunResult run =
      ShellInThrowawayRoot(InstalledState() + "cp " + ShellQuote(DORNICK_PROGRAM) + " " + dir + "/uninstall-bin; " +
                           dir + "/uninstall --auto --purge </dev/null; status=$?; " + kReport +
                           "echo closing:; grep -c ':Finished 12.5.22750 st=0xFFFFFFFF' /var/log/ombrast-setup.log; "
                           "grep -c ':Unattended uninstall mode.' /var/log/ombrast-setup.log; "
                           "grep -c ':Unattended install mode.' /var/log/ombrast-setup.log; "
                           "tail -n 2 /var/log/ombrast-setup.log | cut -d: -f4-");
  EXPECT_EQ(Section(run.out, "status=0\n", "services:"),
            std::string(kGoneFiles) +
                "gone /root/.Zorvani\ngone /usr/lib/Zorvani\ngone /var/lib/Zorvani\ngone /var/log/Zorvani\n"
                "gone /var/run/Zorvani\ngone /opt/zorvani\ngone /var/log/zorvani\ngone /etc/Zorvani\n")
      << run.out << run.err;
  EXPECT_NE(Section(run.out, "registration:\n", "log:").find(" -o unregister -s zqs \n"), std::string::npos);
  // The survey's --product-info run of the script closes its own part too;
  // the uninstall's closing line ends the log.
  EXPECT_EQ(Section(run.out, "closing:\n", ""), "2\n1\n0\nFinished 12.5.22750 st=0xFFFFFFFF\n\n") << run.out;
  EXPECT_EQ(Section(run.out, "", "status=0\n"),
            "Initializing...Done\n"
            "Please wait while uninstalling Qirel Davidoviza Rodiz from the system...Done\n"
            "Qirel Davidoviza Rodiz has been successfully removed from the system.\n\n")
      << run.err;
}

// What an uninstall leaves of the product, one line each: its packages in
// the private database and its directories that are still there.
const char kLeftovers[] =
    "echo leftovers:; [ -d /var/lib/Zorvani/.rpmdb ] && rpm -qa --dbpath /var/lib/Zorvani/.rpmdb; "
    "for p in /root/.Zorvani /usr/lib/Zorvani /var/lib/Zorvani /var/log/Zorvani /var/run/Zorvani /opt/zorvani "
    "/var/log/zorvani /etc/Zorvani; do [ -e \"$p\" ] && echo \"present $p\"; done; ";

// The installed state with the shipped program as the uninstaller.
std::string ShippedUninstaller(const std::string& recorded = kAgentRecord) {
  return InstalledState(SAMPLE_AGENT_DIR, kAgentRpms, recorded) + "cp " + ShellQuote(DORNICK_PROGRAM) + " " +
         kUninstallDir + "/uninstall-bin; ";
}

// Runs the uninstaller again as an administrator would: the installed
// script while it is there, else the program itself.
std::string Rerun() {
  const std::string script = std::string(kUninstallDir) + "/uninstall";
  return "if [ -x " + script + " ]; then " + script + " --auto --purge; else " + ShellQuote(DORNICK_PROGRAM) +
         " --auto --uninstall --purge; fi </dev/null >/tmp/rerun.out 2>&1; echo \"rerun=$?\"; ";
}

// A kill point: the uninstaller's whole process group gets SIGKILL once its
// log has shown each text in turn, each on a later line than the one before.
struct CrashPoint {
  const char* name;
  std::vector<std::string> texts;
  std::string recorded = kAgentRecord;
};

// Each package the private database still holds that the record does not
// name as it is installed (name, version and release), one line each.
const char kUnrecorded[] =
    "echo unrecorded:; [ -d /var/lib/Zorvani/.rpmdb ] && rpm -qa --qf '%{NAME} %{VERSION} %{RELEASE}\\n' "
    "--dbpath /var/lib/Zorvani/.rpmdb | while read -r n v r; do tr '>' '\\n' "
    "</usr/lib/Zorvani/Morvantide/uninstall/uninstall.xml 2>/dev/null | grep \"name=\\\"$n\\\"\" | "
    "grep \"version=\\\"$v\\\"\" | grep -q \"release=\\\"$r\\\"\" || echo \"$n-$v-$r\"; done; ";

std::string KillAt(const CrashPoint& point) {
  std::string texts;
  for (const std::string& text : point.texts) texts += " " + ShellQuote(text);
  return std::string("set -- ") + texts +
         "; : >/var/log/ombrast-setup.log; "
         "setsid " +
         kUninstallDir +
         "/uninstall --auto --purge </dev/null >/tmp/first.out 2>&1 & pid=$!; "
         "tail -n +1 -F -s 0.002 ---disable-inotify /var/log/ombrast-setup.log 2>/dev/null | while IFS= read -r line; "
         "do "
         "case \"$line\" in *\"$1\"*) shift; if [ $# -eq 0 ]; then kill -KILL -$pid; break; fi;; esac; done & "
         "watcher=$!; wait $pid; echo \"first=$?\"; kill $watcher 2>/dev/null; pkill -P $watcher 2>/dev/null; ";
}

class UninstallCrash : public UninstallFlow, public ::testing::WithParamInterface<CrashPoint> {};

// Killed at a step boundary, the uninstall finishes when it is run again:
// nothing of the product is left and the rerun ends with 0. Until the
// record goes it names every package that is still installed.
TEST_P(UninstallCrash, RunAgainFinishesTheUninstall) {
  const CrashPoint& point = GetParam();
  RunResult run = ShellInThrowawayRoot(ShippedUninstaller(point.recorded) + KillAt(point) + kUnrecorded +
                                       "echo rerun:; " + Rerun() + kLeftovers +
                                       "echo log:; cat /var/log/ombrast-setup.log; echo rerun-output:; "
                                       "cat /tmp/rerun.out");
  EXPECT_NE(run.out.find("first=137\n"), std::string::npos) << "not killed: " << run.out;
  EXPECT_EQ(Section(run.out, "unrecorded:\n", "rerun:"), "") << run.out;
  EXPECT_NE(run.out.find("rerun=0\nleftovers:\nlog:\n"), std::string::npos) << run.out << run.err;
}

// The line before each erase names the package as rpm is given it.
const std::string kAgentErase = "'MorvantideAgent-12.5.22750-1' --dbpath";
const std::string kDkmsErase = "'dkms-2.8.1.3-99' --dbpath";
const std::string kModulesErase = "'trelmod26_modules-0.7.130-1' --dbpath";
const std::string kFinished = "finished with exit code 0";
const std::string kReplacedAgentRecord = "<package name=\"MorvantideAgent\" version=\"12.0.8000\" release=\"1\"/>";

INSTANTIATE_TEST_SUITE_P(EachStep, UninstallCrash,
                         ::testing::Values(CrashPoint{"AfterUnregistration", {"-o unregister -s 'zqs'", "ret: 0"}},
                                           CrashPoint{"AfterStoppingUlk", {"zorvani_ulk stop"}},
                                           CrashPoint{"AfterStoppingZqs", {"zorvani_zqs stop"}},
                                           CrashPoint{"AfterStoppingOstrel", {"ostrel stop"}},
                                           CrashPoint{"AfterStoppingSchedule", {"zorvani_schedule stop"}},
                                           CrashPoint{"BeforeRemovingTheAgent", {kAgentErase}},
                                           CrashPoint{"AfterRemovingTheAgent", {kAgentErase, kFinished}},
                                           CrashPoint{"BeforeRemovingDkms", {kDkmsErase}},
                                           CrashPoint{"AfterRemovingDkms", {kDkmsErase, kFinished}},
                                           CrashPoint{"BeforeRemovingTheModules", {kModulesErase}},
                                           CrashPoint{"AfterRemovingTheModules", {kModulesErase, kFinished}},
                                           CrashPoint{"DuringTheDirectoryRemoval",
                                                      {"Launched 'rm -rf '/usr/lib/Zorvani/"}},
                                           CrashPoint{"BeforeTheUninstallerGoes", {"Removing the uninstaller in "}},
                                           // An upgrade stopped after its packages landed names both versions.
                                           CrashPoint{"AfterSkippingTheReplacedVersion",
                                                      {"MorvantideAgent-12.0.8000-1 is not installed", kAgentErase},
                                                      kReplacedAgentRecord + kAgentRecord}),
                         [](const ::testing::TestParamInfo<CrashPoint>& row) { return std::string(row.param.name); });

// What a stopped install or uninstall can leave, and how the administrator
// then removes it: the run ends with 0 and nothing of the product is left.
TEST_F(UninstallFlow, WhatIsLeftOfAPartialInstallationIsRemoved) {
  const std::string dir = kUninstallDir;
  const std::string dornick = ShellQuote(DORNICK_PROGRAM) + " --auto --uninstall --purge";
  struct Case {
    const char* what;
    std::string state;
    std::string command;
    const char* logged;  // a line the run logs, or empty
  } cases[] = {
      {"a recorded package that is not installed",
       InstalledState(SAMPLE_AGENT_DIR, "MorvantideAgent-*.rpm dkms-2*.rpm") + "cp " + ShellQuote(DORNICK_PROGRAM) +
           " " + dir + "/uninstall-bin; ",
       dir + "/uninstall --auto --purge", "Package trelmod26_modules-0.7.130-1 is not installed; nothing to remove."},
      {"no record", InstalledState() + "rm " + dir + "/uninstall.xml; ", dornick,
       "No uninstall record; packages of the product still installed: <MorvantideAgent trelmod26_modules dkms >"},
      {"no uninstall directory", InstalledState() + "rm -r " + dir + "; ", dornick, ""},
      {"a plain uninstall, then a purge", ShippedUninstaller() + dir + "/uninstall --auto </dev/null >/dev/null; ",
       dornick, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult run = ShellInThrowawayRoot(c.state + ": >/var/log/ombrast-setup.log; " + c.command +
                                         " </dev/null; echo \"status=$?\"; " + kLeftovers +
                                         "echo log:; cat /var/log/ombrast-setup.log");
    EXPECT_NE(run.out.find("status=0\nleftovers:\nlog:\n"), std::string::npos) << run.out << run.err;
    if (*c.logged != '\0') {
      EXPECT_NE(run.out.find(c.logged), std::string::npos) << run.out;
    }
  }
}

// Without a record the system's package database proves nothing the
// product's: a plain uninstall left only the registry's file, and the
// distribution's own dkms (the name of one of the product's packages) stays.
TEST_F(UninstallFlow, WithoutARecordNoPackageOfTheSystemsDatabaseIsRemoved) {
  // rpm in front of the real one, answering "rpm -q sed" as an RPM
  // distribution's does.
  const std::string sedAnswers =
      "mv /usr/bin/rpm /usr/bin/rpm.real; " +
      StageFile(
          "/usr/bin/rpm",
          "#!/bin/sh\n[ \"$*\" = '-q sed' ] && { echo sed-4.8-1.x86_64; exit 0; }\nexec /usr/bin/rpm.real \"$@\"\n") +
      "chmod 755 /usr/bin/rpm; ";
  struct Case {
    const char* what;
    std::string setup;
    std::string options;
  } cases[] = {
      {"rpm -q sed answers", sedAnswers, ""},
      {"forced", "", " --force-system-rpm-db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult run = ShellInThrowawayRoot(
        "export HOME=/root; F=; rpm --help 2>/dev/null | grep -q force-debian && F=--force-debian; rpm -i $F "
        "--nodeps " +
        ShellQuote(std::string(SAMPLE_AGENT_DIR)) + "/dkms-2.8.1.3-99.noarch.rpm; mkdir -p /etc/Zorvani; " +
        StageFile("/etc/Zorvani/Global.config", "<registry name=\"Global\"/>\n") + c.setup +
        ShellQuote(DORNICK_PROGRAM) + " --auto --uninstall --purge -B " + ShellQuote(PELLHAUS_PROGRAM) + c.options +
        " </dev/null >/tmp/out 2>&1; echo \"status=$?\"; rpm -q dkms; [ -e /etc/Zorvani ] && echo 'present "
        "/etc/Zorvani'; "
        "echo out:; cat /tmp/out; echo log:; grep -e 'rpm -e' -e 'No uninstall record' /var/log/ombrast-setup.log");
    EXPECT_EQ(Section(run.out, "", "out:"), "status=0\ndkms-2.8.1.3-99.noarch\n") << run.out << run.err;
    EXPECT_NE(Section(run.out, "out:\n", "log:").find("has been successfully removed"), std::string::npos) << run.out;
    EXPECT_EQ(Section(run.out, "log:\n", "").find("rpm -e"), std::string::npos) << run.out;
    EXPECT_NE(Section(run.out, "log:\n", "").find("the system's package database is in use"), std::string::npos)
        << run.out;
  }
}

// With nothing of the product on the machine the uninstall says so on a
// line of its own, ends with 0, and leaves nothing behind but its log: no
// package database, no directory, no registry file.
TEST_F(UninstallFlow, NothingInstalledIsSaidAndCreatesNothing) {
  for (const char* options : {"--auto --uninstall", "--auto --purge"}) {
    SCOPED_TRACE(options);
    ScratchDir scratch("nothing");
    ThrowawayOptions root;
    root.keepUpper = scratch / "upper";
    root.binds = {scratch.Path()};
    RunResult run = ShellInThrowawayRoot("HOME=/root " + ShellQuote(DORNICK_PROGRAM) + " " + options + " </dev/null >" +
                                             ShellQuote(scratch / "out") + " 2>&1; echo \"status=$?\"",
                                         root);
    EXPECT_EQ(run.out, "status=0\n") << run.err;
    EXPECT_EQ(ReadFile(scratch / "out"),
              "Initializing...Done\nQirel Davidoviza Rodiz is not installed on this system. There is nothing to "
              "remove.\n");
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch / "upper")) {
      const std::string path = entry.path().string().substr((scratch / "upper").size());
      const bool directoryOfTheMachine = entry.is_directory() && std::filesystem::is_directory(path);
      if (path != "/var/log/ombrast-setup.log" && !directoryOfTheMachine) made.push_back(path);
    }
    EXPECT_EQ(made, std::vector<std::string>{});
    const std::vector<std::string> log = LogMessages(ReadFile(scratch / "upper/var/log/ombrast-setup.log"));
    EXPECT_EQ(std::count(log.begin(), log.end(), "The product is not installed; there is nothing to remove."), 1);
  }
}

// A fatal error shows its message on a line of its own, without the codes
// and source locations that the log keeps: here the private package
// database is gone while the record names packages, which nothing removes.
TEST_F(UninstallFlow, FatalErrorShowsItsMessageAndLogsIt) {
  RunResult run = ShellInThrowawayRoot(InstalledState() + "rm -r " + kDatabase + "; " + ShellQuote(DORNICK_PROGRAM) +
                                       " --auto --uninstall </dev/null >/tmp/out 2>/tmp/err; echo \"status=$?\"; "
                                       "echo out:; cat /tmp/out; echo err:; cat /tmp/err; echo log:; "
                                       "grep -q 'The package database /var/lib/Zorvani/.rpmdb cannot be read' "
                                       "/var/log/ombrast-setup.log && echo logged; ls /etc/init.d/zorvani_ulk " +
                                       kUninstallDir + "/uninstall.xml");
  EXPECT_EQ(Section(run.out, "status=", "log:"),
            "1\nout:\nInitializing...Done\nerr:\nThe package database /var/lib/Zorvani/.rpmdb cannot be read, so the "
            "packages that the uninstall record /usr/lib/Zorvani/Morvantide/uninstall/uninstall.xml names cannot be "
            "removed. Nothing has been removed and the record is kept; restore the database, then run the uninstall "
            "again.\n")
      << run.out << run.err;
  EXPECT_EQ(Section(run.out, "log:\n", ""),
            "logged\n/etc/init.d/zorvani_ulk\n/usr/lib/Zorvani/Morvantide/uninstall/uninstall.xml\n")
      << run.out << run.err;
}

// The flow on the real newt screen in an 80 x 24 tmux session: each step
// waits for a text and sends tmux keys; what is left is reported as above.
struct ScreenStep {
  std::string waitFor;
  std::string keys;
};

const char kScreenDriver[] = R"(
step() {
  while ! tmux capture-pane -p -t probe | grep -qF -- "$1"; do sleep 0.05; done
  tmux send-keys -t probe $2
}
)";

RunResult UninstallOnScreen(const std::string& options, const std::string& setup,
                            const std::vector<ScreenStep>& steps) {
  std::string script = InstalledState() + setup + kScreenDriver +
                       "export LANG=C.UTF-8; tmux -u new-session -d -s probe -x 80 -y 24 " +
                       ShellQuote(std::string(UNINSTALL_PROGRAM " --screen ") + options +
                                  "; echo $? >/tmp/probe.status; tmux wait-for -S ended; sleep 60") +
                       "\n";
  for (const ScreenStep& step : steps)
    script += "step " + ShellQuote(step.waitFor) + " " + ShellQuote(step.keys) + "\n";
  script +=
      "tmux wait-for ended\n"
      "tmux kill-server; status=$(cat /tmp/probe.status); echo partition:; cat /var/lib/ombrastcmd-stand-in/calls; " +
      kReport;
  RunResult run = ShellInThrowawayRoot(script);
  return run;
}

const char kConfirm[] = "Are you sure that you want to continue?";
const char kRemoved[] = "has been successfully removed";

TEST_F(UninstallFlow, OnTheScreenCancelChangesNothing) {
  RunResult run = UninstallOnScreen("--uninstall", "", {{kConfirm, "Tab Enter"}});
  EXPECT_EQ(Section(run.out, "status=", "\n"), "0") << run.out << run.err;
  EXPECT_EQ(Section(run.out, "status=0\n", "services:"),
            "present /etc/init.d/zorvani_ulk\n"
            "present /usr/lib/Zorvani/QuenmarkTool/Quenmark\n"
            "present /usr/sbin/dkms\n"
            "present /usr/share/doc/trelmod26_modules/PACKAGE\n"
            "present /usr/lib/Zorvani/Morvantide/uninstall/uninstall\n"
            "present /usr/lib/Zorvani/Morvantide/uninstall/uninstall-bin\n"
            "present /root/.Zorvani\npresent /usr/lib/Zorvani\npresent /var/lib/Zorvani\npresent /var/log/Zorvani\n"
            "present /var/run/Zorvani\npresent /opt/zorvani\npresent /var/log/zorvani\npresent /etc/Zorvani\n")
      << run.out;
  EXPECT_EQ(Section(run.out, "services:\n", "registration:"), "");
}

TEST_F(UninstallFlow, OnTheScreenThePartitionIsDeletedAndUntickingPurgeKeepsEtc) {
  const std::string partition =
      "mkdir -p /var/lib/ombrastcmd-stand-in; " +
      StageFile("/var/lib/ombrastcmd-stand-in/list", "Num  Partition  Size\n1    Zorvani Plovk  1024 KB\n");
  RunResult run = UninstallOnScreen("--purge", partition,
                                    {{"unallocated space", "BTab Enter"},
                                     {"successfully deleted", "Enter"},
                                     {kConfirm, "BTab Space Tab Enter"},
                                     {kRemoved, "Enter"}});
  EXPECT_EQ(Section(run.out, "partition:\n", "status="), "'--list'\n'--plovk_delete'\n") << run.out << run.err;
  EXPECT_EQ(Section(run.out, "status=0\n", "services:"),
            std::string(kGoneFiles) +
                "gone /root/.Zorvani\ngone /usr/lib/Zorvani\ngone /var/lib/Zorvani\ngone /var/log/Zorvani\n"
                "gone /var/run/Zorvani\ngone /opt/zorvani\ngone /var/log/zorvani\npresent /etc/Zorvani\n")
      << run.out;
}

}  // namespace
