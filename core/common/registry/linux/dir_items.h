#pragma once
// The items above the key files: entries of the mount tree (MemItem, the
// RootItem owning the tree) and mount directories (CommonDirItem), whose
// entries are key files.
#include <memory>

#include "core/common/registry/linux/items.h"
#include "core/common/registry/linux/standard_tree.h"
#include "core/include/file/dir.h"

namespace Common::Registry {

// Makes the item of a mount, creating the mount's directory on the way.
class CommonDirItemFab : public ItemFab {
 public:
  explicit CommonDirItemFab(std::unique_ptr<rio_dir> base) : m_base(std::move(base)) {}
  Error Create(const DirectoryMount& mount, std::unique_ptr<Item>& out) override;

 private:
  std::unique_ptr<rio_dir> m_base;
};

// An inner entry of the mount tree; nothing can be made or removed below it.
class MemItem : public Item {
 public:
  class Iterator;
  MemItem(const StandardTree* entry, ItemFab* fab) : m_entry(entry), m_fab(fab) {}
  std::unique_ptr<ItemIterator> CreateIterator() override;
  std::unique_ptr<ItemProps> GetProps() override { return nullptr; }
  void MarkDeleted() override {}
  Error CreateSubitem(ItemSort sort, const UString& name, std::unique_ptr<Item>& out) override;

 private:
  const StandardTree* m_entry;
  ItemFab* m_fab;
};

// The root entry, owning the tree and the fab (and with it the base directory).
class RootItem : public MemItem {
 public:
  RootItem(std::unique_ptr<StandardTree> tree, std::unique_ptr<ItemFab> fab);

 private:
  std::unique_ptr<StandardTree> m_standardTreeHolder;
  std::unique_ptr<ItemFab> m_fab;
};

// A mount directory: every entry is a key, a file named prefix + key + suffix.
class CommonDirItem : public Item {
 public:
  class Iterator;
  CommonDirItem(std::unique_ptr<rio_dir> dir, UString prefix, UString suffix)
      : m_dir(std::move(dir)), m_prefix(std::move(prefix)), m_suffix(std::move(suffix)) {}
  std::unique_ptr<ItemIterator> CreateIterator() override;
  std::unique_ptr<ItemProps> GetProps() override { return nullptr; }
  void MarkDeleted() override {}
  Error CreateSubitem(ItemSort sort, const UString& name, std::unique_ptr<Item>& out) override;

 private:
  std::unique_ptr<rio_dir> m_dir;
  UString m_prefix;
  UString m_suffix;
};

}  // namespace Common::Registry
