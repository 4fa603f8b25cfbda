// What the installer takes from outside is trusted only as far as it may be:
// popt's own configuration, the temporary directory, the run lock, the
// arguments of the uninstall script, the shell bundle's archive and its
// package entries. The shipped dornick inside the throw-away root; the other
// user is uid 65534, for real.
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/install_run.h"
#include "tests/products/pondrel/install/msi/linux_install/bundle_fixture.h"

using namespace E2e;
using namespace InstallRun;

namespace {

const char kRegistration[] = "-a --vesk https://127.0.0.1:9 --login admin";
const char kOtherUser[] = "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
const char kLock[] = "/var/run/ombrast_inst.lock";
const size_t kBundleHead = 4096;  // the shell bundle's head

class OutsideInput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
  ScratchDir scratch_{"outside-input"};
};

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The package container's archive, as its ".zip" section holds it.
std::string PellhausArchive(const ScratchDir& dir) {
  const std::string path = dir / "pellhaus.zip";
  RunResult dump = RunProgram({"objcopy", "--dump-section", ".zip=" + path, PELLHAUS_PROGRAM, dir / "pellhaus.copy"});
  EXPECT_EQ(dump.status, 0) << dump.err;
  return ReadFile(path);
}

// popt's configuration lines that would run a program as root and turn
// --version into --product-info, in another user's HOME or in a file of
// /etc/popt.d that others can write: neither is read. Root's own file,
// writable by nobody else, still is.
TEST_F(OutsideInput, PoptConfigurationOthersCanWriteRunsNothingAndAddsNoOption) {
  const std::string lines = "dornick exec --product-info /home/x/evil.sh\ndornick alias --version --product-info\n";
  const std::string home =
      "mkdir -p /home/x; printf '#!/bin/sh\\ntouch /tmp/evil-ran\\n' > /home/x/evil.sh; "
      "chmod 755 /home/x/evil.sh; chown -R 65534:65534 /home/x; ";
  const struct {
    const char* name;
    std::string setup;
    std::string shown;  // what --version and --product-info print, then the log's count of skipped files
  } cases[] = {
      {"another user's HOME",
       home + "printf '%s' " + ShellQuote(lines) + " > /home/x/.popt; chown 65534 /home/x/.popt; export HOME=/home/x",
       "12.5.22750\nstatus=0\nDRAVEL_CLOUD 12.5.22750\nstatus=0\nskipped=2\n"},
      {"another user's HOME without the file", "mkdir -p /home/y; export HOME=/home/y",
       "12.5.22750\nstatus=0\nDRAVEL_CLOUD 12.5.22750\nstatus=0\nskipped=0\n"},
      {"a group-writable file of /etc/popt.d",
       home + "mkdir -p /etc/popt.d; printf '%s' " + ShellQuote(lines) +
           " > /etc/popt.d/zz; chmod 664 /etc/popt.d/zz; export HOME=/root",
       "12.5.22750\nstatus=0\nDRAVEL_CLOUD 12.5.22750\nstatus=0\nskipped=2\n"},
      {"root's own file",
       "mkdir -p /etc/popt.d; echo 'dornick alias --version --product-info' > /etc/popt.d/zz; "
       "chmod 644 /etc/popt.d/zz; export HOME=/root",
       "DRAVEL_CLOUD 12.5.22750\nstatus=0\nDRAVEL_CLOUD 12.5.22750\nstatus=0\nskipped=0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dornick = ShellQuote(DORNICK_PROGRAM);
    RunResult run =
        ShellInThrowawayRoot(c.setup + "\n" + dornick + " --version </dev/null; echo \"status=$?\"; " + dornick +
                             " --product-info </dev/null; echo \"status=$?\"; test -e /tmp/evil-ran && "
                             "echo RAN; echo \"skipped=$(grep -c 'Skipping the popt configuration file' "
                             "/var/log/ombrast-setup.log)\"");
    EXPECT_EQ(run.out, c.shown) << run.err;
  }
}

// A temporary directory that another user could rename or replace (theirs,
// their sticky folder, or below a folder others can write): refused at once,
// naming the folder, before any package is written there.
TEST_F(OutsideInput, TempDirOthersCouldSwapIsRefusedBeforeAnyPackageIsWritten) {
  const struct {
    const char* name;
    std::string setup;
    std::string dir;
    std::string message;
  } cases[] = {
      {"the other user's folder", "mkdir -p /srv/theirs; chown 65534 /srv/theirs", "/srv/theirs",
       "The temporary directory /srv/theirs cannot be used: /srv/theirs is not owned by root."},
      {"the other user's sticky folder", "mkdir -p -m 1777 /srv/sticky; chown 65534 /srv/sticky", "/srv/sticky",
       "The temporary directory /srv/sticky cannot be used: /srv/sticky is not owned by root."},
      {"below a folder others can write", "mkdir -p -m 777 /srv/open; mkdir /srv/open/t", "/srv/open/t",
       "The temporary directory /srv/open/t cannot be used: /srv/open can be written by its group or by others."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch("outside-tmp");
    Request run;
    run.args = std::string(kRegistration) + " --tmp-dir=" + c.dir;
    run.setup = c.setup;
    run.after = "ls -A " + c.dir;
    Outcome o = Install(scratch, run);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_EQ(FirstLine(o.err), c.message) << o.err;
    EXPECT_EQ(o.after, "");
    EXPECT_FALSE(o.Has(kUninstallDir));
  }
}

// Installed through a root-owned temporary directory whose name holds a
// quote and a blank. An older lock file that another user could open is
// made root's and private: the other user cannot take the lock after the
// run, and the next install works. The installed uninstall script hands its
// arguments on as given, from a folder that holds a file named like an
// option and with a password holding a blank.
TEST_F(OutsideInput, InstallThroughAQuotedTempDirKeepsTheLockAndTheUninstallArgumentsToItself) {
  const std::string tmp = ShellQuote("/srv/it's tmp");
  Request run;
  run.args = std::string(kRegistration) + " --tmp-dir=" + tmp;
  run.setup = "mkdir -p " + tmp + "; touch " + kLock + "; chown 65534 " + kLock + "; chmod 666 " + kLock;
  const std::string dir = kUninstallDir;
  run.after = std::string("stat -c '%U %a' ") + kLock + "\n" + kOtherUser + "flock -n " + kLock +
              " true 2>/dev/null && echo other=took || echo other=refused\n" + ShellQuote(DORNICK_PROGRAM) + " -B " +
              ShellQuote(PELLHAUS_PROGRAM) + " --options-file /root/install.options " + run.args +
              " >/dev/null 2>&1 </dev/null; echo \"again=$?\"\n"
              "ls -A " +
              tmp +
              "\n"
              "printf '#!/bin/sh\\nfor a in \"$@\"; do echo \"[$a]\"; done\\n' > " +
              dir +
              "/uninstall-bin\n"
              "mkdir -p /tmp/w && cd /tmp/w && touch -- --product-info && " +
              dir + "/uninstall '*' '--password=a b' -a; cd /\n";
  Outcome o = Install(scratch_, run);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find(kCongratulations), std::string::npos) << o.out;
  EXPECT_EQ(o.after, "root 600\nother=refused\nagain=0\n[-u]\n[*]\n[--password=a b]\n[-a]\n");
}

// A directory or a link in the lock's place: the run cannot lock, so it
// ends at once naming the path and the reason, and installs nothing.
TEST_F(OutsideInput, ALockPathThatIsNoFileEndsTheRunAndInstallsNothing) {
  const struct {
    const char* name;
    std::string setup;
    std::string reason;
  } cases[] = {
      {"a directory", std::string("mkdir ") + kLock, "Is a directory"},
      {"a symbolic link", std::string("ln -s /tmp/lock-target ") + kLock, "Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch("outside-lock");
    Request run;
    run.args = kRegistration;
    run.setup = c.setup;
    run.after = "test -e /tmp/lock-target && echo followed";
    Outcome o = Install(scratch, run);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.err.find(std::string("Cannot use the run lock ") + kLock + ": " + c.reason), std::string::npos)
        << o.err;
    EXPECT_EQ(o.after, "");
    EXPECT_FALSE(o.Has(kUninstallDir));
    EXPECT_FALSE(o.Has("/var/lib/standins/rpm.argv"));
  }
}

// A shell bundle whose archive counts its offsets from the file's start, as
// "zip -A" leaves it, lies wholly in the hashed data part: it installs.
TEST_F(OutsideInput, ZipAdjustedShellBundleInstalls) {
  const std::string installer = "installer\n";
  const std::string path = scratch_ / "adjusted.sh";
  WriteFile(path, BundleFixture::Make(installer, PellhausArchive(scratch_)));
  RunResult adjust = RunProgram({"zip", "-q", "-A", path});
  ASSERT_EQ(adjust.status, 0) << adjust.err;
  // The adjusted offsets change the data part: its digest is written anew.
  const std::string adjusted = ReadFile(path);
  const std::string data = adjusted.substr(kBundleHead + installer.size());
  WriteFile(path, BundleFixture::Make(installer, data));
  Request run;
  run.args = kRegistration;
  run.bundle = path;
  Outcome o = Install(scratch_, run);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find(kCongratulations), std::string::npos) << o.out;
}

// A package entry stored as a symbolic link, or a package name held twice
// (also but for case): refused naming the bundle and the entry, nothing
// installed.
TEST_F(OutsideInput, PackageEntriesThatAreLinksOrHeldTwiceAreRefusedNamingTheEntry) {
  const std::string archive = scratch_ / "pellhaus.zip";
  ASSERT_FALSE(PellhausArchive(scratch_).empty());
  const struct {
    const char* mode;
    std::string cause;  // after the bundle's name; {} is the entry
  } cases[] = {
      {"link", " cannot be used: its package entry {} is a symbolic link."},
      {"twice", " cannot be used: it holds the package entry {} twice."},
      {"case", " cannot be used: its package entries {} and {lower} differ only in case."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string variant = scratch_ / (std::string(c.mode) + ".zip");
    RunResult made = RunProgram({"python3", ENTRY_VARIANT_SCRIPT, c.mode, archive, variant});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string entry = FirstLine(made.out);
    std::string lower = entry.substr(0, entry.size() - 4);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    lower += ".rpm";
    const std::string bundle = scratch_ / (std::string(c.mode) + ".sh");
    WriteFile(bundle, BundleFixture::Make("installer\n", ReadFile(variant)));
    std::string cause = c.cause;
    cause.replace(cause.find("{}"), 2, entry);
    if (cause.find("{lower}") != std::string::npos) cause.replace(cause.find("{lower}"), 7, lower);
    ScratchDir scratch("outside-entry");
    Request run;
    run.args = kRegistration;
    run.bundle = bundle;
    Outcome o = Install(scratch, run);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.err.find("The packages bundle " + bundle + cause), std::string::npos) << o.err;
    EXPECT_FALSE(o.Has(kUninstallDir));
  }
}

}  // namespace
