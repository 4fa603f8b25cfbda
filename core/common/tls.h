#pragma once
// Numbered per-thread slots with a release callback, on top of one POSIX key.
// Slots are made by static initialisers and never given back. A thread's
// values are released (callbacks in slot order) when the thread ends, and the
// main thread's at process exit, after which every slot operation does nothing.
#include <cstdint>

namespace Common {

struct TlsObject {
  using ReleaseCallback = void (*)(void* value);

  std::int32_t slot;
  ReleaseCallback release;

  // Takes the next slot number and sets the calling thread's value; throws
  // Common::Error (code 6, "Creation has failed.") after shutdown.
  explicit TlsObject(ReleaseCallback callback, void* initial = nullptr);

  // The calling thread's value, or null (none set, or after shutdown).
  void* GetValue() const;
  // Sets the calling thread's value; false after shutdown.
  bool SetValue(void* value);
  // Removes the calling thread's value, passing it to the callback first.
  bool Free();
};

// The process-exit hook: releases the calling thread's values and switches
// every slot off. Runs once; later calls do nothing.
void ShutdownThreadLocalStorage();
bool IsThreadLocalStorageShutDown();

}  // namespace Common
