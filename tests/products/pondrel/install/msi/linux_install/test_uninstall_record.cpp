// The uninstall record: its bytes as written, the update after an install
// (merge, obsoleted packages), the split by packages, and the atomic
// rewrite that keeps the old record when writing fails.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/xml/xml_tag.h"
#include "products/pondrel/install/msi/linux_install/custom_file.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_transaction.h"
#include "products/pondrel/install/msi/linux_install/uninstall_record.h"
#include "tests/core/common/syscall_filter.h"
#include "tests/core/common/temp_base.h"
#include "tests/core/file/atomic_write_faults.h"
#include "tests/products/pondrel/install/msi/linux_install/log_capture.h"
#include "tests/products/pondrel/install/msi/linux_install/recording_command_runner.h"
#include "tests/products/pondrel/install/msi/linux_install/transaction_fakes.h"

namespace {

// Byte order mark, XML declaration and CRLF, the start of every record written here. The
// comparisons are byte for byte, which is why the helpers open files in binary mode.
const std::string kHead = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test a new directory, an empty transaction and a package manager shared with it.
// Tests describe the transaction with Add and AddFile, put an earlier record in place with Stage
// and read the result with Written.
class Record : public ::testing::Test {
 protected:
  Record() : master(std::make_shared<PackageManager>()), transaction(master, std::make_shared<FakeMethod>()) {
    std::string pattern = TempBase() + "/record-XXXXXX";
    dir = mkdtemp(pattern.data());
  }
  ~Record() override { std::filesystem::remove_all(dir); }

  // Enters the package both in the shared manager and in the transaction. The returned pointer
  // lets a test change the package afterwards, as the tests of obsoleted packages do.
  FakePackage* Add(const std::string& name, std::vector<std::string> needs = {}, const std::string& version = "1.0") {
    auto* package = new FakePackage(name, std::move(needs), version);
    master->packages.push_back(package);
    transaction.AddPackage(package);
    return package;
  }
  void AddFile(const char* dirName, const char* name) {
    transaction.customFiles.push_back(
        std::make_unique<CustomFile>(Processor::String(dirName), Processor::String(name)));
  }
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before the next call reads it.
  void Stage(const std::string& body) { std::ofstream(dir + "/uninstall.xml", std::ios::binary) << kHead << body; }
  std::string Written() const { return ReadAll(dir + "/uninstall.xml"); }

  RecordingCommandRunner runner;
  std::string dir;
  // Has to be declared before the transaction, whose constructor takes it: members are initialised
  // in the order of their declaration.
  std::shared_ptr<PackageManager> master;
  InstallTransaction transaction;
};

}  // namespace

// With no earlier record the transaction is written as it stands: packages in the order they were
// added, what a package needs as child elements, then the custom files.
TEST_F(Record, FirstInstallWritesTheWholeTransaction) {
  Add("A", {"B"});
  Add("B");
  AddFile("/usr/lib/Zorvani/Morvantide/uninstall", "uninstall.xml");
  UpdateUninstallRecord(dir, transaction);
  EXPECT_EQ(Written(), kHead +
                           "<install-transaction>\r\n"
                           "\t<package name=\"A\" release=\"1\" version=\"1.0\">\r\n"
                           "\t\t<dependency name=\"B\" />\r\n"
                           "\t</package>\r\n"
                           "\t<package name=\"B\" release=\"1\" version=\"1.0\" />\r\n"
                           "\t<custom-file dir=\"/usr/lib/Zorvani/Morvantide/uninstall\" name=\"uninstall.xml\" />\r\n"
                           "</install-transaction>\r\n");
  struct stat st;
  // The mask 07777 also covers the set-id and sticky bits, so a new record must have exactly mode
  // 0644.
  ASSERT_EQ(stat((dir + "/uninstall.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(Record, UpdateMergesNewVersionsInPlaceAndNewPackagesFirst) {
  Stage(
      "<install-transaction>\r\n"
      "\t<package name=\"A\" release=\"1\" version=\"1.0\" />\r\n"
      "\t<package name=\"B\" release=\"1\" version=\"1.0\" />\r\n"
      "\t<custom-file dir=\"/u\" name=\"B\" />\r\n"
      "\t<custom-file dir=\"/u\" name=\"C\" />\r\n"
      "\t<custom-file dir=\"/u\" name=\"uninstall\" />\r\n"
      "</install-transaction>\r\n");
  // The custom file "C" shares the new package's name: packages merge by
  // name among package entries, so it stays and the package still goes
  // first. The transaction's files follow the record's own, each once.
  Add("A", {}, "1.1");
  // B has the version already recorded, so its entry stays as it is, while A changes from 1.0 to
  // 1.1 in its old place.
  Add("B", {}, "1.0");
  Add("C", {}, "1.0");
  AddFile("/u", "uninstall");
  AddFile("/new", "written");
  LogCapture log;
  UpdateUninstallRecord(dir, transaction);
  EXPECT_EQ(Written(), kHead +
                           "<install-transaction>\r\n"
                           "\t<package name=\"C\" release=\"1\" version=\"1.0\" />\r\n"
                           "\t<package name=\"A\" release=\"1\" version=\"1.1\" />\r\n"
                           "\t<package name=\"B\" release=\"1\" version=\"1.0\" />\r\n"
                           "\t<custom-file dir=\"/u\" name=\"B\" />\r\n"
                           "\t<custom-file dir=\"/u\" name=\"C\" />\r\n"
                           "\t<custom-file dir=\"/u\" name=\"uninstall\" />\r\n"
                           "\t<custom-file dir=\"/new\" name=\"written\" />\r\n"
                           "</install-transaction>\r\n");
  EXPECT_NE(log.Text().find("No packages were obsoleted by current transaction."), std::string::npos);
}

// K obsoletes X only, but X requires Y, so both entries go. K is already recorded and stays, and
// the unknown name leads to a log line and nothing else.
TEST_F(Record, ObsoletedPackageGoesWithWhatItRequires) {
  Stage(
      "<install-transaction>\r\n"
      "\t<package name=\"X\" release=\"1\" version=\"1.0\">\r\n"
      "\t\t<dependency name=\"Y\" />\r\n"
      "\t</package>\r\n"
      "\t<package name=\"Y\" release=\"1\" version=\"1.0\" />\r\n"
      "\t<package name=\"K\" release=\"1\" version=\"1.0\" />\r\n"
      "\t<custom-file dir=\"/u\" name=\"uninstall\" />\r\n"
      "</install-transaction>\r\n");
  Add("K")->obsoletes = {"X", "Unknown"};
  LogCapture log;
  UpdateUninstallRecord(dir, transaction);
  EXPECT_EQ(Written(), kHead +
                           "<install-transaction>\r\n"
                           "\t<package name=\"K\" release=\"1\" version=\"1.0\" />\r\n"
                           "\t<custom-file dir=\"/u\" name=\"uninstall\" />\r\n"
                           "</install-transaction>\r\n");
  EXPECT_NE(log.Text().find("Package X was obsoleted, removing reference from uninstall.xml"), std::string::npos);
  EXPECT_NE(log.Text().find("Obsoleted package Unknown is not mentioned in uninstall.xml, skipping."),
            std::string::npos);
}

// The one recorded package goes, and the new K takes its place. The custom file stays although
// none of the earlier packages is left.
TEST_F(Record, EveryPackageObsoletedLeavesTheCustomFilesListed) {
  Stage(
      "<install-transaction>\r\n"
      "\t<package name=\"X\" release=\"1\" version=\"1.0\" />\r\n"
      "\t<custom-file dir=\"/u\" name=\"uninstall\" />\r\n"
      "</install-transaction>\r\n");
  Add("K")->obsoletes = {"X"};
  UpdateUninstallRecord(dir, transaction);
  EXPECT_EQ(Written(), kHead +
                           "<install-transaction>\r\n"
                           "\t<package name=\"K\" release=\"1\" version=\"1.0\" />\r\n"
                           "\t<custom-file dir=\"/u\" name=\"uninstall\" />\r\n"
                           "</install-transaction>\r\n");
}

TEST_F(Record, SplitByPackages) {
  xml_document record;
  unsigned line = 0, column = 0;
  ASSERT_TRUE(
      ParseUninstallRecordBytes("<install-transaction><package name=\"A\"><dependency name=\"B\"/></package>"
                                "<package name=\"B\"/><package name=\"C\"/><custom-file dir=\"/u\" name=\"f\"/>"
                                "</install-transaction>",
                                record, line, column));
  // The packages are built from the record itself, so the split can follow the dependency of A on
  // B without asking the machine.
  PackageManager described;
  described.AddDescribedPackages(*record);
  PackageList chosen;
  // Only A is chosen; B has to follow through the dependency.
  chosen.packages.push_back(described.FindByName("A"));
  // The split moves entries: the returned tree holds A and B, and the record passed in keeps C and
  // the custom file.
  std::unique_ptr<xml_tag> split = SplitInstallRecord(*record, chosen, described);
  // Lists the direct children as "element:name ", which shows their kind and order in one string.
  auto names = [](const xml_tag& element) {
    std::string text;
    for (const auto& child : element.Children) text += child->Name + ":" + child->getStringA("name", "") + " ";
    return text;
  };
  EXPECT_EQ(names(*split), "package:A package:B ");
  EXPECT_EQ(names(*record), "package:C custom-file:f ");
  // The document gets a copy of the tree, because the record itself is split once more below.
  xml_document rest(std::make_unique<xml_tag>(*record));
  EXPECT_EQ(UninstallRecordBytes(rest), kHead +
                                            "<install-transaction>\r\n"
                                            "\t<package name=\"C\" />\r\n"
                                            "\t<custom-file dir=\"/u\" name=\"f\" />\r\n"
                                            "</install-transaction>\r\n");

  // Every package entry in the closure: nothing moves back.
  PackageList all;
  for (const char* name : {"A", "C"}) all.packages.push_back(described.FindByName(name));
  std::unique_ptr<xml_tag> whole = SplitInstallRecord(*record, all, described);
  // A left with the first split, so C is the last package here. The custom file stayed behind
  // while C remained, and now it goes along with C and leaves the record empty.
  EXPECT_EQ(names(*whole), "package:C custom-file:f ");
  EXPECT_TRUE(record->Children.empty());
}

TEST_F(Record, AnUnreadableRecordIsLeftAlone) {
  // The text breaks off inside a tag. The update returns without an exception and leaves these
  // bytes as they are.
  Stage("<install-transaction><package name=\"A\"");
  std::string before = Written();
  Add("A");
  UpdateUninstallRecord(dir, transaction);
  EXPECT_EQ(Written(), before);
}

TEST_F(Record, RewriteKeepsModeAndAFailedWriteKeepsTheOldRecord) {
  Stage("<install-transaction />\r\n");
  // Mode 0600 differs from the 0644 of a first record, so the check below shows that the mode came
  // from the old file.
  chmod((dir + "/uninstall.xml").c_str(), 0600);
  // Another owner, which only root can give and keep.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir + "/uninstall.xml").c_str(), 4321, 4322), 0);
  }
  Add("A");
  UpdateUninstallRecord(dir, transaction);
  struct stat st;
  ASSERT_EQ(stat((dir + "/uninstall.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
  EXPECT_NE(Written().find("name=\"A\""), std::string::npos);

  // The rename fails: the old record stays, nothing else is left behind.
  std::string before = Written();
  // The denied system calls are confined to a child process, so the test itself can still work
  // with files afterwards.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves through _exit, which does not flush stdio buffers; an unbuffered log keeps
    // its lines for the parent to read.
    SetUnbufferedStream(TheInstallerLog, fopen((dir + "/log").c_str(), "w"));
    std::unique_ptr<UninstallRecord> record = UninstallRecord::Open(dir);
    xml_document empty = std::make_unique<xml_tag>("install-transaction");
    // All three rename calls are denied, since the C library may use any of them. They are denied
    // after the record is opened, so only the rewrite meets the error. Exit status 3 means the
    // setup failed, 1 that the rewrite reported success, and 0 that it reported the expected
    // failure.
    if (record == nullptr || !DenySyscalls({{__NR_rename, EIO}, {__NR_renameat, EIO}, {__NR_renameat2, EIO}})) _exit(3);
    _exit(record->Rewrite(empty) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Written(), before);
  EXPECT_NE(ReadAll(dir + "/log").find("Cannot write " + dir + "/uninstall.xml: Input/output error"), std::string::npos)
      << ReadAll(dir + "/log");
  // A temporary left by the failed rewrite would make a third entry.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 2u);  // the record and the log
}

// Each failing call of the record's write, through the update after an
// install: the step fails naming the record and the reason, the old record
// (or none) stays, and no temporary is left.
TEST_F(Record, AFailedUpdateFailsItsStepAndKeepsTheOldRecord) {
  Add("A");
  // Opened once, before any fault is active, and shared by all cases, so opening the log cannot be
  // the call that fails.
  FILE* log = fopen("/dev/null", "w");
  ASSERT_NE(log, nullptr);
  for (const WriteFault& fault : WriteFaults()) {
    for (bool existed : {true, false}) {
      SCOPED_TRACE(std::string(fault.name) + (existed ? ", over a record" : ", a first record"));
      // Clears the record of the case before, so that "a first record" really starts without one.
      std::filesystem::remove(dir + "/uninstall.xml");
      if (existed) Stage("<install-transaction />\r\n");
      const std::string before = existed ? Written() : "";
      // The function returns the error text, or an empty string if no FileError was thrown, and
      // the comparison with run.message then fails.
      FaultedWrite run = RunWithWriteFault(fault, 0, [&] {
        SetUnbufferedStream(TheInstallerLog, log);
        try {
          UpdateUninstallRecord(dir, transaction);
        } catch (const FileError& error) {
          return std::string(error.descr);
        }
        return std::string();
      });
      ASSERT_TRUE(run.exited);
      EXPECT_EQ(run.message, "Cannot write output file: " + dir + "/uninstall.xml: " + strerror(fault.error));
      // The exact set of names shows that no temporary remains, and that a failed first write
      // leaves no record at all.
      EXPECT_EQ(DirectoryNames(dir), existed ? std::set<std::string>{"uninstall.xml"} : std::set<std::string>{});
      if (existed) {
        EXPECT_EQ(Written(), before);
      }
    }
  }
  fclose(log);
}

// The record written before the first package names every package the
// transaction may install, and the record after the install is byte for
// byte the one an install without it leaves: on a first installation and on
// an upgrade that brings a new version and a new package.
TEST_F(Record, PlannedPackagesAreNamedAheadAndSettleAsWithoutThem) {
  const std::string earlier =
      "<install-transaction>\r\n"
      "\t<package name=\"A\" release=\"1\" version=\"1.0\" />\r\n"
      "\t<package name=\"B\" release=\"1\" version=\"1.0\" />\r\n"
      "\t<custom-file dir=\"/u\" name=\"uninstall\" />\r\n"
      "</install-transaction>\r\n";
  // C comes first although it needs A, so a planning step that sorted the transaction's own list
  // would fail the order check below.
  Add("C", {"A"});
  Add("A", {}, "1.1");
  Add("B");
  AddFile("/u", "uninstall");
  for (const bool upgrade : {false, true}) {
    SCOPED_TRACE(upgrade ? "upgrade" : "first installation");
    std::filesystem::remove(dir + "/uninstall.xml");
    if (upgrade) Stage(earlier);
    // The first pass goes without the planned record, and its bytes are the reference. The
    // directory is then put back to the same start for the second pass.
    UpdateUninstallRecord(dir, transaction);
    const std::string expected = Written();

    std::filesystem::remove(dir + "/uninstall.xml");
    if (upgrade) Stage(earlier);
    const std::vector<PackageImpl*> order = transaction.packages.packages;
    // The result is 0 when the names are merged into a readable record and 1 when a new one is
    // begun, which is also the result for a damaged record in the next test.
    EXPECT_EQ(RecordPlannedPackages(dir, transaction), upgrade ? 0 : 1);
    EXPECT_EQ(transaction.packages.packages, order) << "the install order stays";
    const std::string planned = Written();
    for (const char* entry :
         {"name=\"A\" release=\"1\" version=\"1.1\"", "name=\"B\"", "name=\"C\"", "name=\"uninstall\""})
      EXPECT_NE(planned.find(entry), std::string::npos) << entry << " in\n" << planned;
    // During an upgrade the planned record lists A twice, as 1.0 and as 1.1, so it covers
    // whichever version is installed if the run stops midway. The update afterwards has to bring
    // this back to one entry.
    if (upgrade) {
      EXPECT_NE(planned.find("name=\"A\" release=\"1\" version=\"1.0\""), std::string::npos) << planned;
      UpdateUninstallRecord(dir, transaction);
    } else {
      // A first installation has no earlier entries to merge, so its planned record is replaced as
      // a whole.
      RewriteFirstUninstallRecord(dir, transaction);
    }
    EXPECT_EQ(Written(), expected);
  }
}

// A record that does not parse is set aside, an earlier set-aside copy
// kept, and the install writes the whole record it leaves.
TEST_F(Record, DamagedRecordIsSetAsideAndReplacedByAWholeOne) {
  Add("A");
  AddFile("/u", "uninstall");
  // The second round finds the copy of the first one in place, so the new copy gets the suffix
  // ".1".
  for (const char* aside : {"uninstall.xml.damaged", "uninstall.xml.damaged.1"}) {
    SCOPED_TRACE(aside);
    std::ofstream(dir + "/uninstall.xml", std::ios::binary) << "<install-transaction><package";
    LogCapture log;
    EXPECT_EQ(RecordPlannedPackages(dir, transaction), 1);
    EXPECT_EQ(ReadAll(dir + "/" + aside), "<install-transaction><package");
    EXPECT_NE(log.Text().find("does not parse (error in line 1, column 30)"), std::string::npos) << log.Text();
    const std::string record = Written();
    EXPECT_NE(record.find("<package name=\"A\""), std::string::npos) << record;
    EXPECT_NE(record.find("name=\"uninstall\""), std::string::npos) << record;
  }
}

TEST(UninstallDir, PdbInstallerSuffix) {
  // The flag only changes the last directory name, so the two kinds of installer keep their
  // records apart.
  EXPECT_EQ(UninstallDirFor("Morvantide", false), "/usr/lib/Zorvani/Morvantide/uninstall");
  EXPECT_EQ(UninstallDirFor("Morvantide", true), "/usr/lib/Zorvani/Morvantide/uninstall.pdb");
}
