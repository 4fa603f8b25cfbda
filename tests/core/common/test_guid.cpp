/*
 * Checks GUIDs and the random bytes behind them: text form, parsing, the looser layout test, and
 * where random bytes come from when the kernel generator is missing. The last part needs system
 * calls to fail, which is done in a forked child because a seccomp filter cannot be taken off a
 * process again. The child reports through its exit code and a pipe, and the test in the parent
 * judges both.
 */
#include "core/common/guid.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/common/random.h"
#include "tests/core/common/syscall_filter.h"

namespace {

// The text prints the first three fields as numbers and Data4 byte by byte, with a dash after its
// second byte: 89AB-CDEF01234567.
const Common::Guid kSample = {0x0123ABCD, 0x45EF, 0x4A01, {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}};

TEST(Guid, TextFormIsUpperCaseWithoutBraces) {
  // 32 digits, 4 dashes and the terminating zero.
  char text[37];
  GuidToText(text, kSample);
  EXPECT_STREQ(text, "0123ABCD-45EF-4A01-89AB-CDEF01234567");
  EXPECT_EQ(GuidToString(kSample), "0123ABCD-45EF-4A01-89AB-CDEF01234567");
}

TEST(Guid, GeneratedIsVersion4Variant10AndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    Common::Guid g;
    ASSERT_TRUE(GuidGenerate(g, false));
    std::string text = GuidToString(g);
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1) and holds the version. Index
    // 19 starts the fourth group, where the variant bits 10 leave only 8, 9, A or B.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    EXPECT_TRUE(IsGuidLayout(text.c_str()));
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Guid, TrueFlagIsRefused) {
  Common::Guid g = kSample;
  // The failed assertion is only printed and the call returns false, so the message can be caught
  // from standard error.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(GuidGenerate(g, true));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Assertion failed: false"), std::string::npos);
}

TEST(Guid, FromString) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"0123ABCD-45EF-4A01-89AB-CDEF01234567", true},
      {"0123abcd-45ef-4a01-89ab-cdef01234567", true},           // lower case reads too
      {"0123ABCD-45EF-4A01-89AB-CDEF01234567 trailing", true},  // text after the fields is ignored
      {"0123ABCD-45EF-4A01-89AB-CDEF012345", false},            // too few fields
      {"{0123ABCD-45EF-4A01-89AB-CDEF01234567}", false},
      {"not a guid", false},
  };
  for (const auto& c : cases) {
    Common::Guid g{};
    EXPECT_EQ(GuidFromString(g, c.text), c.ok) << c.text;
    if (c.ok) {
      // The fields take 4 + 2 + 2 + 8 bytes without padding, so comparing the memory compares the
      // values.
      EXPECT_EQ(std::memcmp(&g, &kSample, sizeof g), 0) << c.text;
    } else {
      EXPECT_EQ(g.Data1, 0u) << "left unchanged: " << c.text;
    }
  }
  Common::Guid g = kSample;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(GuidFromString(g, nullptr));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Assertion failed: t,"), std::string::npos);
}

// Only length, separators and character classes count here, so a text that passes need not be
// readable: the form in braces passes, yet GuidFromString refuses it.
TEST(Guid, Layout) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"0123ABCD-45EF-4A01-89AB-CDEF01234567", true},
      {"ZZZZZZZZ-zzzz-QQQQ-xxxx-YYYYYYYYYYYY", true},  // any letter
      {"0123ABCD 45EF-4A01 89AB CDEF01234567", true},  // spaces as separators
      {"{0123ABCD-45EF-4A01-89AB-CDEF01234567}", true},
      {"0123ABCD-45EF-4A01-89AB-CDEF0123456", false},    // 35
      {"0123ABCD-45EF-4A01-89AB-CDEF012345678", false},  // 37
      {"{0123ABCD-45EF-4A01-89AB-CDEF01234567", false},  // one brace
      {"0123ABCD-45EF-4A01-89AB-CDEF01234567}", false},
      {"0123ABCD_45EF-4A01-89AB-CDEF01234567", false},
      {"0123ABC!-45EF-4A01-89AB-CDEF01234567", false},
      {"0123ABCD-45EF-4A01-89ABC-DEF01234567", false},  // groups shifted
  };
  for (const auto& c : cases) EXPECT_EQ(IsGuidLayout(c.text), c.ok) << c.text;
}

TEST(Random, FillsEveryByteAndZeroSizeSucceeds) {
  EXPECT_TRUE(ReadRandomBytes(nullptr, 0, false));
  for (bool blocking : {false, true}) {
    // A byte that stays 0 in all of many 4 KiB draws would show an unfilled tail.
    unsigned char seen[4096] = {};
    // A random byte is 0 in all eight rounds with a chance of 1 in 2^64, so for 4096 bytes a false
    // failure is about 1 in 2^52.
    for (int round = 0; round < 8; ++round) {
      unsigned char buffer[4096] = {};
      ASSERT_TRUE(ReadRandomBytes(buffer, sizeof buffer, blocking));
      for (std::size_t i = 0; i < sizeof buffer; ++i) seen[i] |= buffer[i];
    }
    for (std::size_t i = 0; i < sizeof seen; ++i) ASSERT_NE(seen[i], 0) << i << " blocking " << blocking;
  }
}

// getrandom(2) fails as on an old kernel; with denyOpen every open fails too,
// as without /dev.
bool DenySources(bool denyOpen) {
  std::vector<SyscallDenial> denials = {{__NR_getrandom, ENOSYS}};
  // The C library may open files through either call, so both are denied.
  if (denyOpen) denials.insert(denials.end(), {{__NR_open, ENOENT}, {__NR_openat, ENOENT}});
  return DenySyscalls(denials);
}

// The code stays -1 when the pipe could not be made or the child did not exit normally.
struct Isolated {
  int code = -1;
  std::string output;  // standard output and error of the child
};

// Runs body in a forked child whose sources are denied; its result is the
// exit code, what it writes goes to output.
Isolated RunDenied(bool denyOpen, const std::function<int()>& body) {
  int out[2];
  if (pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    // 90 is kept for a filter that could not be installed, so no body may return it; the tests
    // check for it first.
    int code = DenySources(denyOpen) ? body() : 90;
    // _exit does not flush stdio, so printf output would be lost without this. It also keeps the
    // child from running the exit handlers copied from the test program.
    std::fflush(stdout);
    _exit(code);
  }
  // As long as the parent holds the write end, read never reports the end of the output and the
  // loop below would hang.
  close(out[1]);
  Isolated r;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) r.output.append(buffer, std::size_t(n));
  close(out[0]);
  // Waiting comes after the pipe is drained; a child blocked on a full pipe would otherwise never
  // exit.
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// How many descriptors of this process are open on the path.
int OpenOn(const char* path) {
  int count = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    char target[256];
    // readlinkat adds no terminating zero, so the length is used. The entries "." and ".." are not
    // links, fail here and are skipped.
    ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
    if (n > 0 && std::string(target, std::size_t(n)) == path) ++count;
  }
  closedir(d);
  return count;
}

TEST(Random, WithoutTheKernelGeneratorEachDeviceIsOpenedOnceAcrossThreads) {
  for (bool blocking : {false, true}) {
    Isolated r = RunDenied(false, [blocking] {
      std::vector<std::thread> threads;
      std::atomic<int> failed{0};
      for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
          unsigned char buffer[64];
          for (int i = 0; i < 50; ++i)
            if (!ReadRandomBytes(buffer, sizeof buffer, blocking)) ++failed;
        });
      for (auto& t : threads) t.join();
      if (failed) return 1;
      // The descriptors are counted after 8 threads made 50 draws each. Exactly one must be open,
      // on /dev/urandom for non-blocking reads and on /dev/random for blocking ones; a race on the
      // first use would show as a higher count.
      std::printf("%d %d", OpenOn("/dev/urandom"), OpenOn("/dev/random"));
      return 0;
    });
    ASSERT_NE(r.code, 90) << "no seccomp filter here";
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output, blocking ? "0 1" : "1 0") << "blocking " << blocking;
  }
}

TEST(Random, WithoutAnySourceOnlyTheNonBlockingFallsBackAndRunsDiffer) {
  auto draw = [] {
    return RunDenied(true, [] {
      unsigned char buffer[16];
      if (!ReadRandomBytes(buffer, sizeof buffer, false)) return 1;
      // Aims at the second half of the buffer, so the eight bytes printed below are still those of
      // the fallback.
      if (ReadRandomBytes(buffer + 8, 8, true)) return 2;  // the blocking source has no fallback
      for (int i = 0; i < 8; ++i) std::printf("%02x", buffer[i]);
      return 0;
    });
  };
  Isolated first = draw(), second = draw();
  ASSERT_NE(first.code, 90) << "no seccomp filter here";
  EXPECT_EQ(first.code, 0) << first.output;
  EXPECT_NE(first.output.find("Assertion failed: !\"Can't open random device\", file core/common/random, line 224"),
            std::string::npos)
      << first.output;
  // Two runs within the same second draw different bytes: the seed is more than the time.
  auto bytes = [](const std::string& out) { return out.substr(out.size() - 16); };
  ASSERT_GE(first.output.size(), 16u);
  ASSERT_GE(second.output.size(), 16u);
  EXPECT_NE(bytes(first.output), bytes(second.output));
}

}  // namespace
