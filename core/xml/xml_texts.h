#pragma once
// The texts of one element, indexed like a vector: text i stands before
// child i, the last one before the end tag. While every text is empty (most
// elements, and whole flat documents) only their number is kept; the texts
// are allocated on the first access that may change one.
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "core/common/ustring.h"

class xml_texts {
 public:
  explicit xml_texts(std::size_t count = 0) : m_count(count) {}
  xml_texts(std::initializer_list<Common::UString> texts) : m_count(texts.size()), m_texts(texts) {}
  xml_texts(const xml_texts& other) = default;
  xml_texts(xml_texts&& other) noexcept : m_count(other.m_count), m_texts(std::move(other.m_texts)) {
    other.m_count = 0;
  }
  xml_texts& operator=(const xml_texts& other) {
    if (this != &other) *this = xml_texts(other);
    return *this;
  }
  xml_texts& operator=(xml_texts&& other) noexcept {
    m_count = other.m_count;
    m_texts = std::move(other.m_texts);
    other.m_count = 0;
    return *this;
  }

  std::size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }

  const Common::UString& operator[](std::size_t i) const { return m_texts.empty() ? Empty() : m_texts[i]; }
  Common::UString& operator[](std::size_t i) { return Texts()[i]; }
  const Common::UString& back() const { return (*this)[m_count - 1]; }
  Common::UString& back() { return Texts().back(); }

  // Inserts `text` before text `pos` (pos == size() appends).
  void insert(std::size_t pos, Common::UString text) {
    if (m_texts.empty() && text.empty()) {
      ++m_count;
      return;
    }
    Texts().insert(Texts().begin() + static_cast<std::ptrdiff_t>(pos), std::move(text));
    ++m_count;
  }
  void erase(std::size_t pos) {
    if (!m_texts.empty()) m_texts.erase(m_texts.begin() + static_cast<std::ptrdiff_t>(pos));
    --m_count;
  }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Common::UString;
    using difference_type = std::ptrdiff_t;
    using pointer = const Common::UString*;
    using reference = const Common::UString&;
    const_iterator(const xml_texts* texts, std::size_t at) : m_owner(texts), m_at(at) {}
    reference operator*() const { return (*m_owner)[m_at]; }
    pointer operator->() const { return &(*m_owner)[m_at]; }
    const_iterator& operator++() {
      ++m_at;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++m_at;
      return before;
    }
    bool operator==(const const_iterator& other) const { return m_owner == other.m_owner && m_at == other.m_at; }
    bool operator!=(const const_iterator& other) const { return !(*this == other); }

   private:
    const xml_texts* m_owner;
    std::size_t m_at;
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, m_count); }

 private:
  static const Common::UString& Empty() {
    static const Common::UString empty;
    return empty;
  }
  std::vector<Common::UString>& Texts() {
    if (m_texts.empty()) m_texts.resize(m_count);
    return m_texts;
  }

  std::size_t m_count;
  std::vector<Common::UString> m_texts;  // empty while every text is empty, else all of them
};
