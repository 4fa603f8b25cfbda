#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/common/event.h"
#include "core/common/mutex.h"
#include "core/common/thread.h"
#include "tests/core/common/asleep_in_futex.h"

namespace {

using Common::Event;
using Common::Thread;

std::size_t WaiterCount(Event& e) {
  pthread_mutex_lock(&e.mutex);
  std::size_t n = e.Waiters ? e.Waiters->size() : 0;
  pthread_mutex_unlock(&e.mutex);
  return n;
}

void WaitForWaiters(Event& e, std::size_t n) {
  while (WaiterCount(e) < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct WaitJob {
  Event* event;
  std::uint32_t ms;
  std::atomic<int> result{-1};
};

int WaitEntry(void* arg) {
  auto* job = static_cast<WaitJob*>(arg);
  job->result = job->event->Wait(job->ms) ? 1 : 0;
  return job->result;
}

TEST(Event, AutomaticResetLetsExactlyOneWaitThrough) {
  Event e;
  e.Init(false, false);
  e.Set();
  e.Set();  // already signalled: nothing changes
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
  EXPECT_FALSE(e.Wait(20));

  // Set while two wait: one is woken and the signal consumed; the other
  // goes on waiting until the next Set.
  WaitJob a{&e, Event::kInfinite}, b{&e, Event::kInfinite};
  Thread ta(WaitEntry, &a), tb(WaitEntry, &b);
  WaitForWaiters(e, 2);
  e.Set();
  while (a.result + b.result == -2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(e.Wait(0));
  // Had the Set woken both, the next one would find no waiter and leave the
  // event signalled: the last Wait(0) below tells, however slow the threads.
  EXPECT_EQ(a.result + b.result, 0);  // one 1, one still -1
  EXPECT_EQ(WaiterCount(e), 1u);
  e.Set();
  ASSERT_TRUE(ta.Wait(Event::kInfinite));
  ASSERT_TRUE(tb.Wait(Event::kInfinite));
  EXPECT_EQ(a.result + b.result, 2);
  EXPECT_FALSE(e.Wait(0));
  e.Destroy();
}

TEST(Event, ManualResetWakesEveryWaiterAndStaysSignalled) {
  Event e;
  e.Init(true, false);
  WaitJob jobs[3] = {{&e, Event::kInfinite}, {&e, Event::kInfinite}, {&e, Event::kInfinite}};
  Thread t0(WaitEntry, &jobs[0]), t1(WaitEntry, &jobs[1]), t2(WaitEntry, &jobs[2]);
  WaitForWaiters(e, 3);
  e.Set();
  for (Thread* t : {&t0, &t1, &t2}) ASSERT_TRUE(t->Wait(Event::kInfinite));
  for (const WaitJob& j : jobs) EXPECT_EQ(j.result, 1);
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
  e.Destroy();
}

TEST(Event, TimedOutWaiterIsSkippedAndTheSignalKept) {
  Event e;
  e.Init(false, false);
  WaitJob late{&e, 30};
  Thread t(WaitEntry, &late);
  ASSERT_TRUE(t.Wait(Event::kInfinite));
  EXPECT_EQ(late.result, 0);
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  e.Destroy();
}

TEST(Event, DestroyWhileWaitedForReleasesTheWaiter) {
  auto* e = new Event;
  e->Init(false, false);
  WaitJob job{e, Event::kInfinite};
  Thread t(WaitEntry, &job);
  WaitForWaiters(*e, 1);
  testing::internal::CaptureStderr();
  e->Destroy();  // the waiter leaves before the event's parts are freed
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Assertion failed: EVENT_DATA.Waiters->empty() || !\"Destroying Event which is being "
                     "Wait()'ed for\", file core/common/unix/event_unix, line 191"),
            std::string::npos)
      << err;
  delete e;
  ASSERT_TRUE(t.Wait(Event::kInfinite));
  EXPECT_EQ(job.result, 0);
}

struct Gate {
  Event go;
  int code;
};

int GatedEntry(void* arg) {
  auto* g = static_cast<Gate*>(arg);
  g->go.Wait(Event::kInfinite);
  return g->code;
}

TEST(Thread, ExitCodeAndWait) {
  Gate gate;
  gate.go.Init(true, false);
  gate.code = 7;
  Thread t(GatedEntry, &gate);
  EXPECT_EQ(t.GetExitCode(), -1);
  EXPECT_FALSE(t.Wait(0));
  EXPECT_FALSE(t.Wait(20));
  EXPECT_NE(t.GetHandle(), pthread_t{});  // not joined
  gate.go.Set();
  ASSERT_TRUE(t.Wait(Event::kInfinite));
  EXPECT_EQ(t.GetHandle(), pthread_t{});
  EXPECT_EQ(t.GetExitCode(), 7);
  EXPECT_TRUE(t.Wait(0));  // finished: true again, nothing left to join
  gate.go.Destroy();
}

TEST(Thread, PriorityLevels) {
  Gate gate;
  gate.go.Init(true, false);
  gate.code = 0;
  Thread t(GatedEntry, &gate);
  int policy;
  sched_param param;
  ASSERT_EQ(pthread_getschedparam(t.GetHandle(), &policy, &param), 0);
  const int lo = sched_get_priority_min(policy), hi = sched_get_priority_max(policy);
  // Under a policy without a range (the default one) every level is the lowest.
  const int expected = lo == hi ? 0 : 3;
  t.SetPriority(3);
  EXPECT_EQ(t.GetPriority(), expected);
  t.SetPriority(9);  // not a level: the priority stays
  EXPECT_EQ(t.GetPriority(), expected);
  gate.go.Set();
  // Finished, not yet joined: 2.
  while (t.GetPriority() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(t.GetPriority(), 2);
  EXPECT_NE(t.GetHandle(), pthread_t{});
  ASSERT_TRUE(t.Wait(Event::kInfinite));
  testing::internal::CaptureStderr();
  EXPECT_EQ(t.GetPriority(), 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Assertion failed: Data->Handle, file core/common/unix/thread_unix, line 272"), std::string::npos)
      << err;
  gate.go.Destroy();
}

int MaskEntry(void*) {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGCHLD, SIGALRM}) {
    if (!sigismember(&now, sig)) return 0;
  }
  // Terminate must never stop the thread at an arbitrary instruction.
  int type = -1;
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &type);
  return type == PTHREAD_CANCEL_DEFERRED ? 1 : 2;
}

TEST(Thread, StartsWithEverySignalBlockedAndDeferredCancellation) {
  sigset_t before, after;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  Thread t(MaskEntry, nullptr);
  ASSERT_TRUE(t.Wait(Event::kInfinite));
  EXPECT_EQ(t.GetExitCode(), 1);
  // The creating thread's own mask is back as it was.
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  EXPECT_EQ(sigismember(&before, SIGINT), sigismember(&after, SIGINT));
  EXPECT_EQ(sigismember(&before, SIGTERM), sigismember(&after, SIGTERM));
}

int SleepEntry(void* arg) {
  auto* started = static_cast<std::atomic<bool>*>(arg);
  *started = true;
  for (;;) pause();
}

TEST(Thread, TerminateEndsABlockedThread) {
  std::atomic<bool> started{false};
  Thread t(SleepEntry, &started);
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  t.Terminate();
  EXPECT_EQ(t.GetHandle(), pthread_t{});
  EXPECT_EQ(t.GetExitCode(), -1);
  EXPECT_TRUE(t.Wait(0));
}

struct SelfBox {
  Thread* thread = nullptr;
  Event ready;
};

int SelfTerminateEntry(void* arg) {
  auto* box = static_cast<SelfBox*>(arg);
  box->ready.Wait(Event::kInfinite);
  box->thread->Terminate();
  return 5;  // not reached
}

TEST(Thread, TerminateFromTheThreadItself) {
  SelfBox box;
  box.ready.Init(true, false);
  Thread t(SelfTerminateEntry, &box);
  box.thread = &t;
  box.ready.Set();
  ASSERT_TRUE(t.Wait(Event::kInfinite));
  EXPECT_EQ(t.GetExitCode(), -1);
  box.ready.Destroy();
}

struct WaitOnThread {
  Thread* target;
  std::atomic<pid_t> waiting{0};  // the waiting thread's id once it runs
};

int WaitOnThreadEntry(void* arg) {
  auto* job = static_cast<WaitOnThread*>(arg);
  job->waiting = CurrentThreadId();
  job->waiting.notify_all();
  return job->target->Wait(60000) ? 1 : 0;
}

// A thread terminated inside a wait leaves neither its waiter record on the
// event nor a lock held: later Sets, Destroy and the other thread's end
// must not touch what the dead thread's stack held.
TEST(Thread, TerminateDuringAWaitLeavesNoTrace) {
  // A lock left held by the dead thread would hang: the test's timeout ends it.
  Event e;
  e.Init(false, false);
  WaitJob job{&e, Event::kInfinite};
  Thread waiter(WaitEntry, &job);
  WaitForWaiters(e, 1);
  waiter.Terminate();
  ASSERT_EQ(WaiterCount(e), 0u);
  e.Set();
  EXPECT_TRUE(e.Wait(0));  // the dead waiter did not consume the signal
  testing::internal::CaptureStderr();
  e.Destroy();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  Gate gate;
  gate.go.Init(true, false);
  gate.code = 3;
  Thread target(GatedEntry, &gate);
  WaitOnThread watcher{&target};
  Thread watching(WaitOnThreadEntry, &watcher);
  watcher.waiting.wait(0);
  WaitUntilAsleepInFutex(watcher.waiting);  // inside its timed wait
  watching.Terminate();
  gate.go.Set();
  ASSERT_TRUE(target.Wait(Event::kInfinite));
  EXPECT_EQ(target.GetExitCode(), 3);
  gate.go.Destroy();
}

TEST(Mutex, IsRecursiveAndReportsAnUnlockByANonOwner) {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the unlock by a non-owner is the misuse ThreadSanitizer stops at";
#endif
#endif
  static Common::Mutex m;
  m.Init();
  m.Lock();
  m.Lock();
  m.Unlock();
  testing::internal::CaptureStderr();
  Thread other(
      [](void*) {
        m.Unlock();
        return 0;
      },
      nullptr);
  ASSERT_TRUE(other.Wait(Event::kInfinite));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Assertion failed: ret == 0 && \"Probably unlock from non-owner thread!\", file "
                     "core/common/unix/mutex_unix, line 51"),
            std::string::npos)
      << err;
  m.Unlock();
  m.Destroy();
}

}  // namespace
