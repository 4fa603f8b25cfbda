/*
 * Presents the elements of a loaded key file as registry items. Items, iterators and props are
 * thin views that hold a raw element pointer and the file's modified flag, and pass both on to the
 * objects they create. Changes go straight into the element tree and set the flag; writing the
 * file is left to whoever owns both.
 */
#include "core/common/registry/linux/tag_item.h"

#include "core/include/common/registry/registry_errors.h"

namespace Common::Registry {

std::unique_ptr<xml_tag> NewItemElement(ItemSort sort, const Common::UString& name) {
  auto element = std::make_unique<xml_tag>(sort == VALUE ? "value" : "key");
  element->setString("name", name);
  return element;
}

std::unique_ptr<ItemIterator> TagItem::CreateIterator() { return std::make_unique<Iterator>(m_element, m_modified); }

std::unique_ptr<ItemProps> TagItem::GetProps() { return std::make_unique<Props>(m_element, m_modified); }

Common::Error TagItem::CreateSubitem(ItemSort sort, const Common::UString& name, std::unique_ptr<Item>& out) {
  // The parent element takes ownership of the new one; the item wraps only the raw pointer that
  // comes back.
  xml_tag* child = m_element->insertChild(m_element->Text.size(), NewItemElement(sort, name));
  *m_modified = true;
  out = std::make_unique<TagItem>(child, m_modified);
  return Common::Error();
}

Common::UString TagItem::Iterator::GetName() {
  if (!IsValid()) return {};
  return m_element->Children[m_index]->getString("name", {});
}

// Past the end this answers KEY, the same as for a real key, so callers need IsValid to tell the
// two apart.
ItemSort TagItem::Iterator::GetSort() {
  return IsValid() && m_element->Children[m_index]->Name == "value" ? VALUE : KEY;
}

Common::Error TagItem::Iterator::OpenItem(std::unique_ptr<Item>& out) {
  if (!IsValid()) return REG_ERROR(REG_ERROR_DELETED_ITERATOR);
  out = std::make_unique<TagItem>(m_element->Children[m_index].get(), m_modified);
  return Common::Error();
}

// The index does not move, so it then names the child that followed: deleting B from A, B, C
// leaves the iterator on C, and calling Next as well would skip it.
Common::Error TagItem::Iterator::Delete() {
  if (!IsValid()) return REG_ERROR(REG_ERROR_TAG_REMOVE);
  *m_modified = true;
  xml_tag* child = m_element->Children[m_index].get();
  if (!m_element->removeChild(child)) return REG_ERROR(REG_ERROR_TAG_REMOVE);
  // removeChild gives up ownership, so the element is freed here. Items and props opened on it
  // hold raw pointers and must not be used afterwards.
  delete child;
  return Common::Error();
}

namespace {

// The element and every other "value" of its name beside it: a key file may
// hold several, and a change must reach the one the write-back keeps too.
template <typename Change>
void ChangeValue(xml_tag* element, const Change& change) {
  xml_tag* parent = element->Parent;
  // Keys, and an element without a parent, have no duplicates to keep in step and are changed
  // alone.
  if (element->Name != "value" || parent == nullptr) return change(*element);
  // Taken once before the loop, because the change may rewrite the "name" attribute itself.
  // Upper-casing makes "Path" and "PATH" the same value.
  const Common::UString name = UpperName(element->getString("name", {}));
  for (const auto& sibling : parent->Children) {
    if (sibling.get() == element || (sibling->Name == "value" && UpperName(sibling->getString("name", {})) == name))
      change(*sibling);
  }
}

}  // namespace

Common::UString TagItem::Props::GetAttribute(const Common::UString& name) {
  return m_element->getString(NarrowName(name), {});
}

void TagItem::Props::SetAttribute(const Common::UString& name, const Common::UString& value) {
  const std::string attribute = NarrowName(name);
  ChangeValue(m_element, [&](xml_tag& element) { element.setString(attribute, value); });
  *m_modified = true;
}

Common::UString TagItem::Props::GetText() { return m_element->Text.empty() ? Common::UString() : m_element->Text[0]; }

void TagItem::Props::SetText(const Common::UString& text) {
  ChangeValue(m_element, [&](xml_tag& element) {
    // An element may have no text at all, and index 0 must exist before it is assigned. Further
    // texts of the element stay as they are.
    if (element.Text.empty()) element.Text.insert(0, Common::UString());
    element.Text[0] = text;
  });
  *m_modified = true;
}

}  // namespace Common::Registry
