#pragma once
// What a registry node stands for: a mount-tree entry, a mount directory, a
// key file or an element inside one. Items take no lock of their own; the
// node that owns an item guards it.
#include <memory>

#include "core/common/error.h"
#include "core/common/ustring.h"

namespace Common::Registry {

enum ItemSort { KEY = 0, VALUE = 1 };

struct DirectoryMount;

// The attributes and first text of a value element. Names are narrowed to
// 8 bits by keeping each unit's low byte. The setters mark the file modified.
class ItemProps {
 public:
  virtual ~ItemProps() = default;
  virtual Common::UString GetAttribute(const Common::UString& name) = 0;
  virtual void SetAttribute(const Common::UString& name, const Common::UString& value) = 0;
  virtual Common::UString GetText() = 0;
  virtual void SetText(const Common::UString& text) = 0;
};

class Item;

class ItemIterator {
 public:
  virtual ~ItemIterator() = default;
  virtual void Next() = 0;
  virtual bool IsValid() = 0;
  virtual Common::UString GetName() = 0;
  virtual ItemSort GetSort() = 0;
  virtual Common::Error OpenItem(std::unique_ptr<Item>& out) = 0;
  // Whether Delete can succeed; checked before any live node is invalidated,
  // so a refused deletion leaves the objects held on the child usable.
  virtual Common::Error CanDelete() { return Common::Error(); }
  virtual Common::Error Delete() = 0;
};

class Item {
 public:
  virtual ~Item() = default;
  virtual std::unique_ptr<ItemIterator> CreateIterator() = 0;
  virtual std::unique_ptr<ItemProps> GetProps() = 0;
  virtual void MarkDeleted() = 0;
  virtual Common::Error CreateSubitem(ItemSort sort, const Common::UString& name, std::unique_ptr<Item>& out) = 0;
};

class ItemFab {
 public:
  virtual ~ItemFab() = default;
  virtual Common::Error Create(const DirectoryMount& mount, std::unique_ptr<Item>& out) = 0;
};

// "v" or "k" followed by the name: how a node records its children.
Common::UString MakeChildId(ItemSort sort, const Common::UString& name);

// Both sides upper-cased, as names are matched throughout the registry.
Common::UString UpperName(const Common::UString& name);

// Cuts each unit to its low byte.
std::string NarrowName(const Common::UString& name);

}  // namespace Common::Registry
