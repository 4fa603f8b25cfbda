// dornick's options inside the throw-away root: argument lists and options
// files against exit status, both outputs, the log and the command line the
// process shows once its secrets are masked (printed by the entry probe).
#include <unistd.h>

#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

const char kLog[] = "/var/log/ombrast-setup.log";
const char kStart[] = "Initializing...Done\n";

struct Outcome {
  RunResult run;
  std::vector<std::string> log;  // messages without their stamps
};

// `env` entries go before the program; `program` defaults to the probe.
Outcome RunDornick(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   const std::string& program = DORNICK_ENTRY_PROBE) {
  ScratchDir scratch("options");
  ThrowawayOptions options;
  options.keepUpper = scratch / "upper";
  std::vector<std::string> argv{"env", "DORNICK_PROBE_CMDLINE=1"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome outcome;
  outcome.run = RunInThrowawayRoot(argv, options);
  if (Exists(scratch / "upper" + kLog)) outcome.log = LogMessages(ReadFile(scratch / "upper" + kLog));
  return outcome;
}

bool Logged(const Outcome& outcome, const std::string& message) {
  return std::find(outcome.log.begin(), outcome.log.end(), message) != outcome.log.end();
}

std::vector<std::string> LoggedWithPrefix(const Outcome& outcome, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& message : outcome.log) {
    if (message.rfind(prefix, 0) == 0) found.push_back(message.substr(prefix.size()));
  }
  return found;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The probe's line: its arguments after the program, each ended by "|".
std::string CommandLineAfterProgram(const std::string& out) {
  size_t start = out.find("cmdline:");
  if (start == std::string::npos) return "<none>";
  size_t end = out.find('\n', start);
  std::string line = out.substr(start + 8, end - start - 8);
  return line.substr(line.find('|') + 1);
}

class DornickOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

TEST_F(DornickOptions, SecretValuesAreMaskedWhereverPoptTakesThem) {
  struct Case {
    std::vector<std::string> args;
    const char* shown;  // the command line after the program; the log has eight "X" for each mask
  };
  const Case cases[] = {
      {{"-a", "-w", "S3"}, "-a|-w|XX|"},
      {{"-a", "-wS3"}, "-a|-wXX|"},
      {{"-awS3"}, "-awXX|"},
      {{"-aw", "S3"}, "-aw|XX|"},
      {{"-a", "-w=S3"}, "-a|-w=XX|"},
      {{"-a", "--password=S3"}, "-a|--password=XX|"},
      {{"-a", "--password", "S3"}, "-a|--password|XX|"},
      {{"-a", "--http-proxy-host", "h", "--http-proxy-password", "S3"},
       "-a|--http-proxy-host|h|--http-proxy-password|XX|"},
      {{"-a", "--yrt-password=S3"}, "-a|--yrt-password=XX|"},
      {{"-a", "--token", "T0k"}, "-a|--token|XXX|"},
      {{"-a", "--token=T0k"}, "-a|--token=XXX|"},
      // Values of other options are not passwords, even when they look like one.
      {{"-a", "--login", "L1", "-i", "-wx"}, "-a|--login|L1|-i|-wx|"},
      {{"-a", "-gL1", "-wS3"}, "-a|-gL1|-wXX|"},
      // One dash starts short letters: "-id" is "-i d", and "-wS3" is the password.
      {{"-a", "-id", "-wS3"}, "-a|-id|-wXX|"},
      // A value longer than the log's mask is overwritten to its last character.
      {{"-a", "--password=S3-0123456789ab"}, "-a|--password=XXXXXXXXXXXXXXX|"},
      {{"-aw", "S3-0123456789ab"}, "-aw|XXXXXXXXXXXXXXX|"},
      {{"-a", "-wS3-0123456789ab"}, "-a|-wXXXXXXXXXXXXXXX|"},
      {{"-a", "--token", "T0k-0123456789ab"}, "-a|--token|XXXXXXXXXXXXXXXX|"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Outcome outcome = RunDornick(c.args);
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    EXPECT_EQ(outcome.run.err, "");
    EXPECT_EQ(CommandLineAfterProgram(outcome.run.out), c.shown);
    EXPECT_NE(outcome.run.out.find(kStart), std::string::npos);
    // The log shows the same masked arguments, the program first.
    std::vector<std::string> logged = LoggedWithPrefix(outcome, "Cmd line opt:");
    ASSERT_EQ(logged.size(), c.args.size() + 1);
    std::string shown;
    for (size_t i = 1; i < logged.size(); ++i) shown += logged[i].substr(1, logged[i].size() - 2) + "|";
    EXPECT_EQ(shown, std::regex_replace(c.shown, std::regex("X+"), "XXXXXXXX"));
    for (const std::string& message : outcome.log) {
      EXPECT_EQ(message.find("S3"), std::string::npos) << message;
      EXPECT_EQ(message.find("T0k"), std::string::npos) << message;
      EXPECT_EQ(message.find("0123"), std::string::npos) << message;
    }
  }
}

TEST_F(DornickOptions, OptionsFileLinesAreArgumentsAndTheCommandLineWins) {
  ScratchDir files("optfile");
  // 98 lines and an empty 99th: the last of the 98 makes the run strict, so
  // the cleared status bit shows that it was read.
  std::string ninetyEight;
  for (int i = 0; i < 97; ++i) ninetyEight += i % 2 ? "--skip-svc-start\n" : "-a\n";
  ninetyEight += "--strict\n\n";
  WriteFile(files / "98", ninetyEight);
  Outcome many = RunDornick({"--options-file", files / "98"}, {"DORNICK_PROBE_CLEAR_BIT=3"});
  EXPECT_EQ(many.run.status, 1) << many.run.err;
  EXPECT_TRUE(Logged(many, "Use options file " + (files / "98") + "."));
  EXPECT_TRUE(Logged(many, "Too many rows in " + (files / "98") + ", ignore rest."));
  std::vector<std::string> fileOptions = LoggedWithPrefix(many, "File opt:");
  ASSERT_EQ(fileOptions.size(), 99u);
  EXPECT_EQ(fileOptions[1], "'-a'");
  EXPECT_EQ(fileOptions[98], "'--strict'");

  // A line of 1,500 characters is read as two arguments: the second is a stray word.
  WriteFile(files / "long", "-a\n--tenant=" + std::string(1491, 't') + "\n");
  Outcome longLine = RunDornick({"--options-file", files / "long"});
  EXPECT_EQ(longLine.run.status, 1);
  const std::string longMessage = "dornick_entry_probe: Invalid argument '" + std::string(477, 't') +
                                  "' (options file " + (files / "long") + ", line 2)\nUsage: dornick_entry_probe";
  EXPECT_EQ(longLine.run.err.rfind(longMessage, 0), 0u) << longLine.run.err;
  EXPECT_EQ(longLine.run.out, "");

  // A line is one argument as it stands: blanks stay, the CR before the line feed goes.
  WriteFile(files / "blanks", "-a\n  --strict\r\n");
  Outcome blanks = RunDornick({"--options-file", files / "blanks"});
  EXPECT_EQ(blanks.run.status, 1);
  EXPECT_EQ(blanks.run.err.substr(0, blanks.run.err.find('\n')),
            "dornick_entry_probe: Invalid argument '  --strict' (options file " + (files / "blanks") + ", line 2)");

  // The command line wins over the file; flags of either stay set.
  WriteFile(files / "language", "--language=bg\n-a\n");
  Outcome wins = RunDornick({"--options-file=" + (files / "language"), "--language", "en"});
  EXPECT_EQ(wins.run.status, 0) << wins.run.err;
  EXPECT_TRUE(Logged(wins, "Force language en."));
  EXPECT_EQ(LoggedWithPrefix(wins, "File opt:"),
            (std::vector<std::string>{"'" DORNICK_ENTRY_PROBE "'", "'--language=bg'", "'-a'"}));

  // A password in the file is masked in the log like one on the command line.
  WriteFile(files / "secret", "-a\n--password=S3\n-w S3\n");
  Outcome secret = RunDornick({"--options-file", files / "secret"});
  EXPECT_EQ(secret.run.status, 0) << secret.run.err;
  EXPECT_EQ(LoggedWithPrefix(secret, "File opt:"),
            (std::vector<std::string>{"'" DORNICK_ENTRY_PROBE "'", "'-a'", "'--password=XXXXXXXX'", "'-wXXXXXXXX'"}));
}

TEST_F(DornickOptions, BlankOrMissingOptionsFileEndsTheRunWithStatusOne) {
  ScratchDir files("optfile");
  WriteFile(files / "blank", "\n   \n\t\n");
  struct Case {
    std::string path;
    std::string logged;
    std::string err;
  };
  const Case cases[] = {
      {files / "blank", "Empty " + (files / "blank") + " specified.",
       "The options file " + (files / "blank") + " is empty.\n"},
      {files / "missing", "Cannot open " + (files / "missing") + ".",
       "Cannot open the options file " + (files / "missing") + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Outcome outcome = RunDornick({"-a", "--options-file", c.path});
    EXPECT_EQ(outcome.run.status, 1);
    EXPECT_EQ(outcome.run.err, c.err);
    EXPECT_EQ(outcome.run.out, "");
    EXPECT_TRUE(Logged(outcome, c.logged));
    EXPECT_TRUE(LoggedWithPrefix(outcome, "Cmd line opt:").empty()) << "the run ends before the options are logged";
  }
}

TEST_F(DornickOptions, OptionRulesEndTheRunWithTheirMessages) {
  const char* pinnedText =
      "The public key pinned for agent registration. When it is specified, parameter 'reg-transport' must be "
      "'https-pinned-public-key' or be omitted.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"-a", "--token", "T", "--login", "L"}, 1, "Options '--login' and '--token' are mutually exclusive.\n"},
      {{"-a", "--token", "T", "--password", "P"}, 1, "Options '--password' and '--token' are mutually exclusive.\n"},
      {{"-a", "--token", "T", "--login", "L", "--register-with-credentials"},
       1,
       "Options '--register-with-credentials' and '--token' are mutually exclusive.\n"},
      {{"-a", "--token", "T"}, 0, ""},
      {{"-a", "--http-proxy-port", "3128"}, 1, "Please specify the HTTP proxy IP/name\n"},
      {{"-a", "--http-proxy-login", "L"}, 1, "Please specify the HTTP proxy IP/name\n"},
      {{"-a", "--http-proxy-password", "P"}, 1, "Please specify the HTTP proxy IP/name\n"},
      {{"-a", "--http-proxy-port", "0"}, 0, ""},
      {{"-a", "--http-proxy-host", "proxy", "--http-proxy-port", "3128"}, 0, ""},
      {{"-a", "--http-proxy-host", "proxy", "--http-proxy-port", "65536"},
       1,
       "The HTTP proxy port 65536 is not valid: specify a number from 1 to 65535.\n"},
      {{"-a", "--reg-transport", "http"},
       1,
       "The value 'http' of the option --reg-transport is not one of: https, https-ca-system, https-ca-bundle, "
       "https-pinned-public-key.\n"},
      {{"-a", "--reg-transport", "https-pinned-public-key"}, 1, pinnedText},
      {{"-a", "--reg-transport", "https", "--reg-transport-pinned-public-key", "K"}, 1, pinnedText},
      {{"-a", "--reg-transport-pinned-public-key", "K"}, 0, ""},
      {{"-a", "--reg-transport", "https-ca-system"}, 0, ""},
      {{"-a", "--reg-transport", "https-ca-bundle"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Outcome outcome = RunDornick(c.args);
    EXPECT_EQ(outcome.run.status, c.status);
    EXPECT_EQ(outcome.run.err, c.err);
    // Failing rules end the run after the options were logged.
    EXPECT_EQ(outcome.run.out.find(kStart) != std::string::npos, c.status == 0) << outcome.run.out;
    // The token rules come before the log of the options; the others after it.
    bool tokenConflict = c.err.rfind("Options '", 0) == 0;
    EXPECT_EQ(LoggedWithPrefix(outcome, "Cmd line opt:").size(), tokenConflict ? 0 : c.args.size() + 1);
    if (c.status == 1) {
      EXPECT_TRUE(Logged(outcome, c.err.substr(0, c.err.size() - 1))) << "the description is logged";
    }
  }
}

TEST_F(DornickOptions, UsageErrorsPrintTheMessageAndTheUsageOnStandardErrorAndExitOne) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-a", "--bogus"}, "dornick: Invalid argument '--bogus': unknown option\n"},
      {{"-a", "--http-proxy-port", "eighty"}, "dornick: Invalid argument 'eighty': invalid numeric value\n"},
      {{"-a", "--login"}, "dornick: Invalid argument '--login': missing argument\n"},
      {{"-a", "word"}, "dornick: Invalid argument 'word'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    Outcome outcome = RunDornick(c.args, {}, DORNICK_PROGRAM);
    EXPECT_EQ(outcome.run.status, 1);
    EXPECT_EQ(outcome.run.err.rfind(c.err + "Usage: dornick [-", 0), 0u) << outcome.run.err;
    EXPECT_EQ(outcome.run.out, "");
  }
}

TEST_F(DornickOptions, HelpListsTheLanguagesAndNoHiddenOption) {
  Outcome outcome = RunDornick({"--help"}, {}, DORNICK_PROGRAM);
  EXPECT_EQ(outcome.run.status, 0);
  EXPECT_EQ(outcome.run.err, "");
  // popt wraps the descriptions: compare with single blanks.
  std::string help = std::regex_replace(outcome.run.out, std::regex(R"(\s+)"), " ");
  EXPECT_NE(help.find("force language, available languages:en,bg,cs,da,"), std::string::npos) << help;
  for (const char* shown : {"--auto", "--password=STRING", "--options-file=STRING", "automatic (unattended) setup",
                            "--reg-transport-pinned-public-key", "Help options:", "--usage"})
    EXPECT_NE(help.find(shown), std::string::npos) << shown;
  for (const char* hidden : {"--pelloq", "--auto-update", "--remote-install", "--force-system-rpm-db", "--yrt-address",
                             "--yrt-login", "--yrt-password", "role pelloq"})
    EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
}

TEST_F(DornickOptions, AutoUpdateNameRunsUnattendedUnderItsShortName) {
  ScratchDir copies("names");
  ASSERT_EQ(RunProgram({"cp", DORNICK_ENTRY_PROBE, copies / "dezoz_avozu.inst"}).status, 0);
  ASSERT_EQ(RunProgram({"cp", DORNICK_ENTRY_PROBE, copies / "my.installer.inst"}).status, 0);
  ASSERT_EQ(RunProgram({"cp", DORNICK_ENTRY_PROBE, copies / "plain.inst"}).status, 0);
  ASSERT_EQ(RunProgram({"cp", DORNICK_ENTRY_PROBE, copies / "a.inst.b"}).status, 0);

  Outcome update = RunDornick({}, {}, copies / "dezoz_avozu.inst");
  EXPECT_EQ(update.run.status, 0) << update.run.err;
  // The five bytes of ".inst" are gone from what the process shows.
  EXPECT_EQ(update.run.out, "cmdline:" + (copies / "dezoz_avozu") + "||||||\n" + kStart);
  for (const char* message : {"Forcing auto-update mode because of installer name \"dezoz_avozu.inst\".",
                              "Detaching from cgroup for auto-update.",
                              "Skipping cgroup configuration because /sys/fs/cgroup/systemd/tasks is not present",
                              "Unattended install mode."})
    EXPECT_TRUE(Logged(update, message)) << message;

  Outcome bogus = RunDornick({"--bogus"}, {}, copies / "dezoz_avozu.inst");
  EXPECT_EQ(FirstLine(bogus.run.err), "dezoz_avozu: Invalid argument '--bogus': unknown option");

  // Only a first ".inst" that ends the name goes.
  Outcome plain = RunDornick({"-a", "--bogus"}, {}, copies / "plain.inst");
  EXPECT_EQ(FirstLine(plain.run.err), "plain: Invalid argument '--bogus': unknown option");
  Outcome middle = RunDornick({"-a", "--bogus"}, {}, copies / "my.installer.inst");
  EXPECT_EQ(FirstLine(middle.run.err), "my.installer.inst: Invalid argument '--bogus': unknown option");
  Outcome kept = RunDornick({"-a", "--bogus"}, {}, copies / "a.inst.b");
  EXPECT_EQ(FirstLine(kept.run.err), "a.inst.b: Invalid argument '--bogus': unknown option");
}

// Whatever the text interface library refuses (no terminal, a terminal it
// cannot drive, an unknown one, which it would end the process for): its
// words on lines of their own and in the log, then the program's hint.
TEST_F(DornickOptions, TextInterfaceThatCannotStartGivesTheLibrarysReasonAndTheHint) {
  const std::string hint =
      "The text interface cannot be started on this terminal. Use the option --auto for an unattended setup.";
  struct Case {
    const char* term;
    std::string reason;  // the library's words, whole or their first line
  } cases[] = {
      {"TERM=xterm", "Failed to open terminal."},
      {"TERM=dumb", "Your terminal lacks the ability to clear the screen or position the cursor."},
      {"TERM=no-such-terminal", "Unknown terminal: no-such-terminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    Outcome outcome = RunDornick({}, {c.term}, DORNICK_PROGRAM);
    EXPECT_EQ(outcome.run.status, 1);
    const std::string& err = outcome.run.err;
    EXPECT_EQ(err.rfind(c.reason + "\n", 0), 0u) << err;
    ASSERT_GE(err.size(), hint.size() + 1);
    EXPECT_EQ(err.substr(err.size() - hint.size() - 2), "\n" + hint + "\n") << err;
    EXPECT_EQ(LoggedWithPrefix(outcome, "The text interface library cannot start: " + c.reason).size(), 1u);
    EXPECT_TRUE(Logged(outcome, hint));
    EXPECT_EQ(outcome.log.size() >= 2 ? outcome.log[outcome.log.size() - 2] : "", "Finished 12.5.22750 st=0xFFFEFFFF");
  }
  // No terminal: exactly the two lines.
  Outcome plain = RunDornick({}, {"TERM=xterm"}, DORNICK_PROGRAM);
  EXPECT_EQ(plain.run.err, "Failed to open terminal.\n" + hint + "\n");
}

TEST_F(DornickOptions, AutoWithStrictFailsOnARecordedProblem) {
  struct Case {
    std::vector<std::string> args;
    const char* clearBit;
    int status;
  };
  const Case cases[] = {
      {{"-a", "-t"}, "DORNICK_PROBE_CLEAR_BIT=2", 1},
      {{"-at"}, "DORNICK_PROBE_CLEAR_BIT=0", 1},
      {{"-a"}, "DORNICK_PROBE_CLEAR_BIT=2", 0},
      {{"-a", "-t"}, "DORNICK_PROBE_NONE=1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.clearBit) + " " + c.args[0]);
    Outcome outcome = RunDornick(c.args, {c.clearBit});
    EXPECT_EQ(outcome.run.status, c.status) << outcome.run.err;
    EXPECT_FALSE(LoggedWithPrefix(outcome, "Finished 12.5.22750 st=0x").empty());
  }
}

}  // namespace
