/*
 * Lets weak references find out that their target is dying without touching the target itself. The
 * target's cell and each bound reference hold one count of a shared proxy, and the last to let go
 * deletes it. A dying object marks the proxy dead under the same lock that LockWeakRef holds while
 * it asks the callback for a strong reference, so the two can't overlap.
 */
#include "processor/ref/object.h"

#include "core/common/assert.h"
#include "core/common/recursive_lock.h"

namespace Processor {
namespace {

constexpr const char kSource[] = "processor/ref/object";

// Serialises proxy creation, assignment, locking and the marking of a proxy
// as dead, so that once a dying object has marked its proxy no weak
// reference yields it.
Common::RecursiveLock& WeakRefLock() {
  static Common::RecursiveLock lock;
  return lock;
}

// Under the weak-reference lock.
void DropProxy(RefProxy* proxy) {
  if (proxy->count.load(std::memory_order_relaxed) <= 0) {
    AssertFailed("RefCount > 0", kSource, 210);
    return;
  }
  // With two bound references the count is 3; the target's death takes it to 2, and the proxy
  // stays readable until both references let go.
  if (proxy->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete proxy;
}

}  // namespace

RefProxy* GetProxy(RefCell* cell) {
  Common::RecursiveLockGuard guard(WeakRefLock());
  RefProxy* proxy = cell->load(std::memory_order_acquire);
  if (!proxy) {
    proxy = new RefProxy{{1}, {false}};
    cell->store(proxy, std::memory_order_release);
  }
  if (proxy->count.load(std::memory_order_relaxed) <= 0) AssertFailed("proxy->GetRefCount() > 0", kSource, 115);
  return proxy;
}

WeakRef* CreateWeakRef(RefCell* target, std::int32_t kind, void* user, WeakRefCallback callback) {
  auto* ref = new WeakRef{nullptr, kind, user, callback};
  if (kind == kBoundWeakRef && target) {
    // Taken before GetProxy, which locks again, so that a dying target can't drop the cell's count
    // between the lookup and the increment.
    Common::RecursiveLockGuard guard(WeakRefLock());
    RefProxy* proxy = GetProxy(target);
    proxy->count.fetch_add(1, std::memory_order_relaxed);
    ref->proxy = proxy;
  }
  return ref;
}

void AssignWeakRef(WeakRef* ref, RefCell* target, void* argument) {
  if (!ref) {
    AssertFailed("ref != 0", kSource, 75);
    return;
  }
  Common::RecursiveLockGuard guard(WeakRefLock());
  if (RefProxy* old = ref->proxy) {
    ref->proxy = nullptr;
    DropProxy(old);
  }
  // Called for a null target and for unbound references too, since the typed side keeps its own
  // pointer to the target.
  if (ref->callback)
    ref->callback(ref->user, kWeakRefAssign, argument);
  else
    AssertFailed("Callback != 0", kSource, 173);
  if (ref->kind == kBoundWeakRef && target) {
    RefProxy* proxy = GetProxy(target);
    proxy->count.fetch_add(1, std::memory_order_relaxed);
    ref->proxy = proxy;
  }
}

void LockWeakRef(WeakRef* ref, void* out) {
  if (!ref) {
    AssertFailed("ref != 0", kSource, 89);
    return;
  }
  Common::RecursiveLockGuard guard(WeakRefLock());
  // An unbound reference has no proxy and goes straight to its callback. A live proxy doesn't
  // prove a nonzero count, so the callback must still check that.
  if (ref->proxy && ref->proxy->dead.load(std::memory_order_acquire)) return;
  if (ref->callback)
    ref->callback(ref->user, kWeakRefLock, out);
  else
    AssertFailed("Callback != 0", kSource, 173);
}

// The callback gets no event here, so whatever the typed side holds it must release itself.
void DestroyWeakRef(WeakRef* ref) {
  if (!ref) return;
  if (RefProxy* proxy = ref->proxy) {
    Common::RecursiveLockGuard guard(WeakRefLock());
    DropProxy(proxy);
  }
  delete ref;
}

// The exchange empties the cell, so a second call can't drop the same proxy twice.
bool RefObject::DetachProxy(bool freeCell) noexcept {
  RefCell* cell = _GCData.load(std::memory_order_acquire);
  if (!cell) return true;
  if (RefProxy* proxy = cell->exchange(nullptr, std::memory_order_acq_rel)) {
    Common::RecursiveLockGuard guard(WeakRefLock());
    proxy->dead.store(true, std::memory_order_release);
    DropProxy(proxy);
  }
  if (freeCell) {
    _GCData.store(nullptr, std::memory_order_release);
    delete cell;
  }
  return true;
}

ProtectedObject::ProtectedObject() : m_mutex(new Common::Mutex) { m_mutex->Init(); }

ProtectedObject::~ProtectedObject() {
  m_mutex->Destroy();
  delete m_mutex;
}

}  // namespace Processor
