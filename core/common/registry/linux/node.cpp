/*
 * Finds, opens, creates and deletes registry children through item iterators, sharing one node
 * among the objects that hold the same child. A search walks an iterator to the wanted child;
 * GetOrCreateChildNode then hands back the live node recorded in m_children, or opens the item and
 * records a new node. Deletion leaves the node object standing without its item, so methods that
 * reach for m_item test it under the node's mutex first. That mutex is recursive because these
 * methods call one another while holding it.
 */
#include "core/common/registry/linux/node.h"

#include "core/common/assert.h"
#include "core/include/common/registry/registry_errors.h"

namespace Common::Registry {

using Lock = std::lock_guard<std::recursive_mutex>;

bool Node::HasItem() {
  Lock lock(m_mutex);
  return m_item != nullptr;
}

std::shared_ptr<Node> Node::GetChild(const UString& id) {
  Lock lock(m_mutex);
  auto found = m_children.find(id);
  return found == m_children.end() ? nullptr : found->second.lock();
}

void Node::AddChild(const UString& id, const std::shared_ptr<Node>& child) {
  Lock lock(m_mutex);
  // An entry whose node has ended counts as free and is overwritten; a live node under the id
  // trips the check and keeps its place.
  if (!DORNICK_ASSERT_AT(!GetChild(id), __FILE__, __LINE__)) return;
  m_children[id] = child;
}

// Goes through the live children first, so none keeps an item after this node has lost its own.
// MarkDeleted has to come before the reset: a modified key file is written back when its item
// ends, unless it was marked.
void Node::Invalidate() {
  Lock lock(m_mutex);
  if (!m_item) return;
  for (auto& [id, weak] : m_children) {
    if (std::shared_ptr<Node> child = weak.lock()) child->Invalidate();
  }
  m_item->MarkDeleted();
  m_item.reset();
}

std::unique_ptr<NodeIterator> Node::CreateNodeIterator() {
  Lock lock(m_mutex);
  if (!m_item) return nullptr;
  std::unique_ptr<ItemIterator> iterator = m_item->CreateIterator();
  if (!iterator) return nullptr;
  return std::make_unique<NodeIterator>(NodeIterator{shared_from_this(), std::move(iterator)});
}

Error Node::GetOrCreateChildNode(ItemIterator& iterator, std::shared_ptr<Node>& out) {
  Lock lock(m_mutex);
  const UString name = iterator.GetName();
  const UString id = MakeChildId(iterator.GetSort(), name);
  if (std::shared_ptr<Node> child = GetChild(id)) {
    out = std::move(child);
    return Error();
  }
  std::unique_ptr<Item> item;
  if (Error error = iterator.OpenItem(item)) return error;
  auto child = std::make_shared<Node>(name, shared_from_this(), std::move(item));
  AddChild(id, child);
  out = std::move(child);
  return Error();
}

Error Node::GetNode(NodeIterator& iterator, std::shared_ptr<Node>& out) {
  Node& node = *iterator.node;
  Lock lock(node.m_mutex);
  if (!node.m_item) return REG_ERROR(REG_ERROR_DELETED_ITEM);
  std::shared_ptr<Node> child;
  if (Error error = node.GetOrCreateChildNode(*iterator.iterator, child)) return error;
  // A recorded child outlives its deletion while some object holds it, and must not be handed out
  // without an item.
  if (!child->HasItem()) return REG_ERROR(REG_ERROR_DELETED_ITERATOR);
  out = std::move(child);
  return Error();
}

Error Node::TryHoldChild(ItemSort sort, const UString& name, std::shared_ptr<Node>& out, bool& existed) {
  Lock lock(m_mutex);
  std::unique_ptr<ItemIterator> iterator = m_item ? m_item->CreateIterator() : nullptr;
  if (!iterator) return REG_ERROR(REG_ERROR_DELETED_ITEM);
  const UString wanted = UpperName(MakeChildId(sort, name));
  for (; iterator->IsValid(); iterator->Next()) {
    if (UpperName(MakeChildId(iterator->GetSort(), iterator->GetName())) != wanted) continue;
    existed = true;
    return GetOrCreateChildNode(*iterator, out);
  }
  // A key file made in this registry is not in its directory before its
  // release; a second one over the same file would lose the first's changes.
  for (auto& [id, weak] : m_children) {
    std::shared_ptr<Node> child = weak.lock();
    if (child && child->HasItem() && UpperName(id) == wanted) {
      existed = true;
      out = std::move(child);
      return Error();
    }
  }
  std::unique_ptr<Item> item;
  if (Error error = m_item->CreateSubitem(sort, name, item)) return error;
  auto child = std::make_shared<Node>(name, shared_from_this(), std::move(item));
  AddChild(MakeChildId(sort, name), child);
  out = std::move(child);
  existed = false;
  return Error();
}

// For the KEY path "A\B" the first round matches A and steps into its node; the second matches B
// and returns an iterator standing on it, not yet opened. The returned node is therefore B's
// parent. A value is looked up by a single name, so a backslash in it finds nothing.
std::unique_ptr<NodeIterator> Node::FindItem(ItemSort sort, const UString& path) {
  std::shared_ptr<Node> node = shared_from_this();
  UString rest = path;
  for (;;) {
    const std::size_t slash = rest.find(u'\\');
    const bool more = slash != UString::npos;
    const UString name = rest.substr(0, slash);
    DORNICK_ASSERT_AT(!name.empty(), __FILE__, __LINE__);
    if (more && sort == VALUE) return nullptr;
    rest = more ? rest.substr(slash + 1) : UString();
    const ItemSort wanted = more ? KEY : sort;
    std::unique_ptr<NodeIterator> found = node->CreateNodeIterator();
    if (!found) return nullptr;
    const UString upper = UpperName(name);
    bool matched = false;
    {
      Lock lock(node->m_mutex);
      for (; node->m_item && found->iterator->IsValid(); found->iterator->Next()) {
        if (found->iterator->GetSort() == wanted && UpperName(found->iterator->GetName()) == upper) {
          matched = true;
          break;
        }
      }
    }
    if (!matched) return nullptr;
    if (!more) return found;
    std::shared_ptr<Node> child;
    if (GetNode(*found, child)) return nullptr;
    node = std::move(child);
  }
}

Error Node::Delete(NodeIterator& iterator) {
  Lock lock(m_mutex);
  if (!m_item) return REG_ERROR(REG_ERROR_DELETED_ITEM);
  // Refused deletions (mount keys, tree entries) leave every node alive.
  if (Error error = iterator.iterator->CanDelete()) return error;
  std::shared_ptr<Node> child = GetChild(MakeChildId(iterator.iterator->GetSort(), iterator.iterator->GetName()));
  // Live objects on the child lose their items before the stored child goes, so a key file held
  // open there is not written back afterwards.
  if (child) {
    if (!child->HasItem()) return REG_ERROR(REG_ERROR_DELETED_ITEM);
    child->Invalidate();
  }
  return iterator.iterator->Delete();
}

// The lock moves into the result and is held until the caller drops it. Null means that the item
// is gone or has no props, and the lock then ends here.
std::unique_ptr<LockedProps> Node::LockProps() {
  std::unique_lock<std::recursive_mutex> lock(m_mutex);
  std::unique_ptr<ItemProps> props = m_item ? m_item->GetProps() : nullptr;
  if (!props) return nullptr;
  return std::make_unique<LockedProps>(shared_from_this(), std::move(lock), std::move(props));
}

}  // namespace Common::Registry
