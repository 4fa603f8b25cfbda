#include <cxxabi.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/common/assert.h"
#include "core/common/thread.h"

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
  std::atomic<int> count{2};
  Thread::Entry entry;
  void* argument;
  std::int32_t exitCode = -1;
  bool finished = false;

  ThreadData(Thread::Entry e, void* a) : entry(e), argument(a) {
    pthread_mutex_init(&mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond, &attr);
    pthread_condattr_destroy(&attr);
  }
  ~ThreadData() {
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
  }
};

namespace {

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
  try {
    code = data->entry(data->argument);
  } catch (abi::__forced_unwind&) {
    // Cancelled or ended by Terminate, which settles the shared data.
    throw;
  } catch (...) {
    // No exception may leave a thread's entry point.
    AssertFailed("!\"Unhandled exception in thread\"", kFile, 70);
  }
  pthread_mutex_lock(&data->mutex);
  data->exitCode = code;
  pthread_mutex_unlock(&data->mutex);
  Finish(data);
  Drop(data);
  return nullptr;
}

timespec DeadlineAfter(std::uint32_t milliseconds) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += milliseconds / 1000;
  now.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (now.tv_nsec >= 1000000000L) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000L;
  }
  return now;
}

}  // namespace

Thread::Thread(Entry entry, void* argument) : Data(new ThreadData(entry, argument)) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t handle{};
  int rc = pthread_create(&handle, nullptr, Body, Data);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) {
    AssertFailed("!\"pthread_create failed\"", kFile, 115);
    Drop(Data);
    return;
  }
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
    pthread_detach(handle);
  }
  Drop(Data);
}

void Thread::Join() {
  pthread_mutex_lock(&Data->mutex);
  const bool joinable = Data->started;
  const pthread_t handle = Data->Handle;
  pthread_mutex_unlock(&Data->mutex);
  if (!joinable) return;
  if (pthread_equal(handle, pthread_self())) {
    AssertFailed("Data->Handle != pthread_self()", kFile, 163);
    return;
  }
  // Not under the data's mutex: the thread takes it on its way out.
  pthread_join(handle, nullptr);
  pthread_mutex_lock(&Data->mutex);
  Data->started = false;
  Data->Handle = pthread_t{};
  pthread_mutex_unlock(&Data->mutex);
}

bool Thread::Wait(std::uint32_t milliseconds) {
  pthread_mutex_lock(&Data->mutex);
  if (!Data->finished) {
    const timespec deadline = DeadlineAfter(milliseconds);
    // Spurious wake-ups go back to waiting until the deadline.
    while (!Data->finished) {
      int rc = pthread_cond_timedwait(&Data->cond, &Data->mutex, &deadline);
      if (rc == ETIMEDOUT) break;
    }
  }
  const bool finished = Data->finished;
  pthread_mutex_unlock(&Data->mutex);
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
  const bool cancelled = result == PTHREAD_CANCELED && !Data->finished;
  Data->finished = true;
  pthread_cond_broadcast(&Data->cond);
  pthread_mutex_unlock(&Data->mutex);
  // A cancelled thread never dropped its share.
  if (cancelled) Drop(Data);
}

pthread_t Thread::GetHandle() {
  pthread_mutex_lock(&Data->mutex);
  pthread_t handle = Data->started ? Data->Handle : pthread_t{};
  pthread_mutex_unlock(&Data->mutex);
  return handle;
}

void Thread::SetPriority(int level) {
  pthread_mutex_lock(&Data->mutex);
  const bool started = Data->started;
  const bool finished = Data->finished;
  const pthread_t handle = Data->Handle;
  pthread_mutex_unlock(&Data->mutex);
  if (!started) {
    AssertFailed("Data->Handle", kFile, 263);
    return;
  }
  if (finished) return;
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(handle, &policy, &param) != 0) {
    AssertFailed("false", kFile, 226);
    return;
  }
  const int lo = sched_get_priority_min(policy);
  const int hi = sched_get_priority_max(policy);
  const int mid = (lo + hi) / 2;
  switch (level) {
    case 0: param.sched_priority = lo; break;
    case 1: param.sched_priority = mid - 1; break;
    case 2: param.sched_priority = mid; break;
    case 3: param.sched_priority = hi; break;
    default: break;
  }
  pthread_setschedparam(handle, policy, &param);
}

int Thread::GetPriority() {
  pthread_mutex_lock(&Data->mutex);
  const bool started = Data->started;
  const bool finished = Data->finished;
  const pthread_t handle = Data->Handle;
  pthread_mutex_unlock(&Data->mutex);
  if (!started) {
    AssertFailed("Data->Handle", kFile, 272);
    return 2;
  }
  if (finished) return 2;
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(handle, &policy, &param) != 0) {
    AssertFailed("false", kFile, 255);
    return 2;
  }
  const int lo = sched_get_priority_min(policy);
  const int hi = sched_get_priority_max(policy);
  if (param.sched_priority <= lo) return 0;
  if (param.sched_priority < (lo + hi) / 2) return 1;
  if (param.sched_priority > hi) return 3;
  return 2;
}

std::int32_t Thread::GetExitCode() {
  pthread_mutex_lock(&Data->mutex);
  std::int32_t code = Data->exitCode;
  pthread_mutex_unlock(&Data->mutex);
  return code;
}

}  // namespace Common
