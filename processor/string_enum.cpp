/*
 * Parses declaration texts into names and values once, when a table is constructed, and answers
 * lookups by scanning the entries in order. A value without an entry ends in a thrown error whose
 * node is a single allocation: fixed fields first, then the message and two 8-bit texts, which the
 * fields address by byte offset. The operation table attached to the node lets general error code
 * read those texts back by property name.
 */
#include "processor/string_enum.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "core/common/error.h"
#include "core/common/number_text.h"
#include "core/common/resource/message_table.h"
#include "processor/utils/variant.h"
#include "processor/utils/variant_formatting.h"

namespace Processor {
namespace {

constexpr std::uint32_t kEnumToStringFailed = MakeErrorCode(0x1, 0x73);

// An error node with the enumeration's two 8-bit properties behind its text.
struct EnumErrorNode {
  // Stays the first member: the code casts between the address of the error header and that of the
  // whole node.
  Common::ErrorInfoText base;
  std::uint64_t value;  // text references, as the message text's
  std::uint64_t typeName;
};

const EnumErrorNode* AsNode(const Common::ErrorInfo* node) { return reinterpret_cast<const EnumErrorNode*>(node); }

// A null or unknown name is passed on to GetModule; the two known ones are turned from an offset
// within the node into a pointer.
const char* GetAnsi(const Common::ErrorInfo* node, const char* name) {
  std::uint64_t reference = 0;
  if (name && std::strcmp(name, "ErrorValue") == 0)
    reference = AsNode(node)->value;
  else if (name && std::strcmp(name, "EnumTypeName") == 0)
    reference = AsNode(node)->typeName;
  else
    return Common::ErrorInfo::GetModule(node, name);
  return static_cast<const char*>(Common::ErrorInfo::ResolveTextReference(node, reference));
}

// Keep in step with GetAnsi, which compares against these spellings.
const char* GetFieldNames(const Common::ErrorInfo*) { return "ErrorValue,EnumTypeName,$module"; }

const Common::ErrorInfoOps kOps = {Common::ErrorInfo::Destroy,
                                   Common::ErrorInfo::Clone,
                                   Common::ErrorInfo::GetTextWide,
                                   Common::ErrorInfo::GetNumberNone,
                                   GetAnsi,
                                   Common::ErrorInfo::GetWideNone,
                                   GetFieldNames};

Common::Error MakeEnumError(const String& text, const std::string& value, const std::string& typeName) {
  static constexpr Common::ErrorLocation kWhere = Common::MakeErrorLocation("processor/string_enum", "ToString", 129);
  const std::size_t textBytes = (text.Length() + 1) * sizeof(UChar16);
  // Each text counts its terminating zero. A message of 10 units takes 22 bytes, the value "42" 3
  // and the type name "Type" 5, so 30 bytes follow the fixed part.
  const std::size_t size = sizeof(EnumErrorNode) + textBytes + value.size() + 1 + typeName.size() + 1;
  Common::ErrorInfo* info = Common::ErrorInfo::AllocateNode(size);
  if (!info) return Common::Error::OutOfMemory();
  Common::ErrorInfo::InitHeader(info, kEnumToStringFailed, &kOps, kWhere, static_cast<std::uint32_t>(size));
  auto* node = reinterpret_cast<EnumErrorNode*>(info);
  auto* block = reinterpret_cast<unsigned char*>(info);
  std::size_t at = sizeof(EnumErrorNode);
  // Returns the offset at which the text was put and moves on behind it; the calls must add up to
  // the size computed above. The 16-bit message goes first, as behind the 8-bit texts it could
  // land on an odd offset.
  auto place = [&](const void* data, std::size_t bytes) {
    std::memcpy(block + at, data, bytes);
    std::uint64_t reference = at;
    at += bytes;
    return reference;
  };
  node->base.text = place(text.Terminated(), textBytes);
  node->value = place(value.c_str(), value.size() + 1);
  node->typeName = place(typeName.c_str(), typeName.size() + 1);
  // This is the reference that Adopt takes over.
  info->count.fetch_add(1);
  return Common::Error::Adopt(info);
}

bool IsNameEnd(char c) { return c == '\0' || c == '\t' || c == ' ' || c == '='; }

}  // namespace

StringEnumTable::StringEnumTable(const char* tableName, std::initializer_list<const char*> declarations)
    : count(0), name(tableName) {
  // Wider than the entries, so that going one past the largest 32-bit value does not overflow.
  std::int64_t counter = 0;
  for (const char* declaration : declarations) {
    const char* end = declaration;
    while (!IsNameEnd(*end)) ++end;
    StringEnumEntry entry{std::string(declaration, end), static_cast<std::int32_t>(counter)};
    // The search starts behind the name, so the digit in "A1" is not taken for a value.
    const char* digit = end;
    while (*digit && (*digit < '0' || *digit > '9')) ++digit;
    if (*digit) {
      // Declarations are the program's own; a value too large for 32 bits
      // is held at the largest one rather than overflowing.
      std::int64_t value = 0;
      // Capping at each step keeps the product far inside 64 bits however many digits follow. For
      // "A", "B = 5", "C" the values come out as 0, 5 and 6.
      for (; *digit >= '0' && *digit <= '9'; ++digit)
        value = std::min<std::int64_t>(value * 10 + (*digit - '0'), std::numeric_limits<std::int32_t>::max());
      entry.value = static_cast<std::int32_t>(value);
    }
    counter = static_cast<std::int64_t>(entry.value) + 1;
    entries.push_back(std::move(entry));
  }
  count = static_cast<std::int32_t>(entries.size());
}

const char* ToString(const StringEnumTable& table, std::int32_t value) {
  for (const StringEnumEntry& entry : table.entries) {
    // The pointer is into the table's own entry and holds only as long as that entry does.
    if (entry.value == value) return entry.name.c_str();
  }
  const std::string valueText = std::to_string(value);
  Variant arguments[2];
  arguments[0].SetIdentifier(valueText.c_str());
  arguments[1].SetIdentifier(table.name.c_str());
  const String text = FormatVariantMessage(GetMessageText(MSG_ENUM_TO_STRING_FAILED), arguments, 2);
  throw MakeEnumError(text, valueText, table.name);
}

// The order has to follow the tags of Variant::Type, since variant.cpp looks a tag up here by its
// number.
const StringEnumTable& GetVariantTypeTable() {
  static const StringEnumTable table(
      "Type", {"TDate", "TDouble", "TLong", "TULong", "TString", "TLong64", "TULong64", "TInterface", "TBinary",
               "TIdentifier", "TBool", "TVariant", "TError", "TEmpty"});
  return table;
}

}  // namespace Processor
