// Two programs changing one key file: the write-back merges what each changed
// with what the other wrote meanwhile.
#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/core/common/registry/registry_fixture.h"

using namespace RegTest;

namespace {

// GetString is expected to answer an absent value with its hex error code in angle brackets, so a
// lookup failing for another reason does not compare equal.
const std::string kMissing = "<" + Hex(REG_ERROR_VALUE_NOT_FOUND) + ">";

// One registry holding the key Global of the brand mount.
struct Holder {
  // Global is opened through CreateSubkey, which the tests also use on a key file that already
  // exists. EXPECT is used because a fatal ASSERT returns from its function and does not compile
  // in a constructor. An Error converts to true on failure, so EXPECT_FALSE means success.
  explicit Holder(const std::string& dir) : brand(OpenBrand(dir)) {
    EXPECT_FALSE(brand->CreateSubkey(U("Global"), global, false));
  }
  void Set(const std::string& name, const std::string& text) {
    std::unique_ptr<Common::RegValue> value;
    ASSERT_FALSE(global->CreateValue(U(name), value, false));
    ASSERT_FALSE(value->SetValue(RegValueVariant(U(text)), false));
  }
  void Delete(const std::string& name) { ASSERT_FALSE(global->DeleteValue(U(name))); }
  // Drops the key before the mount it came from. The tests count on the write-back being finished
  // when this returns.
  void Release() {
    global.reset();
    brand.reset();
  }
  // Members are destroyed in reverse order, so a Holder that simply leaves scope also lets go of
  // global before brand.
  std::unique_ptr<Common::RegKey> brand, global;
};

// A blocking one-byte signal between processes.
struct Signal {
  // The pipe has to exist before fork, so that both processes inherit its two ends.
  Signal() { EXPECT_EQ(pipe(fds), 0); }
  ~Signal() {
    close(fds[0]);
    close(fds[1]);
  }
  // One byte fits the pipe's buffer, so raising does not block, and a signal raised before the
  // other side waits is kept for it.
  void Raise() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
  void Wait() {
    char c;
    EXPECT_EQ(read(fds[0], &c, 1), 1);
  }
  int fds[2];
};

// Whether `pid` waits for a record lock: its "->" line in /proc/locks.
bool WaitsForALock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  // A waiter's line reads like "1: -> POSIX ADVISORY WRITE 1234 ...", which puts the pid in the
  // sixth field. A held lock has no arrow, so its fields shift by one and the arrow check rejects
  // it.
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string id, arrow, kind, mode, type;
    long owner = 0;
    fields >> id >> arrow >> kind >> mode >> type >> owner;
    if (arrow == "->" && owner == pid) return true;
  }
  return false;
}

// Holder a makes its changes first but writes back last, so its release has to merge with
// everything the child left in the file.
TEST(Merge, TwoProgramsTable) {
  Scratch dir;
  SetStrings(dir.Path(), "Global", {{"x", "0"}, {"z", "0"}, {"v", "0"}, {"w", "0"}, {"u", "0"}});
  Holder a(dir.Path());
  a.Set("x", "A");
  a.Delete("v");
  a.Set("u", "A");
  // The second program is a real process because record locks belong to a process and would not
  // separate two Holders in this one. It has ended, and b has been written back, before a is
  // released.
  ASSERT_EQ(InChild([&] {
              Holder b(dir.Path());
              b.Set("y", "B");
              b.Delete("z");
              b.Set("v", "B");
              b.Set("w", "B");
              b.Set("u", "B");
              std::unique_ptr<Common::RegKey> sub;
              std::unique_ptr<Common::RegValue> value;
              ASSERT_FALSE(b.global->CreateSubkey(U("New"), sub, false));
              ASSERT_FALSE(sub->CreateValue(U("s"), value, false));
              ASSERT_FALSE(value->SetValue(RegValueVariant(U("S")), false));
            }),
            0);
  a.Release();
  // A new mount reads the merged file rather than what a held in memory.
  std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path());
  EXPECT_EQ(GetString(*brand, "Global", "x"), "A") << "changed here";
  EXPECT_EQ(GetString(*brand, "Global", "y"), "B") << "added elsewhere";
  EXPECT_EQ(GetString(*brand, "Global", "z"), kMissing) << "deleted elsewhere, untouched here";
  EXPECT_EQ(GetString(*brand, "Global", "v"), kMissing) << "deleted here, changed elsewhere";
  EXPECT_EQ(GetString(*brand, "Global", "w"), "B") << "changed elsewhere, untouched here";
  EXPECT_EQ(GetString(*brand, "Global", "u"), "A") << "changed by both: the later write-back";
  EXPECT_EQ(GetString(*brand, "Global\\New", "s"), "S") << "sub-key added elsewhere";
}

// The file is written by hand with repeated and unnamed children, then changed once so that it is
// written out anew.
TEST(Merge, DuplicateAndNamelessChildren) {
  Scratch dir;
  Spit(dir / "Global.config",
       "<registry name=\"Global\">"
       "<value name=\"a\" type=\"TString\">\"first\"</value>"
       "<value type=\"TString\">\"nameless\"</value>"
       "<key name=\"k\"><value name=\"in\" type=\"TString\">\"1\"</value></key>"
       "<value name=\"a\" type=\"TString\">\"later\"</value>"
       "<key name=\"k\"><value name=\"in\" type=\"TString\">\"2\"</value></key>"
       "</registry>");
  SetStrings(dir.Path(), "Global", {{"b", "x"}});
  // The later duplicate wins: "a" becomes "later" and the "in" below "k" becomes 2. The nameless
  // value is gone, and the new "b" stands with the values, ahead of the sub-key.
  EXPECT_EQ(Slurp(dir / "Global.config"), KeyFileText("<registry name=\"Global\">\n"
                                                      "\t<value name=\"a\" type=\"TString\">\"later\"</value>\n"
                                                      "\t<value name=\"b\" type=\"TString\">\"x\"</value>\n"
                                                      "\t<key name=\"k\">\n"
                                                      "\t\t<value name=\"in\" type=\"TString\">\"2\"</value>\n"
                                                      "\t</key>\n"
                                                      "</registry>"));
}

// The writer changes x and pauses; the locker locks the key file; the writer then blocks on that
// lock while the locker renames another file into place. Once the lock ends, the writer must merge
// with the file now at the path, not the one it waited for.
TEST(Merge, WaitingWriteBackMergesWithTheFileRenamedOverTheKey) {
  Scratch dir;
  SetStrings(dir.Path(), "Global", {{"x", "0"}});
  const std::string path = dir / "Global.config";
  Signal changed, release, locked, replace;
  const pid_t writer = fork();
  if (writer == 0) {
    Holder c(dir.Path());
    c.Set("x", "C");
    changed.Raise();
    release.Wait();
    c.Release();  // waits for the lock, then finds a new file in place
    // Failures recorded in a child do not reach the parent, so they travel as the exit status.
    // _exit also skips the destructors of objects copied by fork, the scratch directory among
    // them.
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  changed.Wait();
  const pid_t locker = fork();
  if (locker == 0) {
    const int fd = open(path.c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // Only the first byte is locked, so the write-back shows up as a waiter only if its own lock
    // covers that byte.
    lock.l_len = 1;
    if (fd < 0 || fcntl(fd, F_SETLKW, &lock) != 0) _exit(2);
    locked.Raise();
    replace.Wait();
    Spit(path + ".new", KeyFileText("<registry name=\"Global\">\n"
                                    "<value name=\"x\" type=\"TString\">\"0\"</value>\n"
                                    "<value name=\"w\" type=\"TString\">\"W\"</value>\n"
                                    "</registry>"));
    if (rename((path + ".new").c_str(), path.c_str()) != 0) _exit(3);
    _exit(0);  // the lock ends with the process
  }
  locked.Wait();
  release.Raise();
  // The rename comes only once the write-back waits for the old file's lock.
  // A write-back that never waits for the lock is left to the test's timeout.
  while (!WaitsForALock(writer)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  replace.Raise();
  int status = 0;
  ASSERT_EQ(waitpid(locker, &status, 0), locker);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_EQ(status, 0);
  std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path());
  // The replacing file still says x is 0, so "C" proves that the writer's change was applied to
  // it, and "W" that its own addition survived.
  EXPECT_EQ(GetString(*brand, "Global", "x"), "C");
  EXPECT_EQ(GetString(*brand, "Global", "w"), "W") << "the replacing file was not merged";
}

}  // namespace
