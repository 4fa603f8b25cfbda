/*
 * Checks answers about file systems, network mounts, user accounts and programs, mostly through
 * tables of inputs and expected results. The cache test swaps in a counting lookup and a settable
 * clock, both driven by globals, so the count tells a cached answer from a fresh one. The search
 * tests fill small directories with scripts and point PATH at them; their fixture puts PATH back
 * because it belongs to the whole process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/linex/linux_misc.h"
#include "core/linex/linux_misc_testing.h"
#include "core/linex/network_mount.h"
#include "tests/core/common/probe_runner.h"
#include "tests/core/common/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// An unknown magic must give an empty string, not null: EXPECT_STREQ treats the two as different.
TEST(FileSystemName, Table) {
  struct Case {
    long magic;
    const char* name;
  } cases[] = {{0xEF53, "ext2"},  {0xEF51, "ext2"},       {0x137D, "ext2"},      {0x58465342, "xfs"},
               {0x6969, "nfs"},   {0xFF534D42, "cifs"},   {0x01021994, "tmpfs"}, {0x9123683E, "btrfs"},
               {0x2478, "minix"}, {0x012FF7B6, "sysvfs"}, {0x1234, ""},          {0, ""}};
  for (const Case& c : cases) EXPECT_STREQ(FileSystemName(c.magic), c.name) << std::hex << c.magic;
}

TEST(NetworkMount, RootAndPaths) {
  char buf[4096];
  // The root holds the resolved directory: where /var/run links to /run, it is /run/.mnt_net_.
  const std::string run = realpath("/var/run", buf) ? buf : "/var/run";
  const std::string root = NetworkMountRoot();
  EXPECT_EQ(root, run + "/.mnt_net_");
  struct Case {
    std::string path;
    bool under;
  } cases[] = {
      {root + "ab/file", true},          {root + "ab/", true}, {root + "ab", false}, {root, false},
      {run + "/.mnt_netab/file", false}, {"/tmp/x", false},    {"/", false},
  };
  // A slash must follow the name that the root begins, so root + "ab/" passes and root + "ab" does
  // not.
  for (const Case& c : cases) EXPECT_EQ(IsUnderNetworkMount(c.path), c.under) << c.path;
}

// --- user cache, through the lookup and clock seams

int g_lookups = 0;
std::time_t g_now = 1000;

bool CountingLookup(std::uint32_t uid, UserAccountInfo& out) {
  ++g_lookups;
  out = UserAccountInfo();
  if (uid == 4242) return false;
  out.uid = uid;
  out.gid = 100;
  out.name = "user" + std::to_string(uid) + "_" + std::to_string(g_lookups);
  out.home = "/home/u";
  return true;
}

TEST(UserCache, TwentySecondsThenRefresh) {
  SetUserLookupForTesting(CountingLookup);
  SetClockForTesting([] { return g_now; });
  struct Step {
    std::uint32_t uid;
    std::time_t now;
    bool refresh;
    int lookups;  // total after the step
    bool found;
  } steps[] = {
      {7001, 1000, false, 1, true},  {7001, 1010, false, 1, true},
      {7001, 1020, false, 1, true},  // stamp 1000 is not older than 1020 - 20
      {7001, 1021, false, 2, true},  {7001, 1022, true, 3, true},
      {7002, 1022, false, 4, true},  {4242, 1022, false, 5, false},  // no account: cached like any other
      {4242, 1030, false, 5, false},
  };
  g_lookups = 0;
  // The steps share one cache and one running count, so their order matters. The entry stamped
  // 1000 still serves at 1020, but at 1021 the limit is 1001 and a second lookup follows. Uid
  // 4242, missing at 1022, is answered from the cache at 1030.
  for (const Step& s : steps) {
    g_now = s.now;
    UserAccountInfo info;
    EXPECT_EQ(GetUserInfo(s.uid, info, s.refresh), s.found) << s.uid << " at " << s.now;
    EXPECT_EQ(g_lookups, s.lookups) << s.uid << " at " << s.now;
    if (!s.found) {
      EXPECT_EQ(info.uid, 0xFFFFFFFFu);
      EXPECT_TRUE(info.name.empty());
    }
  }
  // The next test expects the real root account, so the replacements must not outlive this one.
  SetUserLookupForTesting(nullptr);
  SetClockForTesting(nullptr);
}

TEST(UserCache, SystemAccount) {
  UserAccountInfo info;
  ASSERT_TRUE(GetUserInfo(0, info, true));
  EXPECT_EQ(info.uid, 0u);
  EXPECT_EQ(info.name, "root");
  EXPECT_FALSE(info.home.empty());
}

// --- executable search

class FindExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp = std::make_unique<TempDir>("findexe");
    base = temp->path();
    for (const char* d : {"a", "b", "rel"}) fs::create_directories(base / d);
    const char* old = std::getenv("PATH");
    // Copied, because setenv may invalidate the pointer from getenv; a null pointer cannot
    // initialize a std::string.
    savedPath = old ? old : "";
  }
  void TearDown() override {
    setenv("PATH", savedPath.c_str(), 1);
    temp.reset();
  }
  std::string Make(const char* dir, const std::string& name, fs::perms mode = fs::perms::owner_all) {
    fs::path p = base / dir / name;
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, mode);
    return p.string();
  }
  std::string Dir(const char* d) const { return (base / d).string(); }

  std::unique_ptr<TempDir> temp;
  fs::path base;
  std::string savedPath;
};

TEST_F(FindExecutableTest, SearchOrderTable) {
  const std::string a = Dir("a"), b = Dir("b");
  struct Case {
    std::string name;
    std::string path;
    std::vector<const char*> in;  // directories holding an executable copy
    std::string expected;         // directory letter, or a full path
  } cases[] = {
      {"fe_only_b", a + ":" + b, {"b"}, "b"},
      {"fe_both", a + ":" + b + "/", {"a", "b"}, "a"},
      {"fe_relative", "rel:" + b, {"rel", "b"}, "b"},
      {"fe_after_empty", a + "::" + b, {"b"}, ""},
      {"fe_trailing_empty", a + ":", {"a"}, "a"},
      {"fe_missing", a + ":" + b, {}, ""},
      {"ls", a, {"a"}, "/bin/ls"},  // the fixed directories come first
  };
  // From here "rel" does exist and holds a copy, so a result in b shows that the relative entry
  // was passed over.
  fs::current_path(base);
  for (const Case& c : cases) {
    for (const char* d : c.in) Make(d, c.name);
    setenv("PATH", c.path.c_str(), 1);
    // A single letter becomes a path in that directory. An empty result stays empty, as for
    // fe_after_empty, where the empty PATH entry ends the search before b.
    std::string want = c.expected.size() == 1 ? Dir(c.expected.c_str()) + "/" + c.name : c.expected;
    EXPECT_EQ(FindExecutable(c.name), want) << c.name;
  }
}

// A directory with execute bits and a file of mode 0600 come first in PATH; neither may be
// returned or stop the search from reaching b.
TEST_F(FindExecutableTest, OnlyExecutableRegularFiles) {
  fs::create_directories(base / "a" / "fe_dir");
  fs::permissions(base / "a" / "fe_dir", fs::perms::owner_all);
  Make("b", "fe_dir");
  Make("a", "fe_noexec", fs::perms::owner_read | fs::perms::owner_write);
  Make("b", "fe_noexec");
  setenv("PATH", (Dir("a") + ":" + Dir("b")).c_str(), 1);
  EXPECT_EQ(FindExecutable("fe_dir"), Dir("b") + "/fe_dir");
  EXPECT_EQ(FindExecutable("fe_noexec"), Dir("b") + "/fe_noexec");
}

// PATH stays the same throughout, so each changed answer can come only from the files: a
// remembered path must not be returned once its file is gone.
TEST_F(FindExecutableTest, SearchesAgainAfterTheProgramIsRemoved) {
  const std::string inA = Make("a", "fe_moved");
  const std::string inB = Make("b", "fe_moved");
  setenv("PATH", (Dir("a") + ":" + Dir("b")).c_str(), 1);
  EXPECT_EQ(FindExecutable("fe_moved"), inA);
  fs::remove(inA);
  EXPECT_EQ(FindExecutable("fe_moved"), inB);
  fs::remove(inB);
  EXPECT_EQ(FindExecutable("fe_moved"), "");
  Make("a", "fe_moved");
  EXPECT_EQ(FindExecutable("fe_moved"), inA);  // a miss is not kept
}

// The fixed directories can only be filled inside the throw-away root.
TEST(FindExecutableFixedDirectories, SbinBeforeUsrBin) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  // The argument after the script becomes $0, so the script can call the probe program by it. The
  // first search has all three copies to choose from; the second, without /sbin, must still prefer
  // /usr/bin to /usr/local/bin.
  const std::string script =
      "set -e; for d in /usr/bin /sbin /usr/local/bin; do printf '#!/bin/sh\\n' > $d/fe_fixed; "
      "chmod 755 $d/fe_fixed; done; \"$0\" find-executable fe_fixed; rm /sbin/fe_fixed; "
      "\"$0\" find-executable fe_fixed";
  ProbeResult r = RunProbe(THROWAWAY_ROOT, {"--", "/bin/sh", "-c", script, CORE_PROBE_PATH}, {});
  ASSERT_TRUE(r.Exited(0)) << r.err;
  // With /bin a link to /usr/bin the copy shows first through /bin/.
  const bool mergedBin = fs::equivalent("/bin", "/usr/bin");
  EXPECT_EQ(r.out, std::string("/sbin/fe_fixed\n") + (mergedBin ? "/bin" : "/usr/bin") + "/fe_fixed\n");
}

}  // namespace
