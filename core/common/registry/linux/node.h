#pragma once
// The registry of one OpenRegistryRoot call as a tree of nodes, one per key
// or value reached, each over one item. A node keeps its parent alive; the
// children map never keeps a child alive, so a node lives exactly as long as
// some object or child node holds it, and its item (with a key file's
// write-back) ends with it.
#include <map>
#include <memory>
#include <mutex>

#include "core/common/registry/linux/items.h"

namespace Common::Registry {

class Node;

// A node and an iterator over its item's children.
struct NodeIterator {
  std::shared_ptr<Node> node;
  std::unique_ptr<ItemIterator> iterator;
};

// A value's props with its node's mutex held until released.
class LockedProps {
 public:
  LockedProps(std::shared_ptr<Node> node, std::unique_lock<std::recursive_mutex> lock, std::unique_ptr<ItemProps> props)
      : m_node(std::move(node)), m_lock(std::move(lock)), m_props(std::move(props)) {}
  ItemProps& Props() { return *m_props; }

 private:
  std::shared_ptr<Node> m_node;
  std::unique_lock<std::recursive_mutex> m_lock;
  std::unique_ptr<ItemProps> m_props;
};

class Node : public std::enable_shared_from_this<Node> {
 public:
  Node(UString name, std::shared_ptr<Node> parent, std::unique_ptr<Item> item)
      : m_name(std::move(name)), m_parent(std::move(parent)), m_item(std::move(item)) {}

  const UString& Name() const { return m_name; }
  bool HasItem();
  std::recursive_mutex& Mutex() { return m_mutex; }

  std::shared_ptr<Node> GetChild(const UString& id);
  void AddChild(const UString& id, const std::shared_ptr<Node>& child);
  // Detaches this node and its live descendants from their items.
  void Invalidate();
  std::unique_ptr<NodeIterator> CreateNodeIterator();
  Error GetOrCreateChildNode(ItemIterator& iterator, std::shared_ptr<Node>& out);
  static Error GetNode(NodeIterator& iterator, std::shared_ptr<Node>& out);
  Error TryHoldChild(ItemSort sort, const UString& name, std::shared_ptr<Node>& out, bool& existed);
  // Walks the backslash-separated path; none when something on it is missing.
  std::unique_ptr<NodeIterator> FindItem(ItemSort sort, const UString& path);
  Error Delete(NodeIterator& iterator);
  std::unique_ptr<LockedProps> LockProps();

 private:
  const UString m_name;
  const std::shared_ptr<Node> m_parent;
  std::map<UString, std::weak_ptr<Node>> m_children;
  std::recursive_mutex m_mutex;
  // Declared last, so it ends first: a key file is written back while the
  // chain above it still stands.
  std::unique_ptr<Item> m_item;
};

}  // namespace Common::Registry
