// dornick's print-only options inside the throw-away root: what each prints,
// its exit status, and what a broken product description gives.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

// Absolute path inside the root. RunDornick puts the kept upper directory in front of it to read
// the log, and the tests compare it as it stands with the paths in Outcome::written.
const char kLog[] = "/var/log/ombrast-setup.log";

// Every file below `upper` that is not a directory, as a path of the root.
std::vector<std::string> FilesWritten(const std::string& upper) {
  std::vector<std::string> files;
  // A missing directory counts as nothing written; the iterator below would throw on it.
  if (!Exists(upper)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(upper)) {
    // The cut keeps the slash that follows `upper`: with "/s/upper", the entry
    // "/s/upper/var/log/x" becomes "/var/log/x". So `upper` must not end in a slash itself.
    if (!entry.is_directory()) files.push_back(entry.path().string().substr(upper.size()));
  }
  // Directory iteration has no fixed order, and the tests compare the whole vector.
  std::sort(files.begin(), files.end());
  return files;
}

struct Outcome {
  RunResult run;
  // Empty when the run left no log file, so a test checks the size before it indexes from the end.
  std::vector<std::string> log;
  std::vector<std::string> written;
};

// Reads the log and the list of files into the Outcome while `scratch` is still in scope, because
// the directory's path is not handed to the caller.
Outcome RunDornick(const std::vector<std::string>& argv) {
  ScratchDir scratch("print-only");
  ThrowawayOptions options;
  options.keepUpper = scratch / "upper";
  Outcome outcome;
  outcome.run = RunInThrowawayRoot(argv, options);
  if (Exists(scratch / "upper" + kLog)) outcome.log = LogMessages(ReadFile(scratch / "upper" + kLog));
  outcome.written = FilesWritten(scratch / "upper");
  return outcome;
}

// Compares whole messages: one that merely contains the text does not count.
bool Logged(const Outcome& outcome, const std::string& message) {
  return std::find(outcome.log.begin(), outcome.log.end(), message) != outcome.log.end();
}

class PrintOnlyOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

TEST_F(PrintOnlyOptions, VersionAndProductInfo) {
  struct Case {
    std::vector<std::string> argv;
    const char* out;
  };
  // The second row asks for the version as an unprivileged user and expects the same answer and
  // status as for root.
  const Case cases[] = {
      {{DORNICK_PROGRAM, "--version"}, "12.5.22750\n"},
      {AsUnprivilegedUser({DORNICK_PROGRAM, "--version"}), "12.5.22750\n"},
      {{DORNICK_PROGRAM, "--product-info"}, "DRAVEL_CLOUD 12.5.22750\n"},
      {{DORNICK_PROGRAM, "--components-list"}, "MorvantideAgent\nZivezIdeROD\nVudireZavezOrerivo\n"},
  };
  for (const Case& c : cases) {
    Outcome outcome = RunDornick(c.argv);
    EXPECT_EQ(outcome.run.status, 0) << c.argv.back() << outcome.run.err;
    EXPECT_EQ(outcome.run.out, c.out);
    EXPECT_EQ(outcome.run.err, "");
  }
}

// An answer that cannot be written (standard output on a full device) is a
// failure: status 1 and the reason on standard error, also for popt's help
// and usage, which end the process themselves.
TEST_F(PrintOnlyOptions, AnswerThatCannotBeWrittenFailsWithItsReason) {
  for (const char* option : {"--version", "--product-info", "--components-list", "--help", "--usage"}) {
    SCOPED_TRACE(option);
    // The shell is needed for the redirection alone; its status is that of dornick, the last
    // command it runs.
    Outcome outcome = RunDornick({"sh", "-c", std::string(DORNICK_PROGRAM) + " " + option + " >/dev/full"});
    EXPECT_EQ(outcome.run.status, 1);
    EXPECT_EQ(outcome.run.err, "Cannot write to standard output: No space left on device\n");
    // size() is unsigned, so with fewer than two messages size() - 2 would wrap round and index
    // outside the vector; the ASSERT ends the test first.
    ASSERT_GE(outcome.log.size(), 2u);
    EXPECT_EQ(outcome.log[outcome.log.size() - 2], "Finished 12.5.22750 st=0xFFFEFFFF");
  }
  // The counterpart with a device that takes the output: the same help ends with status 0 and
  // another st value in the last message but one.
  Outcome written = RunDornick({"sh", "-c", std::string(DORNICK_PROGRAM) + " --help >/dev/null"});
  EXPECT_EQ(written.run.status, 0) << written.run.err;
  ASSERT_GE(written.log.size(), 2u);
  EXPECT_EQ(written.log[written.log.size() - 2], "Finished 12.5.22750 st=0xFFFFFFFF");
}

TEST_F(PrintOnlyOptions, TrelmodListReadsTheNamedBundleAndFailsWithoutOne) {
  Outcome listed = RunDornick({DORNICK_PROGRAM, "--trelmod-list", "--packages-bundle", PELLHAUS_PROGRAM});
  EXPECT_EQ(listed.run.status, 0) << listed.run.err;
  std::string lines = listed.run.out;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 51);
  // rfind with position 0 can match at the start alone, which makes this a prefix test.
  EXPECT_EQ(lines.rfind("2.6.18-128.7.1.el5\n", 0), 0u) << lines;
  EXPECT_EQ(lines.find('\r'), std::string::npos);
  // The extracted list and its private directory are gone again.
  EXPECT_EQ(listed.written, std::vector<std::string>{kLog});

  // The list is in no other place: without a bundle the run says so.
  Outcome none = RunDornick({DORNICK_PROGRAM, "--trelmod-list"});
  // The same sentence is expected twice: with a line feed on standard error, and without one as a
  // message of the log.
  const std::string noBundle = "No packages bundle was given: name the package container with -B (--packages-bundle).";
  EXPECT_EQ(none.run.status, 1);
  EXPECT_EQ(none.run.out, "");
  EXPECT_EQ(none.run.err, noBundle + "\n");
  EXPECT_TRUE(Logged(none, noBundle)) << ::testing::PrintToString(none.log);
  EXPECT_EQ(none.written, std::vector<std::string>{kLog});
}

TEST_F(PrintOnlyOptions, MissingTemporaryDirectoryEndsTheRun) {
  Outcome outcome = RunDornick({DORNICK_PROGRAM, "--tmp-dir", "/nonexistent/dir", "--components-list"});
  EXPECT_EQ(outcome.run.status, 1);
  // Nothing is printed although --components-list is asked for: the directory has to resolve
  // before the list is written.
  EXPECT_EQ(outcome.run.out, "");
  EXPECT_EQ(outcome.run.err,
            "Failed to resolve the specified temporary directory '/nonexistent/dir'. Error: No such file or "
            "directory\n");
}

// A copy of dornick beside a companion ".dat": dornick's archive with
// install.xml left out, or replaced by `installXml`.
class CompanionArchive {
 public:
  // Unpacks the archive, writes a list with one line per entry (name, tab, source file) and has
  // ZIP_WRITER build dornick.dat from it beside the copied program. A null `installXml` leaves the
  // entry out; an empty string would still give an entry, with no content.
  explicit CompanionArchive(const std::string* installXml) : scratch_("companion") {
    const std::string self = scratch_ / "self.zip";
    const std::string files = scratch_ / "files";
    Shell("cp " + ShellQuote(DORNICK_RESOURCE_ARCHIVE) + " " + ShellQuote(self) + " && unzip -q " + ShellQuote(self) +
          " -d " + ShellQuote(files));
    // -Z1 prints the bare entry names one per line, so the rebuilt list follows the order of the
    // archive.
    RunResult names = RunProgram({"unzip", "-Z1", self});
    std::istringstream entries(names.out);
    std::string list;
    for (std::string entry; std::getline(entries, entry);) {
      if (!entry.empty() && entry.back() == '/') {
        list += entry + "\n";
      } else if (entry == "install.xml") {
        if (installXml == nullptr) continue;
        WriteFile(scratch_ / "install.xml", *installXml);
        list += entry + "\t" + (scratch_ / "install.xml") + "\n";
      } else {
        // An entry "a/b" takes its content from "a/b" below `files`; names that begin with "icudt"
        // get "stored" as a third column.
        list += entry + "\t" + files + "/" + entry + (entry.rfind("icudt", 0) == 0 ? "\tstored" : "") + "\n";
      }
    }
    WriteFile(scratch_ / "list", list);
    Shell("cp " + ShellQuote(DORNICK_PROGRAM) + " " + ShellQuote(Program()) + " && " + ShellQuote(ZIP_WRITER) +
          " --list " + ShellQuote(scratch_ / "list") + " --output " + ShellQuote(scratch_ / "dornick.dat") +
          " --align 16");
  }
  std::string Program() const { return scratch_ / "dornick"; }

 private:
  // ASSERT_EQ needs a function that returns void and cannot stand in a constructor, hence this
  // helper. A failure returns from here only; the constructor goes on to its next step.
  static void Shell(const std::string& script) {
    RunResult result = RunProgram({"/bin/sh", "-c", script});
    ASSERT_EQ(result.status, 0) << script << "\n" << result.err;
  }
  ScratchDir scratch_;
};

TEST_F(PrintOnlyOptions, ComponentsListNeedsAReadableProductDescription) {
  struct Case {
    std::optional<std::string> installXml;  // none: no entry
    const char* err;
    const char* out;
  };
  // The parse error is given up to "column ", so the number after it is left open. The BXML text
  // needs its length of 7, because its last byte is a NUL that would end a C string. In the last
  // row "b" drops out for basefeature='1' and the third feature for its empty name, while
  // basefeature='0' keeps "c".
  const Case cases[] = {
      {std::nullopt, "Can not open install.xml\n", ""},
      {"<install>\n<feature_def name='a'>\n</install>", "Cannot read install.xml: error in line 3, column ", ""},
      // A BXML document without a root element.
      {std::string("BXML\x02\x01\x00", 7), "Cannot read install.xml: no root tag\n", ""},
      {"<install><feature_def name='a'/><feature_def name='b' basefeature='1'/><feature_def name=''/>"
       "<feature_def name='c' basefeature='0'/></install>",
       "", "a\nc\n"},
  };
  for (const Case& c : cases) {
    const std::string text = c.installXml.value_or("");
    CompanionArchive archive(c.installXml ? &text : nullptr);
    Outcome outcome = RunDornick({archive.Program(), "--components-list"});
    // An empty `err` marks a row that must succeed. The prefix test below accepts any text for
    // such a row, so standard error is checked for emptiness separately.
    const bool fails = *c.err != '\0';
    EXPECT_EQ(outcome.run.status, fails ? 1 : 0) << text << outcome.run.err;
    EXPECT_EQ(outcome.run.err.rfind(c.err, 0), 0u) << outcome.run.err;
    if (!fails) {
      EXPECT_EQ(outcome.run.err, "");
    }
    EXPECT_EQ(outcome.run.out, c.out);
  }
}

}  // namespace
