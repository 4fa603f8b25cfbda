#pragma once
// The shutdown chain: every registered singleton is a node at its front, so
// shutting the chain down releases them newest first. The links are unbound
// weak references that hold a reference to the owner of the node they point
// at: a registered singleton stays alive while it is in the chain.
#include "processor/ref/object.h"

namespace Processor {

template <bool Shutdown>
class SingletonBase;

// A link to a node; the typed side of an unbound weak reference.
struct ChainLink {
  SingletonBase<true>* target = nullptr;
  WeakRef* ref = nullptr;
};

template <>
class SingletonBase<true> {
 public:
  SingletonBase() = default;
  SingletonBase(const SingletonBase&) = delete;
  SingletonBase& operator=(const SingletonBase&) = delete;
  virtual ~SingletonBase();

  RefObject* owner = nullptr;
  ChainLink previous;
  ChainLink next;
};

// Called while a singleton is being constructed. After the chain has been
// shut down (or when registering fails) the node stays unregistered.
void RegisterInShutdownChain(SingletonBase<true>* node, RefObject* owner) noexcept;
// Links the node's neighbours to each other; a node not in the chain is left.
void RemoveFromShutdownChain(SingletonBase<true>* node) noexcept;
// Releases every node, newest first; only the first call does anything.
void ShutDownChain() noexcept;

}  // namespace Processor
