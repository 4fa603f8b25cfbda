/*
 * Declares key and value objects as thin handles over a shared node. They hold no registry data of
 * their own, so objects over the same node see each other's changes at once, and a deletion made
 * through one key reaches the others through the node.
 */
#pragma once
// The key, value and iterator objects handed out to callers, each over one
// node (which keeps its place, and the chain to the root, alive).
#include <memory>

#include "core/common/registry/linux/node.h"
#include "core/include/common/registry/registry.h"

namespace Common::Registry {

class RegKeyImpl : public RegKey {
 public:
  // The node must not be null, as the methods use it without a test.
  explicit RegKeyImpl(std::shared_ptr<Node> node) : m_node(std::move(node)) {}
  using RegKey::DeleteSubkey;
  using RegKey::DeleteValue;
  using RegKey::OpenSubkey;
  using RegKey::OpenValue;
  Error GetName(UString& out) override;
  std::unique_ptr<ValueIterator> CreateValueIterator() override;
  std::unique_ptr<KeyIterator> CreateKeyIterator() override;
  Error CreateValue(const UString& name, std::unique_ptr<RegValue>& out, bool flag) override;
  Error OpenValue(const UString& name, std::unique_ptr<RegValue>& out, bool flag) override;
  Error DeleteValue(const UString& name) override;
  Error CreateSubkey(const UString& path, std::unique_ptr<RegKey>& out, bool flag) override;
  Error OpenSubkey(const UString& path, std::unique_ptr<RegKey>& out) override;
  Error DeleteSubkey(const UString& path) override;
  // Needs no walk of its own: on the way through DeleteSubkey, Node::Delete also invalidates the
  // live nodes below the key.
  Error DeleteSubkeyTree(const UString& path) override { return DeleteSubkey(path); }

 private:
  std::shared_ptr<Node> m_node;
};

class RegValueImpl : public RegValue {
 public:
  explicit RegValueImpl(std::shared_ptr<Node> node) : m_node(std::move(node)) {}
  Error GetValue(RegValueVariant& out, bool flag) override;
  Error SetValue(const RegValueVariant& value, bool flag) override;
  Error GetName(UString& out) override;

 private:
  std::shared_ptr<Node> m_node;
};

}  // namespace Common::Registry
