/*
 * Finds the kind index of a unit's value by visiting it, and turns such an index into text for
 * messages.
 */
#include "enterprise/common/por/value_type.h"

#include <cstdio>

namespace Por::Util {
namespace {

// One fixed-width table: 17 entries of 17 bytes.
constexpr char kTypeNames[17][17] = {"nil",   "boolean", "byte",  "sbyte",  "word",     "sword",
                                     "dword", "sdword",  "qword", "sqword", "double",   "blob",
                                     "guid",  "string",  "error", "array",  "composite"};

}  // namespace

int GetValueTypeIndex(const View::Unit& unit) {
  // Keeps this value when Accept calls no handler.
  int index = View::kNoValueKind;
  GetValueTypeIndexVisitor op{&index};
  View::Detail::UnitVisitorAdaptor<GetValueTypeIndexVisitor> visitor(&op);
  unit.Accept(visitor);
  return index;
}

Common::UString GetValueTypeName(int index) {
  // Has room for any 32-bit int: -2147483648 takes 11 characters and the terminator. The index 17
  // comes out as "17".
  char text[16];
  const char* name = text;
  if (index >= 0 && index <= 16)
    name = kTypeNames[index];
  else
    std::snprintf(text, sizeof text, "%d", index);
  Common::UString out;
  for (const char* p = name; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out;
}

}  // namespace Por::Util
