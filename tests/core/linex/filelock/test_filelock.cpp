// Byte-range locks of the registry: conflicts between descriptors of one
// process, what another process sees (F_GETLK from a forked child), waits
// across threads, parking of released descriptors, and the LX_SUPP_LOG trace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/linex/filelock/filelock.h"
#include "tests/core/common/asleep_in_futex.h"
#include "tests/core/common/temp_dir.h"

namespace {

// A test starts with a fresh directory holding a 10-byte file. Descriptors taken through Open and
// not yet given back are closed by TearDown, so a test that stops at a failed ASSERT still returns
// its descriptors and their locks.
class FileLockTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>("filelock");
    path_ = dir_->Path("f");
    // A plain open and close is harmless here only because no lock on the file exists yet: closing
    // any descriptor of a file drops the POSIX locks the process holds on it.
    const int fd = open(path_.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    close(fd);
  }
  void TearDown() override {
    // Descriptors go back before the directory is removed. The result is not checked.
    for (int fd : open_) LinuxExClose(fd);
    dir_.reset();
  }
  int Open(int flags = O_RDWR) {
    const int fd = GetDescriptor(path_.c_str(), flags, 0);
    EXPECT_GE(fd, 0);
    open_.push_back(fd);
    return fd;
  }
  // The descriptor must come from Open and must not have been closed before: otherwise find
  // returns end(), and erasing that is undefined.
  void Close(int fd) {
    EXPECT_EQ(LinuxExClose(fd), 0);
    open_.erase(std::find(open_.begin(), open_.end(), fd));
  }
  // Offsets count from the start of the file, and a len of 0 reaches beyond its end. With F_SETLK
  // a conflict returns -1 at once; F_SETLKW waits for it to clear.
  static int Lock(int fd, short type, off_t start, off_t len, int command = F_SETLK) {
    struct flock l = {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = start;
    l.l_len = len;
    return LinuxExRangeLock(fd, command, &l);
  }
  // The lock type that another process finds over the range when it asks
  // for `type` (F_UNLCK: it would be granted).
  short SeenByOtherProcess(short type, off_t start, off_t len) {
    // POSIX locks belong to a process, and F_GETLK does not report the caller's own, so the
    // question has to come from a forked child, which inherits none of them. Closing the child's
    // descriptor does not affect the parent's locks either.
    int pipefd[2];
    EXPECT_EQ(pipe(pipefd), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(path_.c_str(), O_RDWR);
      struct flock l = {};
      l.l_type = type;
      l.l_whence = SEEK_SET;
      l.l_start = start;
      l.l_len = len;
      // The value -1 is no lock type, so a failed open or fcntl in the child shows up as a
      // mismatch in the caller's comparison.
      short result = -1;
      if (fd >= 0 && fcntl(fd, F_GETLK, &l) == 0) result = l.l_type;
      // Leaving through _exit skips the exit handlers and stdio buffers copied from the test
      // process, which would otherwise run or be flushed twice.
      if (write(pipefd[1], &result, sizeof result) != sizeof result) _exit(2);
      _exit(0);
    }
    // With the parent's write end closed, a child that dies before writing gives end of file here
    // instead of a read that blocks forever.
    close(pipefd[1]);
    short result = -1;
    EXPECT_EQ(read(pipefd[0], &result, sizeof result), ssize_t(sizeof result));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
  }

  std::unique_ptr<TempDir> dir_;
  std::string path_;
  // Descriptors handed out by Open and not yet closed.
  std::vector<int> open_;
};

// Runs `body` on a new thread and returns once that thread sleeps in
// futex(2): a blocking request is then queued on its condition variable (the
// registry's own mutexes are held only briefly, never across a wait).
std::thread StartBlockedThread(std::function<void()> body) {
  // The new thread refers to this local variable. That holds because the function returns only
  // once the thread sleeps inside body, after its last use of tid.
  std::atomic<pid_t> tid{0};
  std::thread thread([&tid, body = std::move(body)] {
    tid = CurrentThreadId();
    tid.notify_all();
    body();
  });
  // Blocks while the value is still 0, which is never a thread id.
  tid.wait(0);
  WaitUntilAsleepInFutex(tid);
  return thread;
}

// The field granted tells whether the second descriptor of this process gets its lock; otherSees
// is asked afterwards, while both descriptors are open. The two can differ: in the adjacent case
// the request for 10+10 is granted, and another process then finds F_WRLCK there, held by the
// second descriptor itself.
struct ConflictCase {
  short first;
  off_t firstStart, firstLen;
  short second;
  off_t secondStart, secondLen;
  bool granted;
  short otherSees;  // what another process asking for `second` finds
};

// Plain POSIX locks of one process never conflict with each other, so a refusal between a and b
// has to come from the registry. In the overlap case, 0+10 covers bytes 0 to 9 and 9+10 covers 9
// to 18, so byte 9 alone causes the refusal.
TEST_F(FileLockTest, DescriptorsOfOneProcessConflictAsProcessesDo) {
  const std::vector<ConflictCase> cases = {
      {F_RDLCK, 0, 0, F_RDLCK, 0, 0, true, F_UNLCK},
      {F_RDLCK, 0, 0, F_WRLCK, 0, 0, false, F_RDLCK},
      {F_WRLCK, 0, 0, F_RDLCK, 0, 0, false, F_WRLCK},
      {F_WRLCK, 0, 10, F_WRLCK, 10, 10, true, F_WRLCK},     // adjacent ranges
      {F_WRLCK, 0, 10, F_WRLCK, 9, 10, false, F_WRLCK},     // one byte overlap
      {F_WRLCK, 100, 0, F_RDLCK, 5000, 1, false, F_WRLCK},  // l_len 0 reaches beyond the end
  };
  for (const ConflictCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " " << c.firstStart << "+" << c.firstLen << " vs " << c.second << " "
                                    << c.secondStart << "+" << c.secondLen);
    const int a = Open();
    const int b = Open();
    ASSERT_EQ(Lock(a, c.first, c.firstStart, c.firstLen), 0);
    const int res = Lock(b, c.second, c.secondStart, c.secondLen);
    if (c.granted) {
      EXPECT_EQ(res, 0);
    } else {
      EXPECT_EQ(res, -1);
      EXPECT_EQ(errno, EAGAIN);
    }
    // Another process sees the same conflict at system level.
    EXPECT_EQ(SeenByOtherProcess(c.second, c.secondStart, c.secondLen), c.otherSees);
    Close(a);
    Close(b);
    // With both descriptors closed nothing may stay locked at system level, or the next case would
    // start with a leftover lock.
    EXPECT_EQ(SeenByOtherProcess(F_WRLCK, 0, 0), F_UNLCK);
  }
}

// Here a holds bytes 0 to 99 and b holds 50 to 149. The system keeps one set of locks for the
// whole process, so passing on a's unlock of 0+100 as it is would also free 50 to 99, which b
// still needs. Only 0 to 49 may become free; 149 is the last byte still locked and 150 the first
// free one.
TEST_F(FileLockTest, PartialUnlockKeepsBytesOfOtherRecords) {
  const int a = Open();
  const int b = Open();
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 100), 0);
  ASSERT_EQ(Lock(b, F_RDLCK, 50, 100), 0);
  ASSERT_EQ(Lock(a, F_UNLCK, 0, 100), 0);
  EXPECT_EQ(SeenByOtherProcess(F_WRLCK, 0, 50), F_UNLCK);
  EXPECT_EQ(SeenByOtherProcess(F_WRLCK, 50, 100), F_RDLCK);
  EXPECT_EQ(SeenByOtherProcess(F_WRLCK, 149, 1), F_RDLCK);
  EXPECT_EQ(SeenByOtherProcess(F_WRLCK, 150, 10), F_UNLCK);
}

// Unlike plain fcntl, an unlock must name the start and length of a held region. The wrong ones
// are a disjoint range, the first half, one that runs past the end and one shifted to the left;
// each is refused and leaves 10+20 locked.
TEST_F(FileLockTest, UnlockNamesExactlyALockedRegion) {
  const int a = Open();
  ASSERT_EQ(Lock(a, F_WRLCK, 10, 20), 0);
  const struct { off_t start, len; } wrong[] = {{0, 5}, {10, 10}, {10, 30}, {5, 20}};
  for (const auto& w : wrong) {
    EXPECT_EQ(Lock(a, F_UNLCK, w.start, w.len), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(SeenByOtherProcess(F_RDLCK, 10, 20), F_WRLCK);
  EXPECT_EQ(Lock(a, F_UNLCK, 10, 20), 0);
  EXPECT_EQ(SeenByOtherProcess(F_RDLCK, 10, 20), F_UNLCK);
}

// Two equal shared locks on one descriptor need two unlocks: after the first, another process
// still finds F_RDLCK.
TEST_F(FileLockTest, RepeatedSharedLockIsCounted) {
  const int a = Open();
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 10), 0);
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 10), 0);
  ASSERT_EQ(Lock(a, F_UNLCK, 0, 10), 0);
  EXPECT_EQ(SeenByOtherProcess(F_WRLCK, 0, 10), F_RDLCK);
  ASSERT_EQ(Lock(a, F_UNLCK, 0, 10), 0);
  EXPECT_EQ(SeenByOtherProcess(F_WRLCK, 0, 10), F_UNLCK);
}

// Each case must fail with its own errno. The type stays F_RDLCK throughout, so only the
// descriptor, command, whence, range or null pointer can be the cause. The number 12345 stands for
// a descriptor that nobody opened.
TEST_F(FileLockTest, RefusedRequests) {
  const int a = Open();
  struct flock l = {};
  l.l_type = F_RDLCK;
  l.l_whence = SEEK_SET;
  const struct {
    int fd;
    int command;
    short whence;
    off_t start, len;
    bool null;
    int err;
  } cases[] = {
      {a, F_SETLK, SEEK_SET, 0, 0, true, EFAULT},      {a, F_GETLK, SEEK_SET, 0, 0, false, EOPNOTSUPP},
      {a, F_SETLK, SEEK_CUR, 0, 0, false, EOPNOTSUPP}, {a, F_SETLK, SEEK_SET, -1, 0, false, EINVAL},
      {a, F_SETLK, SEEK_SET, 0, -5, false, EINVAL},    {a, F_SETLK, SEEK_SET, INT64_MAX, 0, false, EINVAL},
      {12345, F_SETLK, SEEK_SET, 0, 0, false, EBADF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    l.l_whence = c.whence;
    l.l_start = c.start;
    l.l_len = c.len;
    EXPECT_EQ(LinuxExRangeLock(c.fd, c.command, c.null ? nullptr : &l), -1);
    EXPECT_EQ(errno, c.err);
  }
  EXPECT_EQ(LinuxExClose(12345), -1);
  EXPECT_EQ(errno, EBADF);
}

// The waiter sleeps in F_SETLKW until a unlocks. If the release did not wake it, join would hang.
TEST_F(FileLockTest, BlockingRequestWaitsForTheOtherThread) {
  const int a = Open();
  const int b = Open();
  ASSERT_EQ(Lock(a, F_WRLCK, 0, 0), 0);
  std::atomic<bool> done{false};
  std::thread waiter = StartBlockedThread([&] {
    EXPECT_EQ(Lock(b, F_WRLCK, 0, 0, F_SETLKW), 0);
    done = true;
  });
  EXPECT_FALSE(done);
  ASSERT_EQ(Lock(a, F_UNLCK, 0, 0), 0);
  waiter.join();
  EXPECT_TRUE(done);
  // Even one byte is refused to a, which shows that the whole-file lock went to b and that a kept
  // nothing.
  EXPECT_EQ(Lock(a, F_RDLCK, 0, 1), -1);  // b holds it now
  EXPECT_EQ(SeenByOtherProcess(F_RDLCK, 0, 0), F_WRLCK);
}

// Both waiters ask for shared locks, which are compatible, so a single unlock must let both
// through. Waking only one would leave a join hanging.
TEST_F(FileLockTest, ReleaseGrantsEveryWaiterThatFits) {
  const int a = Open();
  const int b = Open();
  const int c = Open();
  ASSERT_EQ(Lock(a, F_WRLCK, 0, 0), 0);
  std::atomic<int> granted{0};
  std::thread first = StartBlockedThread([&] {
    EXPECT_EQ(Lock(b, F_RDLCK, 0, 0, F_SETLKW), 0);
    ++granted;
  });
  std::thread second = StartBlockedThread([&] {
    EXPECT_EQ(Lock(c, F_RDLCK, 0, 0, F_SETLKW), 0);
    ++granted;
  });
  EXPECT_EQ(granted, 0);
  ASSERT_EQ(Lock(a, F_UNLCK, 0, 0), 0);
  first.join();
  second.join();
  EXPECT_EQ(granted, 2);
}

TEST_F(FileLockTest, ClosingOneDescriptorKeepsTheOthersLock) {
  const int a = Open();
  const int b = Open();
  ASSERT_EQ(Lock(a, F_WRLCK, 0, 0), 0);
  // Moves the offset off 0, so that the check after reopening can tell a rewound descriptor from
  // one handed out as it was left.
  ASSERT_EQ(lseek(b, 5, SEEK_SET), 5);
  Close(b);  // parked, not closed: a plain close would drop a's lock
  EXPECT_EQ(SeenByOtherProcess(F_RDLCK, 0, 0), F_WRLCK);
  const int again = Open();
  // The parked descriptor is handed out again under its old number, with its offset back at 0 as
  // after a fresh open.
  EXPECT_EQ(again, b);
  EXPECT_EQ(lseek(again, 0, SEEK_CUR), 0);
  EXPECT_EQ(Open(O_RDONLY) == b, false);  // another access mode gets its own descriptor

  // Once no record is left, a release closes the parked descriptors too.
  Close(again);
  ASSERT_EQ(Lock(a, F_UNLCK, 0, 0), 0);
  Close(a);
  // F_GETFD fails on a number that is not open, so this shows that b was really closed and no
  // longer parked.
  EXPECT_EQ(fcntl(b, F_GETFD), -1);
}

// Closing a gives up bytes 0 to 4 without an explicit unlock, so b can lock them for writing.
TEST_F(FileLockTest, ClosingADescriptorReleasesItsLocks) {
  const int a = Open();
  const int b = Open();
  ASSERT_EQ(Lock(a, F_WRLCK, 0, 5), 0);
  ASSERT_EQ(Lock(b, F_RDLCK, 5, 5), 0);
  Close(a);
  EXPECT_EQ(Lock(b, F_WRLCK, 0, 5), 0);
  EXPECT_EQ(SeenByOtherProcess(F_RDLCK, 0, 5), F_WRLCK);
}

// Run by the trace test in a child with LX_SUPP_LOG set: one success, one
// conflict, one refused unlock.
TEST(LockTraceProbe, Run) {
  // In an ordinary run the variable is unset and the probe skips itself.
  const char* path = std::getenv("DORNICK_LOCK_PROBE_FILE");
  if (path == nullptr) GTEST_SKIP() << "only as the trace test's child";
  const int a = GetDescriptor(path, O_RDWR, 0);
  const int b = GetDescriptor(path, O_RDWR, 0);
  struct flock l = {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  // Start and length are still 0, so a takes the whole file and the same request on b fails with
  // EAGAIN.
  LinuxExRangeLock(a, F_SETLK, &l);
  LinuxExRangeLock(b, F_SETLK, &l);
  l.l_type = F_UNLCK;
  // Nothing is locked by b, so unlocking from byte 3 names no held region and fails with EINVAL.
  l.l_start = 3;
  LinuxExRangeLock(b, F_SETLK, &l);
  LinuxExClose(b);
  LinuxExClose(a);
}

// The patterns must match whole lines, including the numbers after "Line =", so a change to the
// traced text has to be made here too. Error 11 is EAGAIN from the probe's refused lock and 22 is
// EINVAL from its refused unlock.
TEST_F(FileLockTest, TraceLevelsAndLineFormats) {
  const std::string prefix = R"(\d+:\[\d+:\d+\] )";
  const std::regex failure(prefix + R"(LockRegion:Line = 477, Error = 11, name = .*/f)");
  const std::regex unlockFailure(prefix + R"(UnlockRegion:Line = 541, Error = 22, name = .*/f)");
  const std::regex call(prefix + R"(LinuxExRangeLock:called with fd = \d+, name = .*/f)");
  const std::regex fcntlLine(
      prefix + R"(DumpFlockStruct:calling fcntl for : LockType F_WRLCK, whence SEEK_SET, start 0, len 0)");
  // An empty value counts as unset, "1" and "yes" trace failures only, and "F" and "full" add the
  // calls.
  const struct {
    const char* value;  // null: unset
    bool failures;
    bool calls;
  } cases[] = {{nullptr, false, false}, {"", false, false}, {"1", true, false},
               {"yes", true, false},    {"F", true, true},  {"full", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      // Standard error, where the trace goes, is sent to the pipe, while the test framework's own
      // report on standard output is discarded, so err holds only what the probe writes to
      // standard error.
      dup2(pipefd[1], 2);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      if (c.value) {
        setenv("LX_SUPP_LOG", c.value, 1);
      } else {
        unsetenv("LX_SUPP_LOG");
      }
      setenv("DORNICK_LOCK_PROBE_FILE", path_.c_str(), 1);
      // Starts this same test binary again, limited to the probe, so the variable is in place from
      // the start of the new process and the parent's environment stays as it was.
      execl("/proc/self/exe", "probe", "--gtest_filter=LockTraceProbe.Run", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The read loop ends only when every write end is closed, the parent's included.
    close(pipefd[1]);
    std::string err;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buffer, sizeof buffer)) > 0) err.append(buffer, size_t(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    std::vector<std::string> lines;
    size_t start = 0;
    // Cuts the text at newlines; a last piece without one is not kept.
    for (size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(err.substr(start, end - start));
    auto any = [&](const std::regex& re) {
      for (const std::string& line : lines)
        if (std::regex_match(line, re)) return true;
      return false;
    };
    EXPECT_EQ(any(failure), c.failures) << err;
    EXPECT_EQ(any(unlockFailure), c.failures) << err;
    EXPECT_EQ(any(call), c.calls) << err;
    EXPECT_EQ(any(fcntlLine), c.calls) << err;
    // Without tracing the output must be wholly empty, not merely free of the four known lines.
    if (!c.failures) {
      EXPECT_EQ(err, "");
    }
  }
}

}  // namespace
