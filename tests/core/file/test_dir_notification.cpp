// Directory notification: one-shot reports from the polling thread, re-arming,
// listener replacement, the lazily started thread and the polling period.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/file/unix/posixsp_testing.h"
#include "tests/core/common/asleep_in_futex.h"
#include "tests/core/file/posix_fixture.h"

namespace {

// Counts the polling thread's waits and remembers the computed ones; the
// thread then waits only 5 ms, so tests see many polls quickly.
struct Polls {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int64_t> waits;
} g_polls;

// When set, the next poll lingers inside the hook, under the notification
// lock, tells so through g_lingering, and stays until g_release is set.
std::atomic<bool> g_linger{false};
std::atomic<bool> g_lingering{false};
std::atomic<bool> g_release{false};

int64_t RecordWait(int64_t computed) {
  {
    std::lock_guard<std::mutex> lock(g_polls.mutex);
    g_polls.waits.push_back(computed);
  }
  g_polls.changed.notify_all();
  if (g_linger.exchange(false)) {
    g_lingering = true;
    g_lingering.notify_all();
    g_release.wait(false);
    g_release = false;
    g_lingering = false;
  }
  return 5;
}

// Returns once `more` further polls have happened.
void WaitForPolls(size_t more) {
  std::unique_lock<std::mutex> lock(g_polls.mutex);
  const size_t target = g_polls.waits.size() + more;
  g_polls.changed.wait(lock, [&] { return g_polls.waits.size() >= target; });
}

int64_t LastWait() {
  std::lock_guard<std::mutex> lock(g_polls.mutex);
  return g_polls.waits.empty() ? 0 : g_polls.waits.back();
}

class Listener : public DirectoryListener {
 public:
  explicit Listener(bool rearm = false) : m_rearm(rearm) {}
  // The polling thread may still be inside a report, or hold the reference
  // it took for one, when a test ends: wait until it has let go.
  ~Listener() {
    if (!m_released) Release();
    m_released.wait(false);
    EXPECT_TRUE(m_released) << "a reference to the listener was never released";
  }
  void OnDirectoryChanged(i_dir* directory) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_reports;
      m_threads.push_back(std::this_thread::get_id());
    }
    if (m_rearm) directory->ResumeNotification();
    m_changed.notify_all();
  }
  void OnLastRelease() override {
    m_released = true;
    m_released.notify_all();
  }

  int Reports() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports;
  }
  bool WaitForReports(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_reports >= count; });
    return true;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads;
  }
  bool Released() const { return m_released; }

 private:
  bool m_rearm;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_reports = 0;
  std::vector<std::thread::id> m_threads;
  std::atomic<bool> m_released{false};
};

int TaskCount() {
  DIR* tasks = opendir("/proc/self/task");
  int n = 0;
  while (dirent* e = readdir(tasks))
    if (e->d_name[0] != '.') ++n;
  closedir(tasks);
  return n;
}

class DirNotification : public PosixFixture {
 protected:
  void SetUp() override {
    PosixFixture::SetUp();
    SetNotificationWaitHookForTesting(RecordWait);
  }
  // A new entry, and a modification time of its own for the directory, so
  // that the change shows whatever the granularity of the file system's clock.
  void Touch(const std::string& name) {
    WriteFile(name, "x");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000 + ++touches_, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, root_.c_str(), times, 0), 0);
  }
  int touches_ = 0;
  // Members outlive the directories, whose ends release them.
  Listener first_, second_;
  Listener rearming_{true};
};

TEST_F(DirNotification, NoThreadBeforeTheFirstRegistration) {
  Listener& listener = first_;
  dir_->SetPendingError(Common::Error(FILE_ERROR_READ, DORNICK_ERROR_HERE));
  dir_->EnableNotification(nullptr);
  EXPECT_FALSE(dir_->HoldsFailure());  // without a node it only resets the error
  if (TaskCount() != 1) GTEST_SKIP() << "another test of this process registered a directory first";
  dir_->EnableNotification(&listener);
  EXPECT_FALSE(dir_->HoldsFailure());
  EXPECT_EQ(TaskCount(), 2);
  dir_->EnableNotification(nullptr);
  EXPECT_FALSE(dir_->HoldsFailure());
}

TEST_F(DirNotification, FirstPollNeverReportsThenOneReportUntilRearmed) {
  Listener& listener = first_;
  // A quiet second directory keeps the thread polling while the watched one
  // is out of the ring.
  ASSERT_EQ(mkdir(Path("quiet").c_str(), 0755), 0);
  posix_dir quiet(Path("quiet"));
  quiet.EnableNotification(&second_);
  dir_->EnableNotification(&listener);
  WaitForPolls(3);
  EXPECT_EQ(listener.Reports(), 0);

  Touch("a");
  ASSERT_TRUE(listener.WaitForReports(1));
  const std::vector<std::thread::id> threads = listener.Threads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(threads[0], std::this_thread::get_id());

  Touch("b");
  WaitForPolls(5);
  EXPECT_EQ(listener.Reports(), 1);  // out of the ring until re-armed

  dir_->ResumeNotification();
  ASSERT_TRUE(listener.WaitForReports(2));  // the change made meanwhile
  WaitForPolls(5);
  EXPECT_EQ(listener.Reports(), 2);
  EXPECT_EQ(second_.Reports(), 0);
  dir_->EnableNotification(nullptr);
}

TEST_F(DirNotification, RegisteringTwiceKeepsOneNodeAndTheSecondListener) {
  Listener& first = first_;
  Listener& second = second_;
  dir_->EnableNotification(&first);
  dir_->EnableNotification(&second);
  first.Release();  // the test's own reference was the last one left
  EXPECT_TRUE(first.Released());
  WaitForPolls(3);
  EXPECT_EQ(LastWait(), 1000);  // one node in the ring
  Touch("a");
  ASSERT_TRUE(second.WaitForReports(1));
  EXPECT_EQ(first.Reports(), 0);
  dir_->EnableNotification(nullptr);
  EXPECT_FALSE(second.Released());
}

TEST_F(DirNotification, RemovalIsReportedAndSoIsRecreationOnceRearmed) {
  ASSERT_EQ(mkdir(Path("w").c_str(), 0755), 0);
  posix_dir watched(Path("w"));
  Listener& listener = rearming_;
  watched.EnableNotification(&listener);
  WaitForPolls(3);
  ASSERT_EQ(rmdir(Path("w").c_str()), 0);
  ASSERT_TRUE(listener.WaitForReports(1));
  WaitForPolls(3);                   // re-armed by the listener, so the ring is not empty
  EXPECT_EQ(listener.Reports(), 1);  // still gone: nothing new
  ASSERT_EQ(mkdir(Path("w").c_str(), 0755), 0);
  ASSERT_TRUE(listener.WaitForReports(2));
  watched.EnableNotification(nullptr);
}

TEST_F(DirNotification, WaitIsAThousandOverTheCountButAtLeast100) {
  const struct {
    int directories;
    int64_t wait;
  } cases[] = {{1, 1000}, {4, 250}, {20, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directories);
    Listener listener;
    std::vector<std::unique_ptr<posix_dir>> dirs;
    for (int i = 0; i < c.directories; ++i) {
      dirs.push_back(std::make_unique<posix_dir>(root_));
      dirs.back()->EnableNotification(&listener);
    }
    WaitForPolls(2);
    EXPECT_EQ(LastWait(), c.wait);
    dirs.clear();  // their destructors end the notification
    EXPECT_EQ(listener.Reports(), 0);
  }
}

// The child of a fork has no polling thread; its exit neither waits for one
// nor for the lock that thread held at the fork, and asserts nothing.
TEST_F(DirNotification, AForkedChildExitsWhileThePollingThreadHoldsTheLock) {
  dir_->EnableNotification(&first_);
  g_linger = true;
  g_lingering.wait(false);
  // The fork waits for the lock: the polling thread lets it go only once this
  // thread sleeps there, however slowly either runs.
  const pid_t forking = CurrentThreadId();
  std::thread releaser([forking] {
    WaitUntilAsleepInFutex(forking);
    g_release = true;
    g_release.notify_all();
  });
  const std::string errors = Path("child-stderr");
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(90);
    exit(0);  // runs the exit teardown
  }
  releaser.join();
  ASSERT_GE(pid, 0);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);  // a child that hangs at exit is left to the test's timeout
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // No teardown assertion about a ring the child has no thread for.
  EXPECT_EQ(ReadFile("child-stderr").find("Assertion failed"), std::string::npos);
  dir_->EnableNotification(nullptr);
}

}  // namespace
