// Resource extraction, data files, distribution detection and the C
// library's version inside the throw-away root, through probes over
// dornick's own archive and over a test archive, and through dornick.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

// Drives probe programs as black boxes: each test builds a shell command line, runs it through
// ShellInThrowawayRoot, and compares exit status, standard output and the log text on standard
// error. Files a case needs, such as a release file or a planted link, are made by the same
// command line just before the probe starts, so each case sets up its own state. The last test
// runs the dornick entry probe instead and reads its log file. Failed checks print the captured
// output, which is often the only clue to what went wrong inside the root.
const std::string kShipped = BUNDLE_PROBE;
const std::string kFixture = BUNDLE_TEST_PROBE;

class BundleResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp also keeps the test body from running, so without root nothing below is
    // attempted.
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

// Quotes only the probe's path. The arguments reach the shell as written, so one string can carry
// several words or an explicit '' for an empty one, and callers must quote paths themselves.
std::string Cmd(const std::string& probe, const std::string& args) { return ShellQuote(probe) + " " + args; }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Resumes one character after each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(BundleResources, ShippedRulesOnThisMachineAndAtARulesPath) {
  RunResult unknown = ShellInThrowawayRoot(Cmd(kShipped, "detect"));
  EXPECT_EQ(unknown.out, "none\n") << unknown.err;
  // Two flag tests, one detection: the answer "none" is kept for the run.
  EXPECT_EQ(Count(unknown.err, ":Unknown system detected\n"), 1) << unknown.err;

  // The probe prints the flags in hexadecimal and the log in decimal: 0x400 is 1024.
  RunResult rhel = ShellInThrowawayRoot(
      "echo 'Red Hat Enterprise Linux release 8.4 (Ootpa)' > /etc/redhat-release && " + Cmd(kShipped, "detect"));
  EXPECT_EQ(rhel.out, "rhel8 0x400\n") << rhel.err;
  EXPECT_EQ(Count(rhel.err, ":rhel8 system detected, flags = 1024\n"), 1) << rhel.err;

  // After C++ and printf unescaping the file holds a literal \n and \l, the escapes found in a
  // real /etc/issue, and not line breaks.
  RunResult ubuntu =
      ShellInThrowawayRoot("printf 'Ubuntu 22.04 LTS \\\\n \\\\l\\n' > /etc/issue && " + Cmd(kShipped, "detect"));
  EXPECT_EQ(ubuntu.out, "ubuntu 0x92a0\n") << ubuntu.err;
  EXPECT_FALSE(Has(ubuntu.err, "unknown flag")) << ubuntu.err;
}

TEST_F(BundleResources, FixtureRulesMissingFileAndThirdLine) {
  // "Third" stands on line three and is expected to go unnoticed. The next run keeps that file and
  // adds "Later 2" on line two of another, which is found.
  RunResult none = ShellInThrowawayRoot("printf 'a\\nb\\nThird\\n' > /etc/third-release && " + Cmd(kFixture, "detect"));
  EXPECT_EQ(none.out, "none\n") << none.err;
  RunResult later = ShellInThrowawayRoot(
      "printf 'a\\nb\\nThird\\n' > /etc/third-release && printf 'x\\nLater 2\\n' > "
      "/etc/later-release && " +
      Cmd(kFixture, "detect"));
  EXPECT_EQ(later.out, "later 0x401\n") << later.err;
}

TEST_F(BundleResources, DataFilesFromTheOwnArchiveFirst) {
  ScratchDir scratch("datafile");
  // The bundle also holds data.bin; the own archive's copy wins.
  WriteFile(scratch / "data.bin", "from the bundle\n");
  // Changing directory first stores the entry under the bare name data.bin, the name the probe
  // asks for.
  ASSERT_EQ(RunProgram({"sh", "-c", "cd " + ShellQuote(scratch.Path()) + " && zip -q -X b.zip data.bin"}).status, 0);
  RunResult run = ShellInThrowawayRoot(
      "mkdir -m 700 /srv/out && " + Cmd(kFixture, "extract-data /srv/out data.bin " + ShellQuote(scratch / "b.zip")) +
      " && cat /srv/out/data.bin && stat -c %a /srv/out/data.bin");
  EXPECT_EQ(run.out, "/srv/out/data.bin\nfrom the own archive\n600\n") << run.err;

  // On a full disk the extraction fails and leaves no cut copy behind.
  ThrowawayOptions small;
  small.size = "8m";
  // dd writes until the disk is full and exits with an error, so "true" keeps the && chain going.
  // The ";" before echo lists the directory even though the extraction failed. With nothing left,
  // the unquoted $(ls) vanishes and the line is exactly "left:".
  RunResult full =
      ShellInThrowawayRoot("mkdir -m 700 /srv/out && { dd if=/dev/zero of=/tmp/fill bs=64k 2>/dev/null; true; } && " +
                               Cmd(kFixture, "extract-data /srv/out data.bin " + ShellQuote(scratch / "b.zip")) +
                               "; echo left: $(ls -A /srv/out)",
                           small);
  EXPECT_TRUE(Has(full.out, "Copy file error, please check free space on ")) << full.out << full.err;
  EXPECT_TRUE(Has(full.out, "\nleft:\n")) << full.out;

  RunResult missing = ShellInThrowawayRoot(Cmd(kFixture, "main-extract nowhere.rpm"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Has(missing.err, "Data file nowhere.rpm is not found.\n")) << missing.err;
}

TEST_F(BundleResources, ExtractedResourcesModesAndLibraries) {
  struct Case {
    const char* args;
    std::string out;  // after the path line
  };
  // The library appears twice to show what the last argument changes: with 0 the file stays, mode
  // 0600; with 1 it is loaded and its file is gone.
  const Case cases[] = {
      {"notes.txt /srv/notes 0", "0644\n"},
      {"RPM-GPG-KEY-probe /srv/key 1", "0755\n"},
      {"libprobe_marker.so /srv/libprobe_marker.so 0", "0600\n"},
      {"libprobe_marker.so /srv/libprobe_marker.so 1", "gone\nloaded\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult run = ShellInThrowawayRoot(Cmd(kFixture, std::string("resource ") + c.args));
    EXPECT_EQ(run.status, 0) << run.err;
    // Drops the path line. Without any newline, npos + 1 wraps to 0 and the whole output is
    // compared, so the check fails readably instead of throwing.
    EXPECT_EQ(run.out.substr(run.out.find('\n') + 1), c.out) << run.out << run.err;
  }

  // A relative target lands in a private directory of the run, never below
  // HOME, and a library is loaded from there and deleted.
  RunResult relative = ShellInThrowawayRoot("HOME=/srv " + Cmd(kFixture, "resource libprobe_marker.so '' 1") +
                                            "; ls -A /srv; ls -d /tmp/dornick.* 2>/dev/null | wc -l");
  EXPECT_EQ(relative.status, 0) << relative.err;
  EXPECT_TRUE(relative.out.rfind("/tmp/dornick.", 0) == 0) << relative.out;
  // Nothing may stand between "loaded" and "0": a file under /srv would be listed there, and the 0
  // says that no /tmp/dornick.* directory outlived the run.
  EXPECT_TRUE(Has(relative.out, "/libprobe_marker.so\ngone\nloaded\n0\n")) << relative.out;

  RunResult absent = ShellInThrowawayRoot(Cmd(kFixture, "resource nothing.txt"));
  EXPECT_EQ(absent.status, 255);
  const std::string missing = "\nFailed to open file 'ZipData': nothing.txt\nnothing.txt\n";
  // Compares only the end of the log. The min keeps the unsigned subtraction from wrapping when
  // the log is shorter than the expected text.
  EXPECT_EQ(absent.err.substr(absent.err.size() - std::min(absent.err.size(), missing.size())), missing);

  // A file that is no library is logged, deleted, and the run goes on.
  RunResult notLibrary = ShellInThrowawayRoot(Cmd(kFixture, "resource notes.txt /srv/notes.so 1"));
  EXPECT_EQ(notLibrary.status, 0) << notLibrary.err;
  EXPECT_EQ(notLibrary.out, "/srv/notes.so\ngone\n") << notLibrary.err;
  EXPECT_TRUE(Has(notLibrary.err, ":dlopen error: /srv/notes.so: ")) << notLibrary.err;

  // A target that takes not all of the entry ends the run the same way.
  RunResult full = ShellInThrowawayRoot(Cmd(kFixture, "resource notes.txt /dev/full 0"));
  EXPECT_EQ(full.status, 255);
  EXPECT_EQ(full.out, "");
  EXPECT_TRUE(Has(full.err, "Failed to create file '/dev/full': No space left on device\n")) << full.err;

  // An absolute target reached through a link is refused, the link's target untouched.
  RunResult planted =
      ShellInThrowawayRoot("echo keep > /srv/victim && ln -s /srv/victim /srv/key && " +
                           Cmd(kFixture, "resource RPM-GPG-KEY-probe /srv/key 0") + "; echo $?; cat /srv/victim");
  // The 255 is the probe's own status, printed by echo before cat could replace it.
  EXPECT_EQ(planted.out, "255\nkeep\n") << planted.err;
  EXPECT_TRUE(Has(planted.err, "Failed to create file '/srv/key': ")) << planted.err;
}

TEST_F(BundleResources, InstalledCopyPathsAndCertificates) {
  RunResult shipped = ShellInThrowawayRoot(Cmd(kShipped, "install-so libpopt.so 1"));
  EXPECT_EQ(shipped.out, "/usr/lib/Zorvani/Morvantide/uninstall/libpopt.so\n") << shipped.err;
  RunResult fixture = ShellInThrowawayRoot(Cmd(kFixture, "install-so libpopt.so 1"));
  EXPECT_EQ(fixture.out, "/usr/lib/Zorvani/MorvantideAgent/uninstall/libpopt.so\n") << fixture.err;

  RunResult cert = ShellInThrowawayRoot(Cmd(kFixture, "cert"));
  EXPECT_EQ(cert.status, 0) << cert.err;
  EXPECT_TRUE(cert.out.rfind("/tmp/", 0) == 0) << cert.out;
  EXPECT_TRUE(Has(cert.out, "/cert_bundle.pem\n0644\n")) << cert.out;
}

TEST_F(BundleResources, GlibcVersionFromALinkOrTheRunningLibrary) {
  RunResult machine = ShellInThrowawayRoot(Cmd(kShipped, "glibc") + " 2>/dev/null; getconf GNU_LIBC_VERSION");
  // Must hold before going on, because the first line is also the expected answer of the link case
  // further down.
  ASSERT_EQ(machine.status, 0) << machine.err;
  std::string first = machine.out.substr(0, machine.out.find('\n'));
  EXPECT_EQ("glibc " + first + "\n", machine.out.substr(machine.out.find('\n') + 1));

  // The library is copied before its name becomes a link, since the commands that follow still
  // have to load it. Its contents are unchanged, so an answer of 2.17 can only come from the
  // link's target name.
  RunResult linked = ShellInThrowawayRoot(
      "lib=$(/usr/bin/ldd /bin/ls | awk '/libc.so.6/ {print $3}') && dir=$(dirname \"$lib\") && "
      "cp \"$lib\" \"$dir/libc-2.17.so\" && ln -sf libc-2.17.so \"$lib\" && " +
      Cmd(kShipped, "glibc"));
  EXPECT_EQ(linked.out, "2.17\n") << linked.err;
  EXPECT_TRUE(Has(linked.err, ":glibc version: 2.17\n")) << linked.err;

  // A link of another form names no version: the running library answers.
  RunResult otherLink = ShellInThrowawayRoot(
      "lib=$(/usr/bin/ldd /bin/ls | awk '/libc.so.6/ {print $3}') && cp \"$lib\" \"$lib.real\" && "
      "ln -sf \"$(basename \"$lib\").real\" \"$lib\" && " +
      Cmd(kShipped, "glibc"));
  EXPECT_EQ(otherLink.out, first + "\n") << otherLink.err;

  RunResult notFound =
      ShellInThrowawayRoot("printf '#!/bin/sh\\necho \"\tlibcrypt.so.1 => not found\"\\n' > /usr/bin/ldd && " +
                           Cmd(kShipped, "ldd /bin/passwd libcrypt.so.1"));
  EXPECT_EQ(notFound.out, "<>\n") << notFound.err;
}

TEST_F(BundleResources, DornickSetsTheModulesDirAndAppendsTheCifsLineOnce) {
  ScratchDir scratch("cifs");
  // The entry's probe: its run leaves the installer's steps out.
  const std::string dornick = ShellQuote(DORNICK_ENTRY_PROBE);
  // Two runs over the same root: the config file must hold the export line once, while the count
  // of 2 from the log proves that both runs detected the system.
  RunResult run = ShellInThrowawayRoot(
      "echo 'Red Hat Enterprise Linux AS release 4 (Nahant)' > /etc/redhat-release && "
      "mkdir -p /usr/lib/Zorvani/system_libs/8.2.1 && " +
      dornick + " -a >/dev/null && " + dornick +
      " -a >/dev/null && cat /usr/lib/Zorvani/system_libs/8.2.1/config && "
      "grep -c 'rhel4 system detected, flags = 67584' /var/log/ombrast-setup.log");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "export NOSMBFS=1\n2\n");

  // "made" would be printed if the run had created /usr/lib/Zorvani, so the bare "1" also checks
  // that it did not.
  RunResult alt =
      ShellInThrowawayRoot("echo 'ALT Linux 10' > /etc/altlinux-release && " + dornick +
                           " -a >/dev/null; grep -c 'Explicitly setting ADDON_MODULES_DIR=kernel for dkms.' "
                           "/var/log/ombrast-setup.log; test -e /usr/lib/Zorvani && echo made");
  EXPECT_EQ(alt.out, "1\n") << alt.err;
}

}  // namespace
