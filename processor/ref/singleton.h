#pragma once
// One shared instance of T (a RefObject) per process, created on first
// access and registered in the shutdown chain, which keeps it alive until
// the library shuts down. An instance created after that is not registered
// and lives as long as its users. The next access after an instance died
// creates a new one.
#include <atomic>

#include "core/common/recursive_lock.h"
#include "processor/ref/ref.h"
#include "processor/ref/shutdown_chain.h"

namespace Processor {

template <class T, bool Shutdown>
class SingletonShutdown;

template <class T>
class SingletonShutdown<T, true> : public T, public SingletonBase<true> {
 public:
  SingletonShutdown() { RegisterInShutdownChain(this, static_cast<RefObject*>(this)); }
  ~SingletonShutdown() override { RemoveFromShutdownChain(this); }
};

template <class T, bool Shutdown>
class Singleton;

template <class T>
class Singleton<T, true> final : public SingletonShutdown<T, true> {
 public:
  // A reference to the instance, created when there is none.
  static RefPtr<T> Get() {
    Common::RecursiveLockGuard guard(s_lock);
    if (Singleton* instance = s_instance.load(std::memory_order_acquire)) {
      // Taken back from a count of zero: its FinalRelease is under way, and
      // dropping this reference will call it once more.
      if (instance->count.fetch_add(1, std::memory_order_relaxed) == 0) ++instance->m_revived;
      return RefPtr<T>::Adopt(instance);
    }
    // A throwing constructor frees the memory and leaves nothing published.
    auto* instance = new Singleton();
    s_instance.store(instance, std::memory_order_release);
    return RefPtr<T>::Adopt(instance);
  }

  // Another thread may have taken a new reference (or published a newer
  // instance) since the count reached zero: then the instance stays. Only
  // the last of the calls that revivals bring may destroy it: an earlier
  // one cannot tell whether a thread that dropped the count to zero again
  // is still on its way here.
  void FinalRelease() override {
    Common::RecursiveLockGuard guard(s_lock);
    if (m_revived > 0) {
      --m_revived;
      return;
    }
    Singleton* self = this;
    if (this->GetRefCount() != 0 || !s_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel))
      return;
    this->DetachProxy(false);
    delete this;
  }

 private:
  Singleton() = default;

  std::int64_t m_revived = 0;  // under s_lock: FinalRelease calls still owed

  static constinit inline Common::RecursiveLock s_lock{};
  static constinit inline std::atomic<Singleton*> s_instance{nullptr};
};

}  // namespace Processor
