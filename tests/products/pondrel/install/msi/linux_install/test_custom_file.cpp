// Custom files: entries of the resource archive written under their target
// names, the program copy, removal, and the "custom-file" element.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/common/text_conversion.h"
#include "core/xml/xml_tag.h"
#include "products/pondrel/install/msi/linux_install/custom_file.h"
#include "tests/core/file/atomic_write_faults.h"
#include "tests/e2e/e2e_support.h"

namespace {

std::string Utf8(const Common::UString& text) {
  std::string out;
  Utf16ToUtf8(out, text.c_str(), text.size());
  return out;
}

class CustomFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The probe's archive holds the support files of the uninstall directory.
    ASSERT_EQ(E2e::RunProgram({"cp", CUSTOM_FILE_PROBE, scratch_ / "probe"}).status, 0);
    ASSERT_EQ(E2e::RunProgram({"mkdir", scratch_ / "entries"}).status, 0);
    E2e::WriteFile(scratch_ / "entries/libcrypto10.dll", kLibrary);
    E2e::WriteFile(scratch_ / "entries/rpmrc", "macrofiles: x\n");
    E2e::WriteFile(scratch_ / "entries/empty", "");
    std::string big;
    for (unsigned i = 0; big.size() < 300000; ++i) big += std::to_string(i * 2654435761u);
    E2e::WriteFile(scratch_ / "entries/big", big);
    E2e::RunResult zip = E2e::RunProgram(
        {"sh", "-c",
         "cd " + E2e::ShellQuote(scratch_ / "entries") + " && zip -q -X ../probe.dat libcrypto10.dll rpmrc empty big"});
    ASSERT_EQ(zip.status, 0) << zip.err;
  }

  // `sizeLimit`: no file of the probe grows past it.
  std::string Result(const std::vector<std::string>& args, const std::string& sizeLimit = "") {
    std::vector<std::string> argv = {scratch_ / "probe"};
    if (!sizeLimit.empty()) argv = {"env", "PROBE_FILE_SIZE_LIMIT=" + sizeLimit, scratch_ / "probe"};
    argv.insert(argv.end(), args.begin(), args.end());
    E2e::RunResult run = E2e::RunProgram(argv);
    EXPECT_EQ(run.status, 0) << run.err;
    // The last line is the result; the lines before it are the log.
    std::size_t last = run.out.rfind('\n', run.out.size() >= 2 ? run.out.size() - 2 : 0);
    log_ = last == std::string::npos ? "" : run.out.substr(0, last + 1);
    return last == std::string::npos ? run.out : run.out.substr(last + 1);
  }

  static constexpr const char* kLibrary =
      "\x7f"
      "ELF not really a library";
  E2e::ScratchDir scratch_{"custom-file"};
  std::string log_;
};

TEST_F(CustomFiles, ResourceEntriesAreWrittenUnderTheirTargetNames) {
  const std::string dir = scratch_ / "uninstall/deep";
  struct Case {
    const char* entry;
    const char* target;
    const char* written;
    std::string content;
  };
  const Case cases[] = {
      {"libcrypto10.dll", "libcrypto10.so", "libcrypto10.so", kLibrary},
      {"rpmrc", "-", "rpmrc", "macrofiles: x\n"},
      {"empty", "-", "empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(Result({"resource", dir, c.entry, c.target}), "ok\n");
    EXPECT_EQ(E2e::ReadFile(dir + "/" + c.written), c.content);
  }
  EXPECT_FALSE(E2e::Exists(dir + "/libcrypto10.dll"));
  EXPECT_EQ(Result({"resource", dir, "nothere", "-"}), "FileError: Data file nothere not found\n");
  EXPECT_FALSE(E2e::Exists(dir + "/nothere"));
  // Below a plain file no directory can be made; a full device stops the
  // copy half way. Neither leaves a file behind, and an older file stays.
  E2e::WriteFile(scratch_ / "plain", "");
  EXPECT_EQ(Result({"resource", scratch_ / "plain/sub", "rpmrc", "-"}),
            "FileError: Cannot write output file: " + (scratch_ / "plain/sub/rpmrc") + ": Not a directory\n");
  E2e::WriteFile(dir + "/rpmrc", "old");
  EXPECT_EQ(Result({"resource", dir, "rpmrc", "-"}, "4"),
            "FileError: Cannot write output file: " + dir + "/rpmrc: File too large\n");
  EXPECT_EQ(E2e::ReadFile(dir + "/rpmrc"), "old");
  EXPECT_EQ(E2e::RunProgram({"ls", "-A", dir}).out, "empty\nlibcrypto10.so\nrpmrc\n");
}

// Each failing call of the whole-file write: the older file as it was, no
// temporary left, and the file and the reason reported.
TEST_F(CustomFiles, AFailingWriteLeavesTheOldFile) {
  const std::string dir = scratch_ / "uninstall";
  ASSERT_EQ(E2e::RunProgram({"mkdir", dir}).status, 0);
  for (const WriteFault& fault : WriteFaults()) {
    SCOPED_TRACE(fault.name);
    E2e::WriteFile(dir + "/big", "old");
    E2e::RunResult run = E2e::RunProgram(
        {"env", std::string("PROBE_WRITE_FAULT=") + fault.name, scratch_ / "probe", "resource", dir, "big", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string expected =
        "FileError: Cannot write output file: " + dir + "/big: " + std::strerror(fault.error) + "\n";
    ASSERT_GE(run.out.size(), expected.size());
    EXPECT_EQ(run.out.substr(run.out.size() - expected.size()), expected);
    EXPECT_EQ(E2e::ReadFile(dir + "/big"), "old");
    EXPECT_EQ(DirectoryNames(dir), std::set<std::string>{"big"});
  }
}

TEST_F(CustomFiles, FullDiskLeavesTheOldFileAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  E2e::ThrowawayOptions options;
  options.size = "8m";
  // The entry is bigger than what is left once the disk is filled.
  E2e::RunResult r = E2e::ShellInThrowawayRoot(
      "mkdir -p /opt/x && echo old > /opt/x/big && cp /opt/x/big /tmp/before && "
      "{ dd if=/dev/zero of=/tmp/fill bs=64k 2>/dev/null; true; } && " +
          E2e::ShellQuote(scratch_ / "probe") +
          " resource /opt/x big - | tail -n 1 && cmp /opt/x/big /tmp/before && ls -a /opt/x",
      options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "FileError: Cannot write output file: /opt/x/big: No space left on device\n.\n..\nbig\n");
}

TEST_F(CustomFiles, ExtractionOnAFullDiskFailsAndLeavesNoCutCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  E2e::ThrowawayOptions options;
  options.size = "8m";
  const std::string probe = E2e::ShellQuote(scratch_ / "probe");
  E2e::RunResult r = E2e::ShellInThrowawayRoot(
      probe + " extract - big && { dd if=/dev/zero of=/tmp/fill bs=64k 2>/dev/null; true; } && " + probe +
          " extract - big | sed '/\\.dornick-run: /d'",
      options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Whole before the disk is full; then the disk-full error, no part of the
  // file, and no directory left behind. The run's marker cannot be written
  // either, which the log says.
  EXPECT_EQ(r.out, "ok\nleft 1\ngone\n40004\nleft 0\ngone\n");
}

TEST_F(CustomFiles, RemoveDeletesTheFileAndIgnoresAMissingOne) {
  const std::string dir = scratch_ / "uninstall";
  ASSERT_EQ(Result({"resource", dir, "rpmrc", "-"}), "ok\n");
  EXPECT_EQ(Result({"remove", dir, "rpmrc"}), "ok\n");
  EXPECT_FALSE(E2e::Exists(dir + "/rpmrc"));
  EXPECT_EQ(Result({"remove", dir, "rpmrc"}), "ok\n");
  EXPECT_EQ(log_, "");
  EXPECT_EQ(Result({"remove", scratch_ / "no-such-dir", "rpmrc"}), "ok\n");
}

TEST_F(CustomFiles, ProgramCopyIsExecutableAndAFailureLeavesNothing) {
  const std::string dir = scratch_ / "uninstall";
  EXPECT_EQ(Result({"exec", dir, "uninstall-bin", DORNICK_PROGRAM}), "ok\n");
  struct stat info;
  ASSERT_EQ(stat((dir + "/uninstall-bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(E2e::RunProgram({"ls", dir}).out, "uninstall-bin\n");
  EXPECT_EQ(E2e::LogMessages(log_), std::vector<std::string>{"Writing the program copy " + dir + "/uninstall-bin."});

  // Without its copy there is no uninstaller: each failure is an error that
  // names the file and the reason, and leaves nothing.
  E2e::WriteFile(scratch_ / "plain", "");
  struct Case {
    const char* name;
    std::string dir, program, sizeLimit, error;
  } cases[] = {
      {"no image", scratch_ / "other", scratch_ / "entries/rpmrc", "",
       "Cannot read the program file " + (scratch_ / "entries/rpmrc")},
      {"no directory", scratch_ / "plain/sub", DORNICK_PROGRAM, "",
       "Cannot write output file: " + (scratch_ / "plain/sub/uninstall-bin") + ": Not a directory"},
      {"full device", scratch_ / "full", DORNICK_PROGRAM, "1048576",
       "Cannot write output file: " + (scratch_ / "full/uninstall-bin") + ": File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Result({"exec", c.dir, "uninstall-bin", c.program}, c.sizeLimit), "FileError: " + c.error + "\n");
    EXPECT_EQ(E2e::RunProgram({"ls", "-A", c.dir}).out, "");
  }
  EXPECT_EQ(E2e::ReadFile(scratch_ / "plain"), "");
}

TEST(CustomFileElement, ToXmlNamesTheInstalledFileAndReadsBackAsAPlainEntry) {
  CustomFileResource ssl(Processor::String("/usr/lib/Zorvani/uninstall"), Processor::String("libssl10.dll"),
                         Processor::String("libssl10.so"));
  std::unique_ptr<xml_tag> element = ssl.ToXml();
  EXPECT_EQ(element->Name, "custom-file");
  EXPECT_EQ(element->Children.size(), 0u);
  EXPECT_EQ(element->getStringA("name", "?"), "libssl10.so");
  EXPECT_EQ(element->getStringA("dir", "?"), "/usr/lib/Zorvani/uninstall");
  std::unique_ptr<CustomFile> back = CreateCustomFileFromXml(*element);
  EXPECT_EQ(Utf8(back->GetName().Text()), "libssl10.so");
  EXPECT_EQ(Utf8(back->GetDir().Text()), "/usr/lib/Zorvani/uninstall");

  xml_tag onlyName("custom-file");
  onlyName.setString("name", ToUtf16("uninstall"));
  std::unique_ptr<CustomFile> entry = CreateCustomFileFromXml(onlyName);
  EXPECT_TRUE(entry->GetDir().IsEmpty());
  EXPECT_EQ(Utf8(entry->GetName().Text()), "uninstall");
}

}  // namespace
