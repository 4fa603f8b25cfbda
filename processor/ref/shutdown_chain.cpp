#include "processor/ref/shutdown_chain.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "core/common/recursive_lock.h"
#include "processor/ref/library_start.h"

namespace Processor {
namespace {

enum ChainState { kOpen = 0, kShutDown = 1, kHeadDestroyed = 2 };

struct ChainHead {
  ChainLink first;
  int state = kOpen;
  bool created = false;
};

constinit ChainHead g_head;

Common::RecursiveLock& ChainLock() {
  static Common::RecursiveLock lock;
  return lock;
}

// The typed side of every link: event 1 takes a reference to the new
// target's owner (the caller drops the old one, outside the weak-reference
// lock), event 3 hands out a new reference to the current owner.
std::intptr_t LinkCallback(void* user, int event, void* argument) {
  auto* link = static_cast<ChainLink*>(user);
  if (event == kWeakRefAssign) {
    auto* node = static_cast<SingletonBase<true>*>(argument);
    if (node) node->owner->AddRef();
    link->target = node;
  } else if (event == kWeakRefLock && link->target) {
    *static_cast<RefPtr<RefObject>*>(argument) = RefPtr<RefObject>(link->target->owner);
  }
  return 0;
}

// Points the link at `node` and returns the reference it held to its former
// target's owner.
RefPtr<RefObject> Point(ChainLink& link, SingletonBase<true>* node) {
  if (!link.ref) return {};
  RefObject* former = link.target ? link.target->owner : nullptr;
  AssignWeakRef(link.ref, nullptr, node);
  return RefPtr<RefObject>::Adopt(former);
}

WeakRef* MakeLink(ChainLink& link) { return CreateWeakRef(nullptr, kUnboundWeakRef, &link, LinkCallback); }

void DestroyLink(ChainLink& link) {
  DestroyWeakRef(std::exchange(link.ref, nullptr));
  link.target = nullptr;
}

void HeadExitHook() {
  ShutDownChain();
  Common::RecursiveLockGuard guard(ChainLock());
  g_head.state = kHeadDestroyed;
  Point(g_head.first, nullptr);
  DestroyLink(g_head.first);
}

}  // namespace

SingletonBase<true>::~SingletonBase() {
  DestroyLink(previous);
  DestroyLink(next);
}

void RegisterInShutdownChain(SingletonBase<true>* node, RefObject* owner) noexcept {
  node->owner = owner;
  RefPtr<RefObject> formerHeadReference;
  try {
    node->previous.ref = MakeLink(node->previous);
    node->next.ref = MakeLink(node->next);
    Common::RecursiveLockGuard guard(ChainLock());
    if (!g_head.created) {
      Initialize();
      g_head.first.ref = MakeLink(g_head.first);
      g_head.created = true;
      std::atexit(HeadExitHook);
    }
    if (g_head.state != kOpen || !g_head.first.ref) return;
    SingletonBase<true>* former = g_head.first.target;
    Point(node->next, former);
    formerHeadReference = Point(g_head.first, node);
    if (former) Point(former->previous, node);
  } catch (...) {
    // Unregistered: the singleton lives as long as its users.
    DestroyLink(node->previous);
    DestroyLink(node->next);
  }
}

void RemoveFromShutdownChain(SingletonBase<true>* node) noexcept {
  // Dropped after the lock is released; none of them is a last reference
  // to a node that is still linked.
  RefPtr<RefObject> dropped[4];
  Common::RecursiveLockGuard guard(ChainLock());
  SingletonBase<true>* previous = node->previous.target;
  SingletonBase<true>* next = node->next.target;
  const bool first = g_head.first.target == node;
  if (!previous && !next && !first) return;
  if (previous)
    dropped[0] = Point(previous->next, next);
  else if (first)
    dropped[0] = Point(g_head.first, next);
  if (next) dropped[1] = Point(next->previous, previous);
  dropped[2] = Point(node->previous, nullptr);
  dropped[3] = Point(node->next, nullptr);
}

void ShutDownChain() noexcept {
  Common::RecursiveLock& lock = ChainLock();
  lock.Lock();
  if (g_head.state != kOpen) {
    lock.Unlock();
    return;
  }
  RefPtr<RefObject> current;
  SingletonBase<true>* node = nullptr;
  if (g_head.first.ref) {
    LockWeakRef(g_head.first.ref, &current);
    node = g_head.first.target;
  }
  while (node) {
    lock.Unlock();
    RemoveFromShutdownChain(node);
    lock.Lock();
    RefPtr<RefObject> next;
    LockWeakRef(g_head.first.ref, &next);
    node = g_head.first.target;
    // The removed node's owner: a singleton nobody else holds dies here.
    current = std::move(next);
  }
  g_head.state = kShutDown;
  lock.Unlock();
}

}  // namespace Processor
