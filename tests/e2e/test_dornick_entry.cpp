// dornick's entry inside the throw-away root: the log's first and last lines,
// the root check, the lock file, and each exception class's message and exit
// status (through the probe's step hook).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

const char kLog[] = "/var/log/ombrast-setup.log";
const char kLock[] = "/tmp/ombrast_inst.lock";

// Every file below `upper` that is not a directory, as a path of the root.
std::vector<std::string> FilesWritten(const std::string& upper) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(upper)) {
    if (!entry.is_directory()) files.push_back(entry.path().string().substr(upper.size()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

ThrowawayOptions KeepUpper(const std::string& dir) {
  ThrowawayOptions options;
  options.keepUpper = dir;
  return options;
}

// What the machine holds at a path: absent, or its size and change time.
std::string MachineState(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return "absent";
  return std::to_string(st.st_size) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

// The machine's own log and lock file must come out of every case as they went in.
class DornickEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
    machine_log_ = MachineState(kLog);
    machine_lock_ = MachineState(kLock);
  }
  void TearDown() override {
    if (!IsSkipped()) {
      EXPECT_EQ(MachineState(kLog), machine_log_) << "the machine's log was touched";
      EXPECT_EQ(MachineState(kLock), machine_lock_) << "the machine's lock file was touched";
    }
  }

  std::string machine_log_;
  std::string machine_lock_;
};

TEST_F(DornickEntry, CompletedRunLogsStartAndFinishAndStoresItsLanguage) {
  ScratchDir scratch("entry");
  // The probe leaves the installer's steps out (the shipped program's whole
  // run is the install flow's test).
  RunResult run = ShellInThrowawayRoot("touch /tmp/ombrast_inst.lock && " DORNICK_ENTRY_PROBE
                                       " -a; status=$?; "
                                       "if test -e /tmp/ombrast_inst.lock; then echo lock left; fi; exit $status",
                                       KeepUpper(scratch / "upper"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Initializing...Done\n");
  EXPECT_EQ(run.err, "");

  std::vector<std::string> log = LogMessages(ReadFile(scratch / "upper" + kLog));
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], " ");
  EXPECT_EQ(log[1], "Start 12.5.22750");
  // The closing format ends in a line feed of its own: an empty line follows.
  EXPECT_EQ(log[log.size() - 2], "Finished 12.5.22750 st=0xFFFFFFFF");
  EXPECT_EQ(log.back(), "");
  // Besides its log it stores the language it ran in for the next run.
  EXPECT_EQ(FilesWritten(scratch / "upper"), (std::vector<std::string>{"/etc/Zorvani/Global.config", kLog}));
  // The key file as the agent's programs read it: byte-order mark, declaration,
  // TAB indents and CR LF line ends.
  EXPECT_EQ(ReadFile(scratch / "upper/etc/Zorvani/Global.config"),
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
            "<registry name=\"Global\">\r\n"
            "\t<value name=\"language\" type=\"TString\">\"en\"</value>\r\n"
            "</registry>\r\n");
}

TEST(DornickProgram, CarriesItsResourceArchiveInItsZipSection) {
  ScratchDir scratch("section");
  RunResult dump = RunProgram(
      {"objcopy", "--dump-section", ".zip=" + (scratch / "resources.zip"), DORNICK_PROGRAM, scratch / "copy"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  RunResult list = RunProgram({"unzip", "-Z1", scratch / "resources.zip"});
  ASSERT_EQ(list.status, 0) << list.err;
  for (const char* entry : {"resource.xml", "dornick_Fennwave.msg", "icudt72l.dat"})
    EXPECT_NE(list.out.find(std::string(entry) + "\n"), std::string::npos) << entry << " in\n" << list.out;
}

TEST_F(DornickEntry, LogIsAppendedToAcrossRuns) {
  ScratchDir scratch("append");
  RunResult run =
      ShellInThrowawayRoot(DORNICK_ENTRY_PROBE " -a && " DORNICK_ENTRY_PROBE " -a", KeepUpper(scratch / "upper"));
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> log = LogMessages(ReadFile(scratch / "upper" + kLog));
  EXPECT_EQ(std::count(log.begin(), log.end(), "Start 12.5.22750"), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Finished 12.5.22750 st=0xFFFFFFFF"), 2);
}

TEST_F(DornickEntry, NonRootUserIsRefused) {
  ScratchDir scratch("nonroot");
  RunResult run = RunInThrowawayRoot(AsUnprivilegedUser({DORNICK_PROGRAM, "-a"}), KeepUpper(scratch / "upper"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "You should run this program as root\n");
  EXPECT_EQ(run.out, "");
  // The log cannot be opened by that user, and the run goes on without it.
  EXPECT_EQ(FilesWritten(scratch / "upper"), std::vector<std::string>{});
}

TEST_F(DornickEntry, EachExceptionClassHasItsMessageAndStatus) {
  struct Case {
    const char* raise;
    int status;
    const char* err;  // a pattern for the whole of standard error
    const char* out;
    const char* logged;  // the description, logged when it was formatted
    const char* chain;   // for an error chain: the start of what the log holds of it
  };
  const Case cases[] = {
      {"FatalError", 1, "fatal 1\n", "", "fatal 1", nullptr},
      {"FatalErrorBare", 1, "Fatal error\n", "", nullptr, nullptr},
      // Where it was raised is for the log only, as are an error chain's
      // codes and locations: the console shows the messages.
      {"InternalError", 1, "unexpected state\n", "", "Internal error at probe.cpp:42: unexpected state", nullptr},
      {"NoResourceError", 1, "Data file install.xml is not found.\n", "", "Data file install.xml is not found.",
       nullptr},
      {"TransactionError", 1, "", "error: package conflict \nsecond line \n", nullptr, nullptr},
      {"ExitError0", 0, "", "", nullptr, nullptr},
      {"ExitError7", 7, "", "", nullptr, nullptr},
      {"Error", 1, "plain error\n", "", "plain error", nullptr},
      {"ErrorBare", 1, "Unknown error\n", "", nullptr, nullptr},
      {"AptError", 1, "Failed to install package zip using APT\n", "", "Failed to install package zip using APT",
       nullptr},
      {"FileError", 1, "Cannot open dir: /x\n", "", "Cannot open dir: /x", nullptr},
      {"CommonError", 1, "read failed: not found\n", "", nullptr, "Error:\nError 0x40001: read failed\n| line: 0x"},
      {"CommonErrorEmpty", 1, "\n", "", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raise);
    ScratchDir scratch("raise");
    RunResult run =
        RunInThrowawayRoot({"env", std::string("DORNICK_PROBE_RAISE=") + c.raise, DORNICK_ENTRY_PROBE, "-a"},
                           KeepUpper(scratch / "upper"));
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
    // The status window of the start was closed before the install step.
    EXPECT_EQ(run.out, std::string("Initializing...Done\n") + c.out);
    // The run ends at the raise with its closing line: a failure's word
    // lacks the run-completed bit.
    std::vector<std::string> log = LogMessages(ReadFile(scratch / "upper" + kLog));
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[1], "Start 12.5.22750");
    EXPECT_EQ(log[log.size() - 2],
              c.status == 0 ? "Finished 12.5.22750 st=0xFFFFFFFF" : "Finished 12.5.22750 st=0xFFFEFFFF");
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& m) { return m.rfind("Finished", 0) == 0; }),
              1);
    if (c.logged != nullptr) {
      EXPECT_EQ(std::count(log.begin(), log.end(), c.logged), 1);
    }
    if (c.chain != nullptr) {
      EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& m) {
        return m.rfind(c.chain, 0) == 0 && m.find("0x40011") != std::string::npos;
      })) << "no chain in the log";
    }
  }
}

// The shipped program holds the property-object library although nothing
// in it calls the library: the linker keeps it only when linked whole. The
// symbol table of a stripped program is in its debug file.
TEST(DornickProgram, HoldsThePropertyObjectStartup) {
  RunResult symbols = RunProgram({"nm", "--defined-only", "-C", DORNICK_SYMBOLS});
  ASSERT_EQ(symbols.status, 0) << symbols.err;
  EXPECT_NE(symbols.out.find(" Por::BuildPatternMap(Por::PatternMap&)\n"), std::string::npos);
  EXPECT_NE(symbols.out.find(" Por::GetGlobalTraitsHolder()\n"), std::string::npos);
}

// The property-object library's start-up, seen from dornick's first step:
// the pattern map holds exactly its 20 names in strcmp order, the global
// holder is empty, and nothing was written.
TEST_F(DornickEntry, PropertyObjectStartupIsBuiltBeforeTheFirstStep) {
  ScratchDir scratch("por");
  RunResult run =
      RunInThrowawayRoot({"env", "DORNICK_PROBE_POR_STARTUP=1", DORNICK_ENTRY_PROBE}, KeepUpper(scratch / "upper"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "AnyValue\nBetween\nDirectRelative\nEqualValue\nForeignKey\nGreater\nGreaterEqual\nHasIntersection\n"
            "In\nIncludedInArray\nIs\nLess\nLessEqual\nLike\nNot\nOr\nPrimaryKey\nSource\nValueIn\n"
            "ValueIncludedInArray\nholder 0\n");
  EXPECT_EQ(FilesWritten(scratch / "upper"), std::vector<std::string>{});
}

}  // namespace
