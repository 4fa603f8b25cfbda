// A whole install of the sample agent, then damage from outside the program
// (a disk, a hand, a backup restore) to what a later run reads: the
// uninstall record, or the private package database. A record that does not
// parse is set aside and the product is still removed, or installed over
// with a whole new record; recorded packages that the database cannot be
// asked about stop the uninstall before it removes anything.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/install_recovery.h"

using namespace E2e;
using namespace InstallRun;
using namespace InstallRecovery;

namespace {

const char kRegistration[] = "-a --vesk https://127.0.0.1:9 --login admin";
const std::string kRecord = std::string(kUninstallDir) + "/uninstall.xml";

// The run's command again, its output in /root/<name>.out, "<name>=<status>".
std::string InstallAgain(const std::string& name) {
  return ShellQuote(INSTANT_SLEEP) + " " + ShellQuote(DORNICK_PROGRAM) + " -B " + ShellQuote(PELLHAUS_PROGRAM) +
         " --options-file /root/install.options " + kRegistration + " </dev/null >/root/" + name +
         ".out 2>&1; echo \"" + name + "=$?\"\n";
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

struct Damage {
  const char* name;
  const char* lines;  // shell lines that damage the record at $R, $s bytes long
};

class DamagedRecord : public ::testing::TestWithParam<Damage> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

// The installed script's uninstall over the damaged record removes the whole
// product; so does one after a reinstall over it, which writes a whole new
// record and keeps the damaged one aside.
TEST_P(DamagedRecord, UninstallAndReinstallGoOnWithoutIt) {
  ScratchDir scratch("damaged-record");
  Request run;
  run.args = kRegistration;
  run.launcher = ShellQuote(INSTANT_SLEEP);
  const std::string damage = "R=" + kRecord + "; s=$(stat -c %s $R); " + GetParam().lines + "\n";
  const std::string uninstaller = PurgeAndList(ShellQuote(INSTANT_SLEEP));
  run.after = damage + "echo uninstall over it:\n" + uninstaller + InstallAgain("fresh") + damage +
              InstallAgain("reinstall") +
              "grep -q '<package name=\"MorvantideAgent\"' $R && grep -q 'name=\"uninstall-bin\"' $R && "
              "echo record=whole\nls " +
              kUninstallDir + " | grep -c damaged\necho uninstall after reinstall:\n" + uninstaller +
              "echo reinstall:; cat /root/reinstall.out\n";
  Outcome o = Install(scratch, run);
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string& after = o.after;
  EXPECT_EQ(Count(after, "uninstaller=yes\nuninstall=0\n"), 2u) << after;
  EXPECT_EQ(after.find("present "), std::string::npos) << after;
  EXPECT_EQ(after.find("package "), std::string::npos) << after;
  const std::string setAside = "The uninstall record " + kRecord + " cannot be read. It has been renamed to " +
                               kRecord + ".damaged, and the run goes on without it.\n";
  EXPECT_NE(after.find("uninstall: " + setAside), std::string::npos) << after;
  EXPECT_NE(after.find("fresh=0\nreinstall=0\nrecord=whole\n1\n"), std::string::npos) << after;
  const std::string reinstall = after.substr(after.find("reinstall:\n"));
  EXPECT_NE(reinstall.find(setAside), std::string::npos) << reinstall;
  EXPECT_NE(reinstall.find(kCongratulations), std::string::npos) << reinstall;
}

INSTANTIATE_TEST_SUITE_P(EachForm, DamagedRecord,
                         ::testing::Values(Damage{"Emptied", ": >$R"},
                                           Damage{"Zeroed", "head -c $s /dev/zero >$R.new; mv $R.new $R"},
                                           Damage{"CutInHalf", "truncate -s $((s / 2)) $R"},
                                           Damage{"CutBy20Bytes", "truncate -s $((s - 20)) $R"},
                                           Damage{"RandomBytes", "head -c $s /dev/urandom >$R.new; mv $R.new $R"}),
                         [](const ::testing::TestParamInfo<Damage>& row) { return std::string(row.param.name); });

class DamagedDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

// Recorded packages that the private database cannot be asked about are not
// taken as gone: the uninstall names the database, keeps the record and the
// packages' files, and ends with 1.
TEST_F(DamagedDatabase, UninstallNamesItKeepsTheRecordAndEndsWithOne) {
  struct Case {
    const char* what;
    const char* lines;
  } cases[] = {
      {"removed", "rm -r /var/lib/Zorvani/.rpmdb"},
      // Its lock and journal files left, which a query would make a new
      // database beside.
      {"half present", "rm /var/lib/Zorvani/.rpmdb/rpmdb.sqlite"},
      {"zeroed",
       "for f in /var/lib/Zorvani/.rpmdb/*; do head -c $(stat -c %s $f) /dev/zero >$f.new; mv $f.new $f; done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch("damaged-database");
    Request run;
    run.args = kRegistration;
    run.launcher = ShellQuote(INSTANT_SLEEP);
    run.after = std::string(c.lines) + "\n" + ShellQuote(INSTANT_SLEEP) + " /bin/bash " + kUninstallDir +
                "/uninstall --auto --purge </dev/null >/root/uninstall.out 2>&1; echo uninstall=$?\n"
                "for p in " +
                kRecord +
                " /usr/sbin/ombrastcmd /etc/init.d/zorvani_ulk; do [ -e $p ] && echo $p; done\n"
                "cat /root/uninstall.out\n";
    Outcome o = Install(scratch, run);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.after.rfind("uninstall=1\n" + kRecord + "\n/usr/sbin/ombrastcmd\n/etc/init.d/zorvani_ulk\n", 0), 0u)
        << o.after;
    EXPECT_NE(o.after.find("The package database /var/lib/Zorvani/.rpmdb cannot be read, so the packages that the "
                           "uninstall record " +
                           kRecord + " names cannot be removed."),
              std::string::npos)
        << o.after;
    EXPECT_EQ(o.after.find("successfully removed"), std::string::npos) << o.after;
  }
}

}  // namespace
