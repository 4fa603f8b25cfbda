/*
 * Keeps one map per thread, from slot number to value and callback, behind a single system key
 * that is made on first use. Setting a value creates the thread's map; reading and freeing never
 * do. The map is released by the key's destructor at thread end, or by the exit hook for the
 * thread that runs it.
 */
#include "core/common/tls_impl.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>

#include "core/common/assert.h"
#include "core/common/unix/tls_unix.h"

namespace Common {
namespace TlsImpl {
namespace {

const char kFile[] = "core/common/tls_impl";

struct Entry {
  void* value = nullptr;
  TlsObject::ReleaseCallback release = nullptr;
};
using Container = std::map<std::int32_t, Entry>;

// Constant-initialised, so static TlsObjects in other files can take numbers before this file's
// own initialisers run.
std::atomic<std::int32_t> g_nextSlot{0};
// The published key; 0 means that none has been made yet.
std::atomic<Tls::Key> g_key{0};
std::atomic<bool> g_shutDown{false};

// Runs from the key's destructor and the exit hook, both called from C: a
// callback that throws is reported and the other values are still released.
void ReleaseContainer(Container* container) noexcept {
  // The map is ordered by slot number, so lower slots are released first.
  for (auto& [slot, entry] : *container) {
    if (!entry.value || !entry.release) continue;
    try {
      entry.release(entry.value);
    } catch (...) {
      AssertFailed("!\"Unhandled exception in a release callback\"", kFile, __LINE__);
    }
  }
  delete container;
}

// POSIX clears the key's value before this call. A callback that sets a slot therefore starts a
// new map, for which the destructor is called again.
void ThreadExit(void* value) noexcept { ReleaseContainer(static_cast<Container*>(value)); }

// The published key, made on first use; OUT_OF_INDEXES when none can be made.
Tls::Key GetKey() {
  Tls::Key key = g_key.load();
  if (key != 0) return key;
  Tls::Key made = Tls::CreateKey(&ThreadExit);
  if (made == 0) {
    // 0 is the "none yet" value: take a second key and give key 0 back.
    Tls::Key second = Tls::CreateKey(&ThreadExit);
    // Key 0 is given back only after the second key exists; otherwise the system could hand out 0
    // again.
    Tls::DeleteKey(made);
    made = second;
  }
  Tls::Key expected = 0;
  // Threads may race to this point. The loser deletes its own key and returns the winner's, which
  // the failed exchange left in expected. OUT_OF_INDEXES is published too, so a failure is not
  // retried.
  if (g_key.compare_exchange_strong(expected, made)) return made;
  if (made != Tls::OUT_OF_INDEXES) Tls::DeleteKey(made);
  return expected;
}

Container* GetContainer(bool create) {
  Tls::Key key = GetKey();
  if (key == Tls::OUT_OF_INDEXES) return nullptr;
  auto* container = static_cast<Container*>(Tls::GetValue(key));
  if (!container && create) {
    container = new (std::nothrow) Container;
    if (container && !Tls::SetValue(key, container)) {
      delete container;
      container = nullptr;
    }
  }
  return container;
}

struct ExitHook {
  ExitHook() { std::atexit(&ShutdownThreadLocalStorage); }
} g_exitHook;

}  // namespace

std::int32_t NextSlot() { return g_nextSlot.fetch_add(1); }

void* GetSlotValue(std::int32_t slot) {
  if (g_shutDown.load()) return nullptr;
  Tls::Key key = GetKey();
  if (key == Tls::OUT_OF_INDEXES) {
    AssertFailed("container", kFile, 133);
    return nullptr;
  }
  auto* container = static_cast<Container*>(Tls::GetValue(key));
  if (!container) return nullptr;
  auto it = container->find(slot);
  return it == container->end() ? nullptr : it->second.value;
}

bool SetSlotValue(std::int32_t slot, void* value, TlsObject::ReleaseCallback release) {
  if (g_shutDown.load()) return false;
  Container* container = GetContainer(true);
  if (!container) {
    AssertFailed("container", kFile, 153);
    return true;
  }
  Entry& entry = (*container)[slot];
  entry.value = value;
  entry.release = release;
  return true;
}

bool FreeSlot(std::int32_t slot) {
  if (g_shutDown.load()) return true;
  Container* container = GetContainer(false);
  if (!container) return true;
  auto it = container->find(slot);
  if (it == container->end()) return true;
  // Copied and erased before the callback runs, so a callback that frees or sets the same slot
  // meets a consistent map.
  Entry entry = it->second;
  container->erase(it);
  if (entry.value && entry.release) entry.release(entry.value);
  return true;
}

}  // namespace TlsImpl

void ShutdownThreadLocalStorage() {
  using namespace TlsImpl;
  if (g_shutDown.load()) return;
  // Read directly rather than through GetKey, so that exit doesn't create a key just to find it
  // empty.
  Tls::Key key = g_key.load();
  if (key != 0 && key != Tls::OUT_OF_INDEXES) {
    auto* container = static_cast<Container*>(Tls::GetValue(key));
    if (container) {
      // Detached first, so callbacks that use slots don't touch the map being walked.
      Tls::SetValue(key, nullptr);
      ReleaseContainer(container);
    }
  }
  // Set last: slots still work while the callbacks run.
  g_shutDown.store(true);
}

bool IsThreadLocalStorageShutDown() { return TlsImpl::g_shutDown.load(); }

}  // namespace Common
