/*
 * Runs an entry function on its own POSIX thread and lets an owning object wait for it, end it or
 * change its priority. Object and thread share one ThreadData with a count of two, and whichever
 * gives up its share last deletes it, so the thread may outlive the object. Body runs the entry,
 * stores the exit code, marks the data finished, wakes waiters and drops its share. Joins happen
 * outside the data's mutex, because the ending thread needs that mutex. A started thread has to be
 * joined, by Wait, Join or another thread's Terminate, before the object goes.
 */
#include <cxxabi.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

#include "core/common/assert.h"
#include "core/common/thread.h"
#include "core/common/unix/sync_unix.h"

namespace Common {

namespace {
constexpr const char* kFile = "core/common/unix/thread_unix";
}  // namespace

// Shared by the object and the running thread.
struct ThreadData {
  pthread_t Handle{};
  bool started = false;  // Handle is meaningful
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  // One share for the Thread object and one for the running thread.
  std::atomic<int> count{2};
  Thread::Entry entry;
  void* argument;
  // Stays -1 when the entry never returned a code, as after Terminate.
  std::int32_t exitCode = -1;
  bool finished = false;

  ThreadData(Thread::Entry e, void* a) : entry(e), argument(a) {
    pthread_mutex_init(&mutex, nullptr);
    Detail::InitMonotonicCond(cond);
  }
  ~ThreadData() {
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
  }
};

namespace {

// Acquire-release ordering makes the other side's last writes visible to whichever side deletes.
void Drop(ThreadData* data) {
  if (data->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete data;
}

void Finish(ThreadData* data) {
  pthread_mutex_lock(&data->mutex);
  data->finished = true;
  pthread_cond_broadcast(&data->cond);
  pthread_mutex_unlock(&data->mutex);
}

void* Body(void* raw) {
  auto* data = static_cast<ThreadData*>(raw);
  int code = -1;
  // glibc carries out cancellation and pthread_exit as a forced unwind through this frame. It has
  // to be rethrown, since swallowing it makes glibc abort the process.
  try {
    code = data->entry(data->argument);
  } catch (abi::__forced_unwind&) {
    // Cancelled or ended by Terminate, which settles the shared data.
    throw;
  } catch (...) {
    // No exception may leave a thread's entry point.
    AssertFailed("!\"Unhandled exception in thread\"", kFile, 70);
  }
  // The code is stored before Finish, so a waiter that sees finished also reads the final exit
  // code.
  pthread_mutex_lock(&data->mutex);
  data->exitCode = code;
  pthread_mutex_unlock(&data->mutex);
  Finish(data);
  // Last use of the data: the object may already be gone, and then this frees it.
  Drop(data);
  return nullptr;
}

struct State {
  bool started;
  bool finished;
  pthread_t handle;
};

// Copies flags and handle under one lock, so that they belong together. The copy can be outdated
// as soon as the mutex is released.
State Snapshot(ThreadData* data) {
  pthread_mutex_lock(&data->mutex);
  State s{data->started, data->finished, data->Handle};
  pthread_mutex_unlock(&data->mutex);
  return s;
}

// Scheduling policy, parameters and the policy's priority range.
struct Schedule {
  int policy = 0;
  sched_param param{};
  int lo = 0;
  int hi = 0;
};

bool ReadSchedule(pthread_t handle, Schedule& s) {
  if (pthread_getschedparam(handle, &s.policy, &s.param) != 0) return false;
  s.lo = sched_get_priority_min(s.policy);
  s.hi = sched_get_priority_max(s.policy);
  return true;
}

}  // namespace

Thread::Thread(Entry entry, void* argument) : Data(new ThreadData(entry, argument)) {
  // The new thread inherits the creator's mask, so blocking everything around pthread_create
  // leaves signal handling to the other threads. The creator's own mask comes back right after.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t handle{};
  int rc = pthread_create(&handle, nullptr, Body, Data);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) {
    AssertFailed("!\"pthread_create failed\"", kFile, 115);
    // No thread exists to give up its share, so it is dropped here; the destructor drops the other
    // one.
    Drop(Data);
    return;
  }
  // The thread may be running or even finished by now, which is why Body doesn't depend on Handle
  // or started.
  pthread_mutex_lock(&Data->mutex);
  Data->Handle = handle;
  Data->started = true;
  pthread_mutex_unlock(&Data->mutex);
}

Thread::~Thread() {
  pthread_mutex_lock(&Data->mutex);
  const bool joinable = Data->started;
  const pthread_t handle = Data->Handle;
  Data->started = false;
  pthread_mutex_unlock(&Data->mutex);
  if (joinable) {
    AssertFailed("!Data->Handle && \"Wait() not called for destroying thread.\"", kFile, 126);
    // Detached, the thread runs on with its own share of the data and its resources are freed when
    // it ends.
    pthread_detach(handle);
  }
  Drop(Data);
}

void Thread::Join() {
  const State state = Snapshot(Data);
  if (!state.started) return;
  const pthread_t handle = state.handle;
  if (pthread_equal(handle, pthread_self())) {
    AssertFailed("Data->Handle != pthread_self()", kFile, 163);
    return;
  }
  // Not under the data's mutex: the thread takes it on its way out.
  pthread_join(handle, nullptr);
  // Clearing started makes a second Join, or the destructor, leave the joined handle alone.
  pthread_mutex_lock(&Data->mutex);
  Data->started = false;
  Data->Handle = pthread_t{};
  pthread_mutex_unlock(&Data->mutex);
}

// Returns true once the thread has finished and been joined, false at the timeout. The deadline is
// fixed once, so spurious wake-ups don't lengthen the wait, and 0 milliseconds amounts to a poll.
bool Thread::Wait(std::uint32_t milliseconds) {
  bool finished;
  {
    // Unlocks also when the caller is cancelled inside the wait, so that the
    // thread can still take the mutex on its way out.
    Detail::ScopedLock lock(Data->mutex);
    if (!Data->finished) {
      const timespec deadline = Detail::DeadlineAfter(milliseconds);
      // Spurious wake-ups go back to waiting until the deadline.
      while (!Data->finished) {
        int rc = pthread_cond_timedwait(&Data->cond, &Data->mutex, &deadline);
        if (rc == ETIMEDOUT) break;
      }
    }
    // Read again after a timeout: a thread that finished right at the deadline still counts as
    // finished.
    finished = Data->finished;
  }
  if (!finished) return false;
  Join();
  return true;
}

void Thread::Terminate() {
  pthread_mutex_lock(&Data->mutex);
  if (Data->finished || !Data->started) {
    pthread_mutex_unlock(&Data->mutex);
    return;
  }
  const pthread_t handle = Data->Handle;
  if (pthread_equal(handle, pthread_self())) {
    // Ending itself: the forced unwind skips the end of Body, so finished, the wake-up and the
    // share are settled here. started stays true, since another thread can still join this one.
    Data->finished = true;
    pthread_cond_broadcast(&Data->cond);
    pthread_mutex_unlock(&Data->mutex);
    ThreadData* data = Data;
    Drop(data);
    pthread_exit(nullptr);
  }
  pthread_mutex_unlock(&Data->mutex);

  // Deferred cancellation: the thread ends at its next cancellation point,
  // never while it holds a lock or is inside the allocator.
  pthread_cancel(handle);
  void* result = nullptr;
  pthread_join(handle, &result);
  pthread_mutex_lock(&Data->mutex);
  Data->started = false;
  Data->Handle = pthread_t{};
  // A thread that returned by itself before the cancel took effect yields a null result and has
  // already dropped its share; dropping it again would free the data under the object.
  const bool cancelled = result == PTHREAD_CANCELED && !Data->finished;
  Data->finished = true;
  pthread_cond_broadcast(&Data->cond);
  pthread_mutex_unlock(&Data->mutex);
  // A cancelled thread never dropped its share.
  if (cancelled) Drop(Data);
}

pthread_t Thread::GetHandle() {
  const State state = Snapshot(Data);
  return state.started ? state.handle : pthread_t{};
}

void Thread::SetPriority(int level) {
  const State state = Snapshot(Data);
  if (!state.started) {
    AssertFailed("Data->Handle", kFile, 263);
    return;
  }
  // A finished thread may have left the system, so its schedule is no longer asked for.
  if (state.finished) return;
  Schedule s;
  if (!ReadSchedule(state.handle, s)) {
    AssertFailed("false", kFile, 226);
    return;
  }
  // With SCHED_FIFO on Linux, whose range is 1 to 99, mid is 50 and levels 0 to 3 give 1, 49, 50
  // and 99. Another level writes the current priority back.
  const int mid = (s.lo + s.hi) / 2;
  switch (level) {
    case 0: s.param.sched_priority = s.lo; break;
    case 1: s.param.sched_priority = mid - 1; break;
    case 2: s.param.sched_priority = mid; break;
    case 3: s.param.sched_priority = s.hi; break;
    default: break;
  }
  pthread_setschedparam(state.handle, s.policy, &s.param);
}

int Thread::GetPriority() {
  const State state = Snapshot(Data);
  if (!state.started) {
    AssertFailed("Data->Handle", kFile, 272);
    return 2;
  }
  if (state.finished) return 2;
  Schedule s;
  if (!ReadSchedule(state.handle, s)) {
    AssertFailed("false", kFile, 255);
    return 2;
  }
  const int priority = s.param.sched_priority;
  // Turns the range back into levels: in a range of 1 to 99, priority 1 gives 0, 49 gives 1 and 50
  // gives 2.
  if (priority <= s.lo) return 0;
  if (priority < (s.lo + s.hi) / 2) return 1;
  if (priority > s.hi) return 3;
  return 2;
}

std::int32_t Thread::GetExitCode() {
  pthread_mutex_lock(&Data->mutex);
  std::int32_t code = Data->exitCode;
  pthread_mutex_unlock(&Data->mutex);
  return code;
}

}  // namespace Common
