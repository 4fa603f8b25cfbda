#pragma once
// Weak references to reference objects, and the base that carries a mutex.
//
// A weak reference is a plain record with a callback that is its typed side:
// event 1 tells it the target it is being given, event 3 asks it for a strong
// reference to its current target. A bound reference (kind 7) follows the
// target's proxy and yields nothing once the target has started dying; an
// unbound one (kind 5) relies on its owner to keep the target valid.
#include <atomic>
#include <cstdint>

#include "core/common/mutex.h"
#include "processor/ref/ref.h"

namespace Processor {

struct RefProxy {
  std::atomic<std::int64_t> count;
  std::atomic<bool> dead;
};

inline constexpr std::int32_t kUnboundWeakRef = 5;
inline constexpr std::int32_t kBoundWeakRef = 7;
inline constexpr int kWeakRefAssign = 1;
inline constexpr int kWeakRefLock = 3;

using WeakRefCallback = std::intptr_t (*)(void* user, int event, void* argument);

struct WeakRef {
  RefProxy* proxy;
  std::int32_t kind;
  void* user;
  WeakRefCallback callback;
};

// The proxy in `cell`, made (count 1 for the cell) when there is none.
RefProxy* GetProxy(RefCell* cell);
// A new reference; a bound one to a given target holds the target's proxy.
WeakRef* CreateWeakRef(RefCell* target, std::int32_t kind, void* user, WeakRefCallback callback);
// Lets go of the current proxy, tells the callback (event 1, `argument`)
// and, when bound, follows the new target's proxy.
void AssignWeakRef(WeakRef* ref, RefCell* target, void* argument);
// Asks the callback (event 3) for a strong reference into `out`, unless the
// target has died; then `out` is left as it was.
void LockWeakRef(WeakRef* ref, void* out);
void DestroyWeakRef(WeakRef* ref);

// Typed bound weak pointer. Not copyable: the record points back at it.
template <class T>
class WeakPtr {
 public:
  explicit WeakPtr(T* target = nullptr)
      : m_target(target), m_ref(CreateWeakRef(target ? target->GetGCData() : nullptr, kBoundWeakRef, this, Callback)) {}
  WeakPtr(const WeakPtr&) = delete;
  WeakPtr& operator=(const WeakPtr&) = delete;
  ~WeakPtr() { DestroyWeakRef(m_ref); }

  void Assign(T* target) { AssignWeakRef(m_ref, target ? target->GetGCData() : nullptr, target); }
  RefPtr<T> Lock() const {
    RefPtr<T> out;
    LockWeakRef(m_ref, &out);
    return out;
  }

 private:
  static std::intptr_t Callback(void* user, int event, void* argument) {
    auto* self = static_cast<WeakPtr*>(user);
    if (event == kWeakRefAssign) {
      self->m_target = static_cast<T*>(argument);
    } else if (event == kWeakRefLock) {
      // The target may have dropped its last reference without having
      // marked its proxy yet: never revive it.
      if (self->m_target && self->m_target->TryAddRef())
        *static_cast<RefPtr<T>*>(argument) = RefPtr<T>::Adopt(self->m_target);
    }
    return 0;
  }

  T* m_target;
  WeakRef* m_ref;
};

// A base with a recursive mutex of its own.
class ProtectedObject {
 public:
  ProtectedObject();
  ProtectedObject(const ProtectedObject&) = delete;
  ProtectedObject& operator=(const ProtectedObject&) = delete;
  virtual ~ProtectedObject();

  Common::Mutex& GetMutex() noexcept { return *m_mutex; }

 private:
  Common::Mutex* m_mutex;
};

// Holds a ProtectedObject's mutex for a scope.
class ProtectedGuard {
 public:
  explicit ProtectedGuard(ProtectedObject& object) : m_mutex(object.GetMutex()) { m_mutex.Lock(); }
  ~ProtectedGuard() { m_mutex.Unlock(); }
  ProtectedGuard(const ProtectedGuard&) = delete;
  ProtectedGuard& operator=(const ProtectedGuard&) = delete;

 private:
  Common::Mutex& m_mutex;
};

}  // namespace Processor
