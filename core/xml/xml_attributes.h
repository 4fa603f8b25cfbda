#pragma once
// The attributes of one element, kept in name order like a map from name to
// value. Most elements have none; they then cost one null pointer and no
// allocation, where an empty map would cost a tree header in every element.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/common/ustring.h"

class xml_attributes {
 public:
  using value_type = std::pair<std::string, Common::UString>;
  using iterator = value_type*;
  using const_iterator = const value_type*;

  xml_attributes() = default;
  xml_attributes(const xml_attributes& other)
      : m_items(other.empty() ? nullptr : std::make_unique<std::vector<value_type>>(*other.m_items)) {}
  xml_attributes(xml_attributes&&) noexcept = default;
  xml_attributes& operator=(const xml_attributes& other) {
    if (this != &other) *this = xml_attributes(other);
    return *this;
  }
  xml_attributes& operator=(xml_attributes&&) noexcept = default;

  bool empty() const { return size() == 0; }
  std::size_t size() const { return m_items ? m_items->size() : 0; }

  iterator begin() { return m_items ? m_items->data() : nullptr; }
  iterator end() { return m_items ? m_items->data() + m_items->size() : nullptr; }
  const_iterator begin() const { return m_items ? m_items->data() : nullptr; }
  const_iterator end() const { return m_items ? m_items->data() + m_items->size() : nullptr; }

  iterator find(const std::string& name) {
    iterator at = LowerBound(name);
    return at != end() && at->first == name ? at : end();
  }
  const_iterator find(const std::string& name) const { return const_cast<xml_attributes*>(this)->find(name); }
  std::size_t count(const std::string& name) const { return find(name) != end(); }

  // The value of `name`, inserted empty when absent.
  Common::UString& operator[](const std::string& name) { return emplace(name, Common::UString()).first->second; }
  // Inserts when absent; an existing value stays.
  std::pair<iterator, bool> emplace(const std::string& name, const Common::UString& value) {
    iterator at = LowerBound(name);
    if (at != end() && at->first == name) return {at, false};
    const std::ptrdiff_t index = at - begin();
    if (!m_items) {
      m_items = std::make_unique<std::vector<value_type>>();
      m_items->reserve(2);  // most elements that have attributes have one or two
    }
    auto placed = m_items->emplace(m_items->begin() + index, name, value);
    return {&*placed, true};
  }
  std::size_t erase(const std::string& name) {
    iterator at = find(name);
    if (at == end()) return 0;
    m_items->erase(m_items->begin() + (at - begin()));
    if (m_items->empty()) m_items.reset();
    return 1;
  }

 private:
  iterator LowerBound(const std::string& name) {
    return std::lower_bound(begin(), end(), name,
                            [](const value_type& item, const std::string& key) { return item.first < key; });
  }

  std::unique_ptr<std::vector<value_type>> m_items;
};
