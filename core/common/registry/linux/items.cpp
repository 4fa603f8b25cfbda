#include "core/common/registry/linux/items.h"

#include "core/common/text_conversion.h"
#include "core/include/common/registry/registry.h"

namespace Common {
RegValue::~RegValue() = default;
RegKey::~RegKey() = default;
RegKey::Iterator::~Iterator() = default;
}  // namespace Common

namespace Common::Registry {

UString MakeChildId(ItemSort sort, const UString& name) { return UString(1, sort == KEY ? u'k' : u'v') + name; }

UString UpperName(const UString& name) {
  UString upper = name;
  ToUpperUtf16(upper);
  return upper;
}

std::string NarrowName(const UString& name) {
  std::string narrow;
  narrow.reserve(name.size());
  for (UChar16 unit : name) narrow.push_back(static_cast<char>(unit & 0xFF));
  return narrow;
}

}  // namespace Common::Registry
