/*
 * Carries an object from allocation, which also marks the library started, to its final release,
 * and makes the cell that leads to its proxy on first demand.
 */
#include "processor/ref/ref.h"

#include <new>

#include "core/common/assert.h"
#include "core/common/recursive_lock.h"
#include "processor/ref/library_start.h"

namespace Processor {
namespace {

constexpr const char kSource[] = "processor/ref/ref";

// Serialises the making of proxy cells.
constinit Common::RecursiveLock g_referenceLock;

}  // namespace

RefObject::~RefObject() { DetachProxy(true); }

void RefObject::FinalRelease() {
  // The cell survives this call; the destructor detaches again and frees it, along with a proxy
  // made in between.
  if (DetachProxy(false)) delete this;
}

void* RefObject::Allocate(std::size_t size) {
  Initialize();
  return ::operator new(size);
}

void RefObject::Free(void* block) noexcept { ::operator delete(block); }

bool RefObject::TryAddRef() noexcept {
  std::int64_t current = count.load(std::memory_order_relaxed);
  while (current > 0) {
    // A failed exchange reloads current, so the loop sees a count that has just reached zero and
    // gives up.
    if (count.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
      return true;
  }
  return false;
}

RefCell* RefObject::GetGCData() {
  if (RefCell* cell = _GCData.load(std::memory_order_acquire)) return cell;
  Common::RecursiveLockGuard guard(g_referenceLock);
  // Another thread may have made the cell while this one waited; without a second look
  // CreateGCData would report it.
  if (RefCell* cell = _GCData.load(std::memory_order_acquire)) return cell;
  return CreateGCData();
}

RefCell* RefObject::CreateGCData() {
  Common::RecursiveLockGuard guard(g_referenceLock);
  RefCell* existing = _GCData.load(std::memory_order_acquire);
  if (existing) {
    AssertFailed("_GCData == 0", kSource, 96);
    return existing;
  }
  auto* cell = new RefCell(nullptr);
  _GCData.store(cell, std::memory_order_release);
  return cell;
}

}  // namespace Processor
