#pragma once
// The pools behind variant texts: variants are made and dropped for every
// formatted message, so up to 10 spare strings of each kind are kept for
// reuse instead of being freed.
#include <string>

#include "processor/ref/object.h"
#include "processor/ref/singleton.h"
#include "processor/utils/variant.h"

namespace Processor {

class Variant::Allocator : public RefObject, public ProtectedObject {
 public:
  static constexpr int kPoolSize = 10;

  Allocator() = default;
  // Destroys every pooled string of both pools.
  ~Allocator() override;

  // The most recently returned string given the text, or a new one.
  String* AllocString(const String& text);
  // Kept (emptied) while the pool has room, destroyed otherwise.
  void FreeString(String* string) noexcept;
  std::string* AllocIdentifier(const char* text);
  void FreeIdentifier(std::string* identifier) noexcept;

  int PooledStrings();
  int PooledIdentifiers();

 private:
  String* m_strings[kPoolSize] = {};
  int m_stringCount = 0;
  std::string* m_identifiers[kPoolSize] = {};
  int m_identifierCount = 0;
};

using VariantAllocator = Singleton<Variant::Allocator, true>;

}  // namespace Processor
