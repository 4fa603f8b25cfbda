/*
 * Turns calls on keys, values and iterators into node operations, and the nodes reached into new
 * objects. Searches go through FindItem and GetNode, creation through TryHoldChild, and a value's
 * type and text through LockProps, which keeps the value's node locked meanwhile. After a deletion
 * the objects held on the key or value remain: the name still answers, while operations that need
 * the item fail, return null or end the iteration.
 */
#include "core/common/registry/linux/reg_key_impl.h"

#include "core/common/registry/linux/value_codec.h"
#include "core/include/common/registry/registry_errors.h"

namespace Common::Registry {
namespace {

UString U(const char* ascii) { return UString(ascii, ascii + std::char_traits<char>::length(ascii)); }

using Lock = std::lock_guard<std::recursive_mutex>;

// Stands on children of one sort only; every step takes the node's mutex
// and stops touching the item iterator once the node has lost its item.
template <class Base, ItemSort kSort>
class NodeIteratorImpl : public Base {
 public:
  // Skip runs at once, so a new iterator already stands on a child of kSort or at the end. Over
  // the children value, key, value, a KEY iterator starts on the second and one Next ends it.
  explicit NodeIteratorImpl(std::unique_ptr<NodeIterator> iterator) : m_it(std::move(iterator)) { Skip(); }
  void Next() override {
    Lock lock(m_it->node->Mutex());
    if (!m_it->node->HasItem() || !m_it->iterator->IsValid()) return;
    m_it->iterator->Next();
    Skip();
  }
  bool IsValid() override {
    Lock lock(m_it->node->Mutex());
    return m_it->node->HasItem() && m_it->iterator->IsValid();
  }

 protected:
  // The mutex is held from the test through GetNode, which takes it again, so the item cannot
  // vanish in between. Null stands alike for the end, a deleted node and a child that would not
  // open.
  std::shared_ptr<Node> CurrentNode() {
    Lock lock(m_it->node->Mutex());
    std::shared_ptr<Node> child;
    if (!m_it->node->HasItem() || !m_it->iterator->IsValid() || Node::GetNode(*m_it, child)) return nullptr;
    return child;
  }

 private:
  void Skip() {
    Lock lock(m_it->node->Mutex());
    while (m_it->node->HasItem() && m_it->iterator->IsValid() && m_it->iterator->GetSort() != kSort) {
      m_it->iterator->Next();
    }
  }

  std::unique_ptr<NodeIterator> m_it;
};

class KeyIteratorImpl : public NodeIteratorImpl<RegKey::KeyIterator, KEY> {
 public:
  using NodeIteratorImpl::NodeIteratorImpl;
  std::unique_ptr<RegKey> Current() override {
    std::shared_ptr<Node> node = CurrentNode();
    return node ? std::make_unique<RegKeyImpl>(std::move(node)) : nullptr;
  }
  std::unique_ptr<RegKey> CurrentKey() override { return Current(); }
};

class ValueIteratorImpl : public NodeIteratorImpl<RegKey::ValueIterator, VALUE> {
 public:
  using NodeIteratorImpl::NodeIteratorImpl;
  std::unique_ptr<RegValue> Current() override {
    std::shared_ptr<Node> node = CurrentNode();
    return node ? std::make_unique<RegValueImpl>(std::move(node)) : nullptr;
  }
  std::unique_ptr<RegValue> CurrentValue() override { return Current(); }
};

}  // namespace

Error RegKeyImpl::GetName(UString& out) {
  out = m_node->Name();
  return Error();
}

std::unique_ptr<RegKey::ValueIterator> RegKeyImpl::CreateValueIterator() {
  std::unique_ptr<NodeIterator> iterator = m_node->CreateNodeIterator();
  if (!iterator) return nullptr;
  return std::make_unique<ValueIteratorImpl>(std::move(iterator));
}

std::unique_ptr<RegKey::KeyIterator> RegKeyImpl::CreateKeyIterator() {
  std::unique_ptr<NodeIterator> iterator = m_node->CreateNodeIterator();
  if (!iterator) return nullptr;
  return std::make_unique<KeyIteratorImpl>(std::move(iterator));
}

Error RegKeyImpl::CreateValue(const UString& name, std::unique_ptr<RegValue>& out, bool) {
  std::shared_ptr<Node> node;
  bool existed = false;
  if (Error error = m_node->TryHoldChild(VALUE, name, node, existed)) return error;
  std::unique_ptr<LockedProps> props = node->LockProps();
  if (!props) return REG_ERROR(REG_ERROR_VALUE_READ);
  // An existing value keeps its type and text; a new one gets a type at once, so that a GetValue
  // before the first SetValue has one to pass on.
  if (!existed) {
    props->Props().SetAttribute(U("type"), U("TString"));
    props->Props().SetText(UString());
  }
  out = std::make_unique<RegValueImpl>(std::move(node));
  return Error();
}

Error RegKeyImpl::OpenValue(const UString& name, std::unique_ptr<RegValue>& out, bool) {
  std::unique_ptr<NodeIterator> found = m_node->FindItem(VALUE, name);
  if (!found) return REG_ERROR_WITH(REG_ERROR_VALUE_NOT_FOUND, "Value", name);
  std::shared_ptr<Node> node;
  if (Error error = Node::GetNode(*found, node)) return error;
  out = std::make_unique<RegValueImpl>(std::move(node));
  return Error();
}

Error RegKeyImpl::DeleteValue(const UString& name) {
  std::unique_ptr<NodeIterator> found = m_node->FindItem(VALUE, name);
  if (!found) return REG_ERROR_WITH(REG_ERROR_VALUE_NOT_FOUND, "Value", name);
  // A key file may hold several values of the name and the lookup finds the
  // first: each goes, or the next would stand in for the deleted one.
  do {
    std::shared_ptr<Node> node;
    if (Error error = Node::GetNode(*found, node)) return error;
    std::unique_ptr<LockedProps> props = node->LockProps();
    if (!props) return REG_ERROR_WITH(REG_ERROR_VALUE_READ, "Value", name);
    if (Error error = found->node->Delete(*found)) return error;
    props.reset();
    // Names match without regard to case: with "Run" and "RUN" stored, the first round removes
    // one, the second the other, and the search after that ends the loop. An error in a later
    // round leaves the earlier values deleted.
    found = m_node->FindItem(VALUE, name);
  } while (found);
  return Error();
}

// Opens or makes each component under the one before: for "A\B", A comes first, then start moves
// to 2 and B follows below it. A child keeps its parent alive, so the pointer to A may be dropped.
// When a later component fails, nothing here takes back the keys already made.
Error RegKeyImpl::CreateSubkey(const UString& path, std::unique_ptr<RegKey>& out, bool) {
  std::shared_ptr<Node> node = m_node;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find(u'\\', start);
    const UString component = path.substr(start, slash == UString::npos ? UString::npos : slash - start);
    std::shared_ptr<Node> child;
    bool existed = false;
    if (Error error = node->TryHoldChild(KEY, component, child, existed)) return error;
    node = std::move(child);
    if (slash == UString::npos) break;
    start = slash + 1;
  }
  out = std::make_unique<RegKeyImpl>(std::move(node));
  return Error();
}

// A key on the way that is missing or will not open gives the not-found error, since FindItem
// answers null for both; the last key's own opening error comes through as it is.
Error RegKeyImpl::OpenSubkey(const UString& path, std::unique_ptr<RegKey>& out) {
  std::unique_ptr<NodeIterator> found = m_node->FindItem(KEY, path);
  if (!found) return REG_ERROR_WITH(REG_ERROR_SUBKEY_NOT_FOUND, "Key", path);
  std::shared_ptr<Node> node;
  if (Error error = Node::GetNode(*found, node)) return error;
  out = std::make_unique<RegKeyImpl>(std::move(node));
  return Error();
}

Error RegKeyImpl::DeleteSubkey(const UString& path) {
  std::unique_ptr<NodeIterator> found = m_node->FindItem(KEY, path);
  if (!found) return REG_ERROR_WITH(REG_ERROR_SUBKEY_NOT_FOUND, "Key", path);
  // FindItem stops on the last component without entering it, so for "A\B" the deletion runs on
  // A's node.
  return found->node->Delete(*found);
}

Error RegValueImpl::GetValue(RegValueVariant& out, bool) {
  std::unique_ptr<LockedProps> props = m_node->LockProps();
  if (!props) return REG_ERROR(REG_ERROR_VALUE_READ);
  return Deserialize(props->Props().GetAttribute(U("type")), props->Props().GetText(), out);
}

// Type and text change under one lock, so a reader of this node never sees the new type with the
// old text.
Error RegValueImpl::SetValue(const RegValueVariant& value, bool) {
  std::unique_ptr<LockedProps> props = m_node->LockProps();
  if (!props) return REG_ERROR(REG_ERROR_VALUE_READ);
  UString type, text;
  Serialize(value, type, text);
  props->Props().SetAttribute(U("type"), type);
  props->Props().SetText(text);
  return Error();
}

Error RegValueImpl::GetName(UString& out) {
  out = m_node->Name();
  return Error();
}

}  // namespace Common::Registry
