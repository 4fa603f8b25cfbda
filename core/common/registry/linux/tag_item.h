#pragma once
// An element of a key file: a "value" child is a value, every other child
// element a key. All elements of one file share that file's modified flag.
#include "core/common/registry/linux/items.h"
#include "core/xml/xml_tag.h"

namespace Common::Registry {

class TagItem : public Item {
 public:
  class Iterator;
  class Props;

  // `element` and `modified` belong to the key file, which outlives the item.
  TagItem(xml_tag* element, bool* modified) : m_element(element), m_modified(modified) {}

  std::unique_ptr<ItemIterator> CreateIterator() override;
  std::unique_ptr<ItemProps> GetProps() override;
  void MarkDeleted() override {}
  Common::Error CreateSubitem(ItemSort sort, const Common::UString& name, std::unique_ptr<Item>& out) override;

 private:
  xml_tag* m_element;
  bool* m_modified;
};

class TagItem::Iterator : public ItemIterator {
 public:
  Iterator(xml_tag* element, bool* modified) : m_element(element), m_modified(modified) {}
  void Next() override { ++m_index; }
  bool IsValid() override { return m_index < m_element->Children.size(); }
  Common::UString GetName() override;
  ItemSort GetSort() override;
  Common::Error OpenItem(std::unique_ptr<Item>& out) override;
  Common::Error Delete() override;

 private:
  xml_tag* m_element;
  bool* m_modified;
  std::size_t m_index = 0;
};

class TagItem::Props : public ItemProps {
 public:
  Props(xml_tag* element, bool* modified) : m_element(element), m_modified(modified) {}
  Common::UString GetAttribute(const Common::UString& name) override;
  void SetAttribute(const Common::UString& name, const Common::UString& value) override;
  Common::UString GetText() override;
  void SetText(const Common::UString& text) override;

 private:
  xml_tag* m_element;
  bool* m_modified;
};

// A new "value" (VALUE) or "key" (KEY) element with the attribute "name" and
// one empty text.
std::unique_ptr<xml_tag> NewItemElement(ItemSort sort, const Common::UString& name);

}  // namespace Common::Registry
