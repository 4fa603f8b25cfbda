#pragma once
// A thread started at construction. Expected to be joined (Join or a
// successful Wait) or terminated before its object is destroyed; the shared
// data lives until both the object and the thread let go of it.
#include <pthread.h>

#include <cstdint>

namespace Common {

struct ThreadData;

class Thread {
 public:
  using Entry = int (*)(void* argument);

  // Starts entry(argument) with every signal blocked in the new thread.
  Thread(Entry entry, void* argument);
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Waits for the end and clears the handle.
  virtual void Join();
  // True when the thread ended within the time (it is then joined).
  virtual bool Wait(std::uint32_t milliseconds);
  // Ends the thread: cancellation (deferred, at the thread's next
  // cancellation point) from another thread, or the thread's own exit.
  virtual void Terminate();
  // 0 when not started, joined or terminated.
  virtual pthread_t GetHandle();
  // Levels 0 (lowest) to 3 (highest) within the current policy.
  virtual void SetPriority(int level);
  virtual int GetPriority();
  // -1 until the entry returns, then its result.
  virtual std::int32_t GetExitCode();

 private:
  ThreadData* Data;
};

}  // namespace Common
