/*
 * Implements copying, moving and comparing of name keys. The rule throughout is that m_name points
 * into the key's own m_storage when m_owned is set, and at shared text otherwise.
 */
#include "enterprise/common/por/name_key.h"

#include <cstring>
#include <utility>

namespace Por {

NameKey NameKey::FromText(std::string text) {
  NameKey key;
  key.m_storage = std::move(text);
  key.m_name = key.m_storage.c_str();
  key.m_owned = true;
  return key;
}

// Call only after m_storage has its final content, as an owned name is pointed at that buffer.
void NameKey::Take(const NameKey& other) {
  m_hash = other.m_hash;
  m_owned = other.m_owned;
  m_name = m_owned ? m_storage.c_str() : other.m_name;
}

NameKey::NameKey(const NameKey& other) : m_storage(other.m_owned ? other.m_storage : std::string()) { Take(other); }

NameKey::NameKey(NameKey&& other) noexcept : m_storage(std::move(other.m_storage)) {
  // The moved string may have left its small buffer: point at the new home.
  Take(other);
  other.m_name = "";
  other.m_owned = false;
  other.m_hash = 0;
}

NameKey& NameKey::operator=(const NameKey& other) {
  if (this != &other) {
    m_storage = other.m_owned ? other.m_storage : std::string();
    Take(other);
  }
  return *this;
}

NameKey& NameKey::operator=(NameKey&& other) noexcept {
  // Without this test a self-move would clear the key's own name.
  if (this != &other) {
    m_storage = std::move(other.m_storage);
    // Must run before other is reset, because it reads its name, hash and ownership.
    Take(other);
    other.m_storage.clear();
    other.m_name = "";
    other.m_owned = false;
    other.m_hash = 0;
  }
  return *this;
}

int CompareNames(const char* a, const char* b) {
  const int r = std::strcmp(a, b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Hashes are not compared: a literal key and a FromText key of the same name carry different ones.
bool SameName(const NameKey& a, const NameKey& b) { return std::strcmp(a.GetName(), b.GetName()) == 0; }

}  // namespace Por
