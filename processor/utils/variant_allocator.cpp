/*
 * Keeps spare strings in two fixed arrays used as stacks, so the string returned last is handed
 * out first. An Alloc call pops a spare and fills it, or creates a new string when none is left; a
 * Free call empties the string and pushes it, or deletes it when the stack is full. The guard is
 * held just for the push, the pop or the count, while filling and emptying run outside it.
 */
#include "processor/utils/variant_allocator.h"

namespace Processor {
namespace {

template <class T>
T* TakeSpare(ProtectedObject& owner, T* (&pool)[Variant::Allocator::kPoolSize], int& count) {
  ProtectedGuard guard(owner);
  // The popped slot keeps its old pointer; the count alone tells which slots are live.
  return count > 0 ? pool[--count] : nullptr;
}

// False when the pool is full; the caller then destroys the item.
template <class T>
bool PutSpare(ProtectedObject& owner, T* (&pool)[Variant::Allocator::kPoolSize], int& count, T* item) {
  ProtectedGuard guard(owner);
  if (count >= Variant::Allocator::kPoolSize) return false;
  pool[count++] = item;
  return true;
}

}  // namespace

Variant::Allocator::~Allocator() {
  for (int i = 0; i < m_stringCount; ++i) delete m_strings[i];
  for (int i = 0; i < m_identifierCount; ++i) delete m_identifiers[i];
}

String* Variant::Allocator::AllocString(const String& text) {
  if (String* spare = TakeSpare(*this, m_strings, m_stringCount)) {
    try {
      *spare = text;
    } catch (...) {
      // The spare has already left the pool, so nothing else would free it if the assignment
      // throws.
      delete spare;
      throw;
    }
    return spare;
  }
  return new String(text);
}

void Variant::Allocator::FreeString(String* string) noexcept {
  if (!string) return;
  // Emptied before the push, because another thread may take the string as soon as it is pooled.
  string->Clear();
  if (!PutSpare(*this, m_strings, m_stringCount, string)) delete string;
}

std::string* Variant::Allocator::AllocIdentifier(const char* text) {
  const char* bytes = text ? text : "";
  if (std::string* spare = TakeSpare(*this, m_identifiers, m_identifierCount)) {
    try {
      spare->assign(bytes);
    } catch (...) {
      delete spare;
      throw;
    }
    return spare;
  }
  return new std::string(bytes);
}

void Variant::Allocator::FreeIdentifier(std::string* identifier) noexcept {
  if (!identifier) return;
  identifier->clear();
  if (!PutSpare(*this, m_identifiers, m_identifierCount, identifier)) delete identifier;
}

int Variant::Allocator::PooledStrings() {
  ProtectedGuard guard(*this);
  return m_stringCount;
}

int Variant::Allocator::PooledIdentifiers() {
  ProtectedGuard guard(*this);
  return m_identifierCount;
}

}  // namespace Processor
