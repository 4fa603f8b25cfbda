// The secured-file store: round trips across objects and processes, file
// sizes and modes, crash safety, concurrent users, locks and refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

#include "enterprise/common/security/client/init.h"
#include "enterprise/common/security/file_utils/sessional_crypt.h"
#include "tests/core/common/temp_dir.h"
#include "tests/e2e/e2e_support.h"
#include "tests/enterprise/common/security/security_test_support.h"

namespace {

// Exercises SessionalEncryptor and SessionalDecryptor on real files in temporary directories. Work
// on the store is done in forked children, which call Start before they encrypt or decrypt and
// usually return a text that is empty when all held; the parent prepares the directory and may
// inspect it afterwards. Under one name the store keeps .seclock, which stays empty and carries
// the lock, .secmeta, and .secdata with the encrypted value. The full-disk test runs a separate
// probe program in a small throwaway root instead.
const Common::ErrorLocation kCaller = Common::MakeErrorLocation("tests/store", "Store", 1);

void Start() { EXPECT_FALSE(Security::Initialize(kCaller)); }

void Encrypt(const std::string& dir, const std::string& name, const std::string& value) {
  FileUtils::SessionalEncryptor encryptor(U(dir), U(name));
  encryptor.Encrypt(Buffer(value));
}

std::string Decrypt(const std::string& dir, const std::string& name) {
  FileUtils::SessionalDecryptor decryptor(U(dir), U(name));
  return Bytes(decryptor.Decrypt());
}

std::string CodeOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const Common::Error& error) {
    return ErrorCodeText(error);
  }
  return "none";
}

std::uintmax_t Size(const std::string& path) { return std::filesystem::file_size(path); }

unsigned Mode(const std::string& path) {
  struct stat st = {};
  // lstat looks at the name itself, so a link would show its own mode. The mask drops the file
  // type and keeps the permission, set-id and sticky bits.
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The directory's names, sorted, comma-separated.
std::string Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + name;
  return joined;
}

class SecuredStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the store wants a directory owned by root";
  }
  TempDir dir{"secured_store"};
};

}  // namespace

TEST_F(SecuredStore, DecryptGivesBackWhatEncryptStored) {
  const std::string d = dir.path();
  EXPECT_EQ(InChild([d] {
              // A failed gtest expectation in the child would not reach the parent's result, so
              // mismatches are gathered as text and returned.
              Checks c;
              Start();
              FileUtils::SessionalEncryptor encryptor(U(d), U("MOK"));
              // Built before anything is stored, so it has to read the files when Decrypt is
              // called, and again at each later call.
              FileUtils::SessionalDecryptor decryptor(U(d), U("MOK"));
              encryptor.Encrypt(Buffer("first value"));
              c.Equal(Bytes(decryptor.Decrypt()), std::string("first value"), "same objects");
              const std::string meta = ReadBytes(d + "/MOK.secmeta");
              encryptor.Encrypt(Buffer("second"));
              c.Equal(Bytes(decryptor.Decrypt()), std::string("second"), "same objects again");
              c.Expect(ReadBytes(d + "/MOK.secmeta") == meta, "second Encrypt leaves .secmeta alone");
              c.Equal(Decrypt(d, "MOK"), std::string("second"), "new object");
              // Two sessions of one meta record read each other's data.
              FileUtils::SessionalEncryptor other(U(d), U("MOK"));
              other.Encrypt(Buffer("from the other"));
              c.Equal(Bytes(decryptor.Decrypt()), std::string("from the other"), "other session");
              return c.failures;
            }),
            "");
  EXPECT_EQ(InChild([d] {
              Start();
              return Decrypt(d, "MOK") == "from the other" ? "" : "new process read other bytes";
            }),
            "");
}

TEST_F(SecuredStore, FileSizesAndModes) {
  const std::string d = dir.path();
  EXPECT_EQ(InChild([d] {
              Checks c;
              Start();
              for (std::size_t n : {0u, 15u, 16u, 17u, 0x100000u}) {
                const std::string value(n, 'q');
                Encrypt(d, "MOK", value);
                // Integer division rounds down to whole blocks: 15 gives 116 and 17 gives 116 + 16
                // = 132. For an empty value 32 of the 116 bytes are ciphertext.
                c.Equal(Size(d + "/MOK.secdata"), 116 + n / 16 * 16, "secdata for " + std::to_string(n));
                c.Expect(Decrypt(d, "MOK") == value, "round trip of " + std::to_string(n));
              }
              c.Equal(Size(d + "/MOK.seclock"), 0u, "seclock");
              c.Equal(Size(d + "/MOK.secmeta"), 228u, "secmeta of MOK");
              for (const char* suffix : {".seclock", ".secmeta", ".secdata"})
                c.Equal(Mode(d + "/MOK" + suffix), 0600u, std::string("mode of ") + suffix);
              // A name that JSON must escape: 20 + 4 * ceil(len / 3) + 128.
              const std::string name = "a\"b\\c";
              // The record takes 55 characters without the name, and the name takes 7, as its
              // quote and backslash are escaped with one more each. That makes 62, so 4 * 21 = 84
              // Base64 characters and 20 + 84 + 128 = 232 bytes. MOK gives 58, then 80, then the
              // 228 above.
              const std::size_t json = 55 + 7;
              Encrypt(d, name, "escaped");
              c.Equal(Size(d + "/" + name + ".secmeta"), 20 + 4 * ((json + 2) / 3) + 128, "secmeta of a\"b\\c");
              c.Expect(Decrypt(d, name) == "escaped", "escaped name round trip");
              const std::string names = Listing(d);
              // Five commas mean six names, three files for each of the two stored names.
              c.Equal(std::count(names.begin(), names.end(), ','), 5, "nothing else in the directory");
              return c.failures;
            }),
            "");
}

TEST_F(SecuredStore, FailuresBeforeAndWithoutMeta) {
  const std::string d = dir.path();
  EXPECT_EQ(InChild([d] {
              Checks c;
              // This check has to come before Start, since initialisation lasts for the rest of
              // the process.
              c.Equal(CodeOf([&] { Encrypt(d, "MOK", "x"); }), std::string("0x26A0002"), "before Initialize");
              Start();
              c.Equal(CodeOf([&] { Decrypt(d, "MOK"); }), std::string("0x25E000B"), "decrypt without meta");
              // Decrypt makes the lock file before it finds the meta record missing, so that file
              // stays behind after the failure.
              c.Equal(Listing(d), std::string("MOK.seclock"), "only the lock file");
              c.Equal(CodeOf([&] { Encrypt(d, "big", std::string(0x100001, 'b')); }), std::string("0x26A0013"),
                      "above 1,048,576 bytes");
              // There is no big.seclock either: the size is refused before the store creates a
              // file.
              c.Equal(Listing(d), std::string("MOK.seclock"), "nothing touched for it");
              Encrypt(d, "MOK", "old");
              std::filesystem::remove(d + "/MOK.secmeta");
              // With .secmeta gone, Encrypt makes a new record and replaces the .secdata that was
              // written under the old one.
              Encrypt(d, "MOK", "new seed");
              c.Equal(Decrypt(d, "MOK"), std::string("new seed"), "new meta, new data");
              // A missing directory is the file layer's own error.
              c.Equal(CodeOf([&] { Decrypt(d + "/missing", "x"); }), std::string("0x40011"), "missing directory");
              return c.failures;
            }),
            "");
}

TEST_F(SecuredStore, LinksAndUnsafeDirectoriesAreRefusedUntouched) {
  TempDir outside("secured_store_victim");
  const std::string victim = outside.Write("victim", "keep me");
  for (const char* suffix : {".seclock", ".secmeta", ".secdata"}) {
    TempDir d("secured_store_links");
    const std::string link = d.Path(std::string("MOK") + suffix);
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    const std::string path = d.path();
    EXPECT_EQ(InChild([path] {
                Start();
                const std::string code = CodeOf([&] { Encrypt(path, "MOK", "value"); });
                return code == "0x40014" ? "" : "encrypt gave " + code;
              }),
              "")
        << suffix;
    // Just the link is left. For a link at .secmeta or .secdata this also means that the refused
    // call left no lock file.
    EXPECT_EQ(Listing(d.path()), std::string("MOK") + suffix) << suffix;
    EXPECT_EQ(ReadBytes(victim), "keep me") << suffix;
  }
  struct Setup {
    const char* name;
    std::function<void(const std::string&)> apply;
  };
  // 0770 and 0707 add write permission for one class each, so a check that missed either group or
  // others would show. Changing the owner needs root, which SetUp has made sure of.
  const Setup setups[] = {
      {"group-writable", [](const std::string& p) { chmod(p.c_str(), 0770); }},
      {"other-writable", [](const std::string& p) { chmod(p.c_str(), 0707); }},
      {"another owner", [](const std::string& p) { ASSERT_EQ(chown(p.c_str(), 12345, 12345), 0); }},
  };
  for (const Setup& setup : setups) {
    TempDir d("secured_store_dir");
    setup.apply(d.path());
    const std::string path = d.path();
    EXPECT_EQ(InChild([path] {
                Start();
                const std::string code = CodeOf([&] { Encrypt(path, "MOK", "value"); });
                return code == "0x40014" ? "" : "encrypt gave " + code;
              }),
              "")
        << setup.name;
    EXPECT_EQ(Listing(d.path()), "") << setup.name;
  }
  // A link standing for the directory is no real directory.
  TempDir real("secured_store_real");
  TempDir holder("secured_store_holder");
  const std::string linked = holder.Path("linked");
  ASSERT_EQ(symlink(real.path().c_str(), linked.c_str()), 0);
  EXPECT_EQ(InChild([linked] {
              Start();
              const std::string code = CodeOf([&] { Encrypt(linked, "MOK", "value"); });
              return code == "0x40014" ? "" : "encrypt gave " + code;
            }),
            "");
  EXPECT_EQ(Listing(real.path()), "");
}

TEST_F(SecuredStore, KilledEncryptLeavesOldOrNewValue) {
  const std::string d = dir.path();
  // The lengths are equal, so the size gives nothing away, and a mix of the two values equals
  // neither.
  const std::string a(300000, 'A'), b(300000, 'B');
  ASSERT_EQ(InChild([&] {
              Start();
              Encrypt(d, "MOK", a);
              return std::string();
            }),
            "");
  std::mt19937 random(20261226);
  std::string current = a;
  for (int trial = 0; trial < 200; ++trial) {
    const std::string& next = current == a ? b : a;
    // A bare fork, because this child is to be killed and owes no verdict. It leaves by _exit so
    // that it does not run destructors and exit handlers that belong to the parent.
    const pid_t pid = fork();
    if (pid == 0) {
      Start();
      try {
        Encrypt(d, "MOK", next);
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    // The delay is 0 to 15 ms, meant to let kills fall at different stages of the child's work.
    usleep(std::uniform_int_distribution<int>(0, 15000)(random));
    // A child that is done already stays a zombie until waitpid, so its pid cannot have passed to
    // another process.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // A new process reads the store, which also shows that a killed writer leaves no lock that
    // blocks the next user.
    const std::string now = InChild([&] {
      Start();
      const std::string value = Decrypt(d, "MOK");
      return value == a ? std::string("A") : value == b ? std::string("B") : std::string("torn value");
    });
    ASSERT_TRUE(now == "A" || now == "B") << "trial " << trial << ": " << now;
    // The value that stands now decides the next trial's new value.
    current = now == "A" ? a : b;
  }
}

TEST_F(SecuredStore, TwoProcessesShareOneStoreWithoutTornFiles) {
  const std::string d = dir.path();
  const std::string a(5000, 'a'), b(7000, 'b');
  ASSERT_EQ(InChild([&] {
              Start();
              Encrypt(d, "MOK", a);
              return std::string();
            }),
            "");
  auto loop = [&](const std::string& mine) {
    return [&, mine] {
      Start();
      for (int i = 0; i < 40; ++i) {
        Encrypt(d, "MOK", mine);
        const std::string value = Decrypt(d, "MOK");
        // The other process may write between the two calls, so either value is right here. The
        // lengths differ too, so the data of one cut to the size of the other would be noticed.
        if (value != a && value != b) return std::string("torn value");
      }
      return std::string();
    };
  };
  // Both children are forked from this one thread: a fork while another
  // thread is inside the sanitizer's allocator can leave the child stuck on
  // its lock.
  const Child first = StartChild(loop(a));
  // Started before the first is collected, as Collect waits for its child to end and the two would
  // then not overlap.
  const Child second = StartChild(loop(b));
  EXPECT_EQ(Collect(first), "");
  EXPECT_EQ(Collect(second), "");
}

TEST_F(SecuredStore, WriteLockSurvivesAnotherThreadsOpenAndClose) {
  const std::string d = dir.path();
  EXPECT_EQ(InChild([d] {
              const Common::UString lockPath = U(d + "/MOK.seclock");
              FileUtils::FileLockHandle handle(lockPath);
              FileUtils::FileWriteLock lock(handle);
              // Closing any descriptor of a file drops all fcntl locks that the process holds on
              // it. The thread's handle puts the lock to that test, and join makes sure that the
              // handle is gone before the probe below.
              std::thread([&] {
                // Opens and closes the lock file through the store's own path.
                FileUtils::FileLockHandle again(lockPath);
              }).join();
              // Another process still finds the first byte locked.
              const pid_t pid = fork();
              // fcntl locks are not inherited over fork, so the child meets the lock as any other
              // process would.
              if (pid == 0) {
                const int fd = open((d + "/MOK.seclock").c_str(), O_RDWR);
                struct flock region = {};
                region.l_type = F_WRLCK;
                region.l_whence = SEEK_SET;
                region.l_len = 1;
                // F_SETLK does not wait, and POSIX allows either EAGAIN or EACCES for a lock held
                // elsewhere. A failed open leads to a different errno and so counts as a failure.
                _exit(fcntl(fd, F_SETLK, &region) == -1 && (errno == EAGAIN || errno == EACCES) ? 0 : 1);
              }
              int status = 0;
              waitpid(pid, &status, 0);
              return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "the lock was lost";
            }),
            "");
}

namespace {

TEST_F(SecuredStore, FullDiskLeavesTheStoredValue) {
  const std::string probe = E2e::ShellQuote(SECURED_STORE_PROBE);
  E2e::ThrowawayOptions options;
  options.size = "8m";
  // The copy for cmp is made before the disk is full. dd ends with an error once no space is left,
  // so true hides its status. The failing put prints its code but has to exit with 0 for the chain
  // to go on. LC_ALL=C fixes the order of ls, and -a would show a temporary file with a leading
  // dot.
  E2e::RunResult r = E2e::ShellInThrowawayRoot(
      "mkdir -m 700 /var/store && " + probe + " put /var/store MOK 100 && cp /var/store/MOK.secdata /tmp/before && " +
          "{ dd if=/dev/zero of=/tmp/fill bs=64k 2>/dev/null; true; } && " + probe +
          " put /var/store MOK 500000 && cmp /var/store/MOK.secdata /tmp/before && " + probe +
          " get /var/store MOK && LC_ALL=C ls -a /var/store",
      options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The failed write (FileUtils' write error), then the old value, and no
  // temporary file.
  EXPECT_EQ(r.out, "ok\n25e0013\nsize 100\n.\n..\nMOK.secdata\nMOK.seclock\nMOK.secmeta\n");
}

}  // namespace
