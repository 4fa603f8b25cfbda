// Product paths and system probes inside the throw-away root: the built-in
// paths, the system-libs config, the home-or-program directory, shell
// commands and directory removal, the protected-partition probe through the
// agent's tool stand-in, and the proxy record from the options.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

const std::string kProbe = RUNTIME_PROBE;

class RuntimePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

// The program's path is quoted but `args` goes to the shell as it is, so callers quote their own
// words: "shell 'exit 1'" arrives as two arguments.
std::string Probe(const std::string& args) { return ShellQuote(kProbe) + " " + args; }

TEST_F(RuntimePaths, BuiltInPathsWithoutResourceStrings) {
  // Each run prints seven lines. The argument /srv/tmp replaces /var/tmp in the last two and
  // leaves the other five alone.
  RunResult run = ShellInThrowawayRoot(Probe("paths") + " 2>/dev/null; " + Probe("paths /srv/tmp") + " 2>/dev/null");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "/usr/lib/Zorvani\n/usr/lib/Zorvani/Morvantide\n/usr/lib/Zorvani/Morvantide/role_is_pelloq\n"
            "/usr/lib/Zorvani/system_libs/8.2.1\n/usr/lib/Zorvani/system_libs/8.2.1/config\n/var/tmp\n/var/tmp/name\n"
            "/usr/lib/Zorvani\n/usr/lib/Zorvani/Morvantide\n/usr/lib/Zorvani/Morvantide/role_is_pelloq\n"
            "/usr/lib/Zorvani/system_libs/8.2.1\n/usr/lib/Zorvani/system_libs/8.2.1/config\n/srv/tmp\n"
            "/srv/tmp/name\n");
}

TEST_F(RuntimePaths, EmptyStringsCountAsMissingAndWideCharactersKeepTheirLowByte) {
  ScratchDir scratch("strings");
  // The probe is copied so that probe.dat can lie beside it under the same base name.
  ASSERT_EQ(RunProgram({"cp", kProbe, scratch / "probe"}).status, 0);
  // U+0141 keeps its low byte 0x41.
  WriteFile(scratch / "resource.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource>\n<string name=\"brand_name\"></string>\n"
            "<string name=\"product_family_short_name\">\xC5\x81x</string>\n</resource>\n");
  // -j drops the directory part, so the entry is called plain "resource.xml".
  RunResult zip = RunProgram({"zip", "-q", "-j", "-X", scratch / "probe.dat", scratch / "resource.xml"});
  ASSERT_EQ(zip.status, 0) << zip.err;
  RunResult run = RunInThrowawayRoot({scratch / "probe", "paths"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The third line is the first to hold "/usr/lib/Zorvani/Ax/", so the cut leaves two lines: the
  // empty brand_name gave the built-in "Zorvani", and the family name became "Ax".
  EXPECT_EQ(run.out.substr(0, run.out.find("/usr/lib/Zorvani/Ax/")), "/usr/lib/Zorvani\n/usr/lib/Zorvani/Ax\n")
      << run.out;
}

TEST_F(RuntimePaths, ConfigLineIsAppendedOnceAfterALineFeed) {
  const char* dir = "/usr/lib/Zorvani/system_libs/8.2.1";
  struct Case {
    const char* before;  // null: no file
    const char* after;
  };
  // "A=1" without a line feed gets one before the new line, or the two would run together. In the
  // last row the line is already there, though not at the end, and the file stays as it was.
  const Case cases[] = {
      {"A=1", "A=1\nexport NOSMBFS=1\n"},
      {"A=1\n", "A=1\nexport NOSMBFS=1\n"},
      {"", "export NOSMBFS=1\n"},
      {nullptr, "export NOSMBFS=1\n"},
      {"export NOSMBFS=1\nB=2\n", "export NOSMBFS=1\nB=2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before != nullptr ? c.before : "(no file)");
    std::string script = std::string("mkdir -p ") + dir + " && ";
    // printf %s adds no line feed of its own, which keeps "A=1" and "A=1\n" apart; the empty text
    // still creates a file.
    if (c.before != nullptr) script += "printf %s " + ShellQuote(c.before) + " > " + dir + "/config && ";
    // Appending twice shows that the second call finds the line and adds nothing.
    script +=
        Probe("append 'export NOSMBFS=1'") + " && " + Probe("append 'export NOSMBFS=1'") + " && cat " + dir + "/config";
    RunResult run = ShellInThrowawayRoot(script);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.after);
  }
  // Without its directory nothing is created.
  RunResult none = ShellInThrowawayRoot("rm -rf /usr/lib/Zorvani && " + Probe("append X") +
                                        " && test ! -e /usr/lib/Zorvani && echo absent");
  // The && chain prints "absent" only if the probe also ended with status 0, so a missing
  // directory is no error.
  EXPECT_EQ(none.out, "absent\n") << none.err;
}

TEST_F(RuntimePaths, HomeOrProgramDirectory) {
  std::string programDir = kProbe.substr(0, kProbe.rfind('/'));
  // HOME is set, then empty, then unset; the last two both fall back to the program's directory.
  RunResult run = ShellInThrowawayRoot("HOME=/srv/home " + Probe("home") + "; HOME= " + Probe("home") +
                                       "; unset HOME; " + Probe("home"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "/srv/home\n" + programDir + "\n" + programDir + "\n");
}

TEST_F(RuntimePaths, ShellCommandReturnsAndLogsTheWaitStatus) {
  RunResult run = ShellInThrowawayRoot(Probe("shell 'exit 1'"));
  // The wait status holds the exit code in its second byte, so exit 1 gives 1 * 256 = 256.
  EXPECT_EQ(run.out, "256\n");
  EXPECT_NE(run.err.find(":Launched 'exit 1', exit status 256\n"), std::string::npos) << run.err;
}

TEST_F(RuntimePaths, RemovalQuotesItsDirectoryAndRefusesSystemDirectories) {
  // The name holds a quote and spaces; "/srv/it's" and /srv/a stand beside it and must survive,
  // which would show a name split at its spaces.
  RunResult removed = ShellInThrowawayRoot(
      "mkdir -p \"/srv/it's a dir/sub\" \"/srv/it's\" /srv/a && touch \"/srv/it's a dir/sub/f\" && " +
      Probe("remove \"/srv/it's a dir\"") + " && ls /srv");
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "a\nit's\n");
  // Inside single quotes a quote is written '\'': close, escaped quote, open again. The outermost
  // pair belongs to the log message.
  EXPECT_NE(removed.err.find(R"(:Launched 'rm -rf '/srv/it'\''s a dir'', exit status 0)"), std::string::npos)
      << removed.err;

  // Trailing and doubled slashes must not get a directory past the check, nor may the empty name;
  // /srv/home/ is refused because HOME names it.
  for (const char* refused : {"/", "/usr/lib/", "/usr//lib", "", "/var/log", "/etc/", "/root", "/srv/home/"}) {
    SCOPED_TRACE(refused);
    RunResult run =
        ShellInThrowawayRoot("mkdir -p /srv/home && HOME=/srv/home " + Probe("remove " + ShellQuote(refused)) +
                             " && test -d /usr/lib && test -d /srv/home && echo kept");
    EXPECT_EQ(run.out, "kept\n") << run.err;
    // The message repeats the directory as it was given, slashes included.
    EXPECT_NE(run.err.find(":Refusing to run 'rm -rf ' on '" + std::string(refused) + "'."), std::string::npos)
        << run.err;
    // A refusal has to come before any command is started, not from rm failing.
    EXPECT_EQ(run.err.find("Launched"), std::string::npos) << run.err;
  }
}

TEST_F(RuntimePaths, ProtectedPartitionFromTheToolsList) {
  const std::string place =
      std::string("mkdir -p /var/lib/ombrastcmd-stand-in && cp ") + OMBRASTCMD_STAND_IN + " /usr/sbin/ombrastcmd && ";
  // Joined with ";" so that the recorded calls are printed whatever the probe's status; if the
  // tool was not called, there is no file and cat's error is dropped.
  const std::string calls = "; cat /var/lib/ombrastcmd-stand-in/calls 2>/dev/null";
  struct Case {
    const char* name;
    std::string script;
    const char* out;
  };
  // The '--list' line shows that the tool was really asked. It is missing for the tool that is not
  // executable, so that 0 comes without a call. The listed case turns to 1 through the "Zorvani
  // Plovk" line.
  const Case cases[] = {
      {"no tool", "rm -f /usr/sbin/ombrastcmd && " + Probe("partition"), "0\n"},
      {"tool not executable", place + "chmod 644 /usr/sbin/ombrastcmd && " + Probe("partition") + calls, "0\n"},
      {"no partition listed", place + Probe("partition") + calls, "0\n'--list'\n"},
      {"partition listed",
       place + "printf '1  sda1  1024 KB\\n2  Zorvani Plovk  2048 KB\\n' > /var/lib/ombrastcmd-stand-in/list && " +
           Probe("partition") + calls,
       "1\n'--list'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = ShellInThrowawayRoot(c.script);
    EXPECT_EQ(run.out, c.out) << run.err;
  }
}

TEST_F(RuntimePaths, ProxyRecordFromTheOptions) {
  // Port 0 comes out as 80 and 3128 is kept; "-" in place of the host gives no record even with a
  // port.
  RunResult run = ShellInThrowawayRoot(Probe("proxy proxy.example 0") + "; " + Probe("proxy proxy.example 3128") +
                                       "; " + Probe("proxy - 3128"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "proxy.example:80 <> <>\nproxy.example:3128 <> <>\nnone\n");
}

}  // namespace
