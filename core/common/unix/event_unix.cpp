#include <sched.h>

#include <cerrno>

#include "core/common/assert.h"
#include "core/common/event.h"
#include "core/common/unix/sync_unix.h"

namespace Common {

namespace {

constexpr const char* kFile = "core/common/unix/event_unix";

// Result of a waiter that timed out (or whose event went away): a later
// Set skips it.
Event* const kGaveUp = reinterpret_cast<Event*>(static_cast<std::intptr_t>(-1));

}  // namespace

// One per waiting call, on the waiting thread's stack.
struct EventWaiter {
  pthread_cond_t cond;
  pthread_mutex_t mutex;
  Event* result = nullptr;

  EventWaiter() {
    Detail::InitMonotonicCond(cond);
    Detail::InitRecursiveMutex(mutex);
  }
  ~EventWaiter() {
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
  }
  EventWaiter(const EventWaiter&) = delete;
  EventWaiter& operator=(const EventWaiter&) = delete;
};

void Event::Init(bool manual, bool initiallySignalled) {
  Detail::InitRecursiveMutex(mutex);
  Waiters = nullptr;
  manualReset = manual;
  signalled = initiallySignalled;
}

void Event::Set() {
  pthread_mutex_lock(&mutex);
  if (!signalled) {
    signalled = true;
    if (Waiters) {
      for (EventWaiter* waiter : *Waiters) {
        if (!waiter) {
          AssertFailed("waiter", kFile, 213);
          continue;
        }
        pthread_mutex_lock(&waiter->mutex);
        bool woke = false;
        if (waiter->result == nullptr) {
          waiter->result = this;
          pthread_cond_signal(&waiter->cond);
          woke = true;
        }
        pthread_mutex_unlock(&waiter->mutex);
        if (woke && !manualReset) {
          signalled = false;
          break;
        }
      }
    }
  }
  pthread_mutex_unlock(&mutex);
}

void Event::Reset() {
  pthread_mutex_lock(&mutex);
  signalled = false;
  pthread_mutex_unlock(&mutex);
}

bool Event::Wait(std::uint32_t milliseconds) {
  pthread_mutex_lock(&mutex);
  if (signalled) {
    if (!manualReset) signalled = false;
    pthread_mutex_unlock(&mutex);
    return true;
  }
  if (milliseconds == 0) {
    pthread_mutex_unlock(&mutex);
    return false;
  }
  EventWaiter waiter;
  if (!Waiters) Waiters = new std::list<EventWaiter*>;
  Waiters->push_back(&waiter);
  pthread_mutex_unlock(&mutex);

  // The condition waits are cancellation points: a thread terminated there
  // unwinds through these guards, which give the wait up and take the record
  // off the list before the stack that holds it goes away.
  struct Listed {
    Event* event;
    EventWaiter* waiter;
    ~Listed() {
      pthread_mutex_lock(&event->mutex);
      if (event->Waiters) event->Waiters->remove(waiter);
      pthread_mutex_unlock(&event->mutex);
    }
  } listed{this, &waiter};
  struct Locked {
    EventWaiter* waiter;
    ~Locked() {
      if (!waiter->result) waiter->result = kGaveUp;
      pthread_mutex_unlock(&waiter->mutex);
    }
  };

  Event* result = nullptr;
  {
    pthread_mutex_lock(&waiter.mutex);
    Locked locked{&waiter};
    if (milliseconds == kInfinite) {
      while (!waiter.result) {
        int res = pthread_cond_wait(&waiter.cond, &waiter.mutex);
        if (res != 0) {
          AssertFailed("res == 0 || !\"pthread_cond_wait() failed\"", kFile, 103);
          break;
        }
      }
    } else {
      const timespec deadline = Detail::DeadlineAfter(milliseconds);
      while (!waiter.result) {
        int res = pthread_cond_timedwait(&waiter.cond, &waiter.mutex, &deadline);
        if (res == ETIMEDOUT) break;
        if (res != 0 && res != EINTR) break;
      }
    }
    result = waiter.result;
  }
  if (milliseconds == kInfinite && !result) AssertFailed("millisec != ~0U || result", kFile, 273);
  return result == this;
}

void Event::Destroy() {
  pthread_mutex_lock(&mutex);
  if (Waiters && !Waiters->empty()) {
    AssertFailed("EVENT_DATA.Waiters->empty() || !\"Destroying Event which is being Wait()'ed for\"", kFile, 191);
    // Release every waiter and let it leave before its list and our mutex
    // go away: they are still in use until then.
    for (EventWaiter* waiter : *Waiters) {
      pthread_mutex_lock(&waiter->mutex);
      if (!waiter->result) waiter->result = kGaveUp;
      pthread_cond_signal(&waiter->cond);
      pthread_mutex_unlock(&waiter->mutex);
    }
    while (!Waiters->empty()) {
      pthread_mutex_unlock(&mutex);
      sched_yield();
      pthread_mutex_lock(&mutex);
    }
  }
  delete Waiters;
  Waiters = nullptr;
  pthread_mutex_unlock(&mutex);
  pthread_mutex_destroy(&mutex);
}

}  // namespace Common
