// What a later run removes of the temporary directories killed runs left:
// only directories of the program's name patterns, owned by root, holding a
// root-owned marker that no live run holds; and the temporary copies an
// interrupted write left beside the uninstaller's files.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/run_temp_dirs.h"
#include "tests/core/common/temp_dir.h"
#include "tests/products/pondrel/install/msi/linux_install/log_capture.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RunTempDirs, OnlyAbandonedDirectoriesOfOwnPatternsAreRemoved) {
  if (geteuid() != 0) GTEST_SKIP() << "ownership by root is part of the rule";
  TempDir base("run-temp-dirs");
  struct Case {
    const char* name;
    bool marker;
    uid_t markerOwner;
    bool removed;
  } cases[] = {
      {"RPMS.abc123", true, 0, true},
      {"dornick.Q1w2E3", true, 0, true},
      {"0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D", true, 0, true},
      {"RPMS.nomark", false, 0, false},
      {"RPMS.owner1", true, 1234, false},
      {"other.abc123", true, 0, false},
      {"RPMS.toolong7", true, 0, false},
  };
  for (const Case& c : cases) {
    const std::string dir = base.path() + "/" + c.name;
    fs::create_directory(dir);
    std::ofstream(dir + "/rpm-file.rpm") << "payload";
    fs::create_directory(dir + "/sub");
    std::ofstream(dir + "/sub/file") << "x";
    if (c.marker) {
      std::ofstream(dir + "/" + kRunTempMarkerName) << "4242\n";
      ASSERT_EQ(chown((dir + "/" + kRunTempMarkerName).c_str(), c.markerOwner, 0), 0);
    }
  }
  // A live run's directory: its marker is held.
  const std::string live = base.path() + "/RPMS.live12";
  fs::create_directory(live);
  ASSERT_TRUE(MarkRunTempDir(live));
  // A link of the pattern to an abandoned directory elsewhere.
  TempDir elsewhere("run-temp-target");
  std::ofstream(elsewhere.path() + "/" + kRunTempMarkerName) << "1\n";
  fs::create_directory_symlink(elsewhere.path(), base.path() + "/RPMS.link12");

  const std::string path = base.path();
  const char* const bases[] = {path.c_str()};
  RemoveLeftoverTempDirs(bases, 1);

  std::vector<std::string> expected = {"RPMS.link12", "RPMS.live12"};
  for (const Case& c : cases)
    if (!c.removed) expected.push_back(c.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(path), expected);
  EXPECT_TRUE(fs::exists(elsewhere.path() + "/" + kRunTempMarkerName));
  EXPECT_TRUE(fs::exists(live + "/" + kRunTempMarkerName));

  // Its owner drops the marker before removing the emptied directory.
  ForgetRunTempDir(live);
  EXPECT_EQ(rmdir(live.c_str()), 0);
}

TEST(RunTempDirs, LeftoverCopiesOfNamedFilesAreRemoved) {
  if (geteuid() != 0) GTEST_SKIP() << "ownership by root is part of the rule";
  TempDir dir("run-temp-copies");
  for (const char* name : {"uninstall-bin", "uninstall-bin.a1B2c3", "uninstall.xml.Zz9Yy8", "uninstall-bin.longer7",
                           "other.a1B2c3", "uninstall.xml"})
    std::ofstream(dir.path() + "/" + name) << "x";
  const char* const names[] = {"uninstall-bin", "uninstall.xml"};
  RemoveLeftoverCopies(dir.path(), names, 2);
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{"other.a1B2c3", "uninstall-bin", "uninstall-bin.longer7", "uninstall.xml"}));
}

// A child between fork and exec still has the run's handler: a signal it
// gets must neither tell a stop in the run's log nor remove the run's
// directories; the run's own signal does both, once.
TEST(RunTempDirs, OnlyTheRunProcessTellsAStopAndRemovesItsDirs) {
  TempDir base("run-temp-dirs-signal");
  const std::string dir = base.path() + "/RPMS.sig123";
  fs::create_directory(dir);
  LogCapture log;
  const pid_t run = fork();
  ASSERT_GE(run, 0);
  if (run == 0) {
    if (!MarkRunTempDir(dir)) _exit(2);
    RemoveRunTempDirsOnExit();
    const pid_t child = fork();
    if (child < 0) _exit(3);
    if (child == 0) {
      raise(SIGTERM);
      _exit(4);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM) _exit(5);
    if (!fs::exists(dir)) _exit(6);
    raise(SIGTERM);
    _exit(7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(run, &status, 0), run);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_FALSE(fs::exists(dir));
  const std::string text = log.Text();
  size_t stops = 0;
  for (size_t at = text.find("Stopped by signal SIGTERM."); at != std::string::npos;
       at = text.find("Stopped by signal SIGTERM.", at + 1))
    ++stops;
  EXPECT_EQ(stops, 1u) << text;
}

}  // namespace
