#pragma once
// An event with manual or automatic reset and timed waits, as a plain
// record: Init before use, Destroy after (with no thread waiting).
#include <pthread.h>

#include <cstdint>
#include <list>

namespace Common {

struct EventWaiter;

struct Event {
  pthread_mutex_t mutex;
  std::list<EventWaiter*>* Waiters;  // created on first wait
  bool manualReset;
  bool signalled;

  // Manual reset: stays signalled until Reset; automatic: a successful wait
  // or a wake-up consumes the signal.
  void Init(bool manual, bool initiallySignalled);
  // Wakes the waiters (one for automatic reset) or keeps the signal.
  void Set();
  void Reset();
  // Milliseconds: kInfinite waits without limit, 0 only tests. True when the
  // event was signalled for this call.
  bool Wait(std::uint32_t milliseconds);
  // Waiters still present are reported and released (their Wait returns
  // false) before the event's parts are freed.
  void Destroy();

  static constexpr std::uint32_t kInfinite = ~0u;
};

}  // namespace Common
