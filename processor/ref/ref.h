#pragma once
// Intrusive reference counting for the text library's objects (formats,
// converters, the variant allocator, the singletons). An object starts with
// one reference, its creator's; dropping the last one calls FinalRelease,
// which by default destroys it. Weak references (ref/object.h) reach an
// object through its proxy, which outlives it and says whether it died.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace Processor {

struct RefProxy;
// One heap word holding the object's proxy, made when a bound weak
// reference first needs it.
using RefCell = std::atomic<RefProxy*>;

class RefObject {
 public:
  RefObject() noexcept = default;
  RefObject(const RefObject&) = delete;
  RefObject& operator=(const RefObject&) = delete;
  // Detaches the proxy and frees the cell.
  virtual ~RefObject();
  // Called when the count drops to zero: detaches the proxy and destroys
  // the object.
  virtual void FinalRelease();

  // Memory of every reference object; Allocate also marks the library as
  // started.
  static void* Allocate(std::size_t size);
  static void Free(void* block) noexcept;
  static void* operator new(std::size_t size) { return Allocate(size); }
  static void operator delete(void* block) noexcept { Free(block); }

  void AddRef() noexcept { count.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept {
    if (count.fetch_sub(1, std::memory_order_acq_rel) == 1) FinalRelease();
  }
  // Takes a reference unless the object is already dying (count zero).
  bool TryAddRef() noexcept;
  std::int64_t GetRefCount() const noexcept { return count.load(std::memory_order_acquire); }

  // Marks the proxy (if any) dead and lets go of it; frees the cell when
  // asked. Always true.
  bool DetachProxy(bool freeCell) noexcept;
  // The object's cell, made under the library's reference lock on first need.
  RefCell* GetGCData();
  // Makes the cell; reports "_GCData == 0" when there is one already and
  // returns that one.
  RefCell* CreateGCData();

  std::atomic<std::int64_t> count{1};
  std::atomic<RefCell*> _GCData{nullptr};
};

// A strong reference: holds one count of its object.
template <class T>
class RefPtr {
 public:
  RefPtr() noexcept = default;
  RefPtr(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)
  // Takes a new reference to `object`.
  explicit RefPtr(T* object) noexcept : m_object(object) {
    if (m_object) m_object->AddRef();
  }
  // Takes over a reference the caller already holds.
  static RefPtr Adopt(T* object) noexcept {
    RefPtr p;
    p.m_object = object;
    return p;
  }
  RefPtr(const RefPtr& other) noexcept : RefPtr(other.m_object) {}
  RefPtr(RefPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  RefPtr& operator=(RefPtr other) noexcept {
    std::swap(m_object, other.m_object);
    return *this;
  }
  ~RefPtr() { Reset(); }

  void Reset() noexcept {
    if (T* object = std::exchange(m_object, nullptr)) object->Release();
  }
  // Gives up the reference without dropping it.
  T* Detach() noexcept { return std::exchange(m_object, nullptr); }

  T* Get() const noexcept { return m_object; }
  T* operator->() const noexcept { return m_object; }
  T& operator*() const noexcept { return *m_object; }
  explicit operator bool() const noexcept { return m_object != nullptr; }

 private:
  T* m_object = nullptr;
};

// Creates T (count 1) and hands over that reference.
template <class T, class... Args>
RefPtr<T> MakeRef(Args&&... args) {
  return RefPtr<T>::Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace Processor
