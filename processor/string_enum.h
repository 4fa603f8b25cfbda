#pragma once
// Names for enumeration values, from tables written as declaration texts
// ("A", "B = 5", "C"), and the way back from a value to its name.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace Processor {

struct StringEnumEntry {
  std::string name;
  std::int32_t value;
};

struct StringEnumTable {
  // Each declaration is a name up to the first TAB, space, "=" or its end,
  // then optionally a value: the decimal number at the first digit after the
  // name (no sign). Without one an entry takes the running counter, which
  // starts at 0 and goes on after each entry with its value plus one.
  StringEnumTable(const char* name, std::initializer_list<const char*> declarations);

  std::vector<StringEnumEntry> entries;
  std::int32_t count;
  std::string name;
};

// The name of the first entry with `value`. Throws Common::Error 0x10073
// (with the properties "ErrorValue" and "EnumTypeName") when none has it.
const char* ToString(const StringEnumTable& table, std::int32_t value);

// The variant tags: "TDate" = 0 to "TEmpty" = 13. Built at first use.
const StringEnumTable& GetVariantTypeTable();

}  // namespace Processor
