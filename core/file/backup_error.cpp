// The error kind with the item's path and name as UTF-16 properties.
#include "core/file/backup_error.h"

#include <cstring>

namespace {

// GetWideItem and FieldsItem cast an ErrorInfo pointer to this type, so text must stay the first
// member.
struct ItemNode {
  Common::ErrorInfoText text;
  std::uint64_t path;  // offsets inside the block, 0 when absent
  std::uint64_t name;
};

// Offset 0 is the header itself and never the place of a string, so it can stand for an absent
// property.
const unsigned short* WideAt(const Common::ErrorInfo* node, std::uint64_t offset) {
  if (offset == 0) return nullptr;
  return reinterpret_cast<const unsigned short*>(reinterpret_cast<const unsigned char*>(node) + offset);
}

const unsigned short* GetWideItem(const Common::ErrorInfo* node, const char* name) {
  const auto* item = reinterpret_cast<const ItemNode*>(node);
  if (std::strcmp(name, "path") == 0) return WideAt(node, item->path);
  if (std::strcmp(name, "name") == 0) return WideAt(node, item->name);
  return nullptr;
}

// Lists just the properties that GetWideItem would answer with a string; change the two together.
const char* FieldsItem(const Common::ErrorInfo* node) {
  const auto* item = reinterpret_cast<const ItemNode*>(node);
  if (item->path != 0 && item->name != 0) return "path,name,$module";
  if (item->path != 0) return "path,$module";
  if (item->name != 0) return "name,$module";
  return "$module";
}

const Common::ErrorInfoOps kItemOps = {
    Common::ErrorInfo::Destroy,
    Common::ErrorInfo::Clone,
    Common::ErrorInfo::GetTextWide,
    Common::ErrorInfo::GetNumberNone,
    Common::ErrorInfo::GetModule,
    GetWideItem,
    FieldsItem,
};

std::size_t Units(const unsigned short* s) {
  std::size_t n = 0;
  if (s != nullptr)
    while (s[n] != 0) ++n;
  return n;
}

}  // namespace

Common::Error MakeItemError(uint32_t code, const unsigned short* text, const Common::ErrorLocation& location,
                            const unsigned short* path, const unsigned short* name) {
  if (code == 0) return Common::Error();
  const bool copyText = text != nullptr && !Common::ErrorInfo::IsCatalogueText(text);
  const unsigned short* texts[3] = {copyText ? text : nullptr, path, name};
  std::size_t bytes[3];
  std::size_t size = sizeof(ItemNode);
  for (int i = 0; i < 3; ++i) {
    // The terminator is counted, so "ab" takes 6 bytes. An empty but non-null string takes 2 and
    // is a present property, while null takes none.
    bytes[i] = texts[i] != nullptr ? (Units(texts[i]) + 1) * 2 : 0;
    size += bytes[i];
  }
  Common::ErrorInfo* info = Common::ErrorInfo::AllocateNode(size);
  if (info == nullptr) {
    // The caller's code and names are not carried over in this case.
    info = Common::ErrorInfo::OutOfMemory();
    Common::AddRefErrorInfo(info);
    return Common::Error::Adopt(info);
  }
  Common::ErrorInfo::InitHeader(info, code, &kItemOps, location, static_cast<std::uint32_t>(size));
  auto* node = reinterpret_cast<ItemNode*>(info);
  auto* block = reinterpret_cast<unsigned char*>(info);
  std::uint64_t offsets[3] = {0, 0, 0};
  // Strings follow the header in the order they were sized: with a referenced text, path "ab"
  // starts at sizeof(ItemNode) and the name 6 bytes later. The sizes are even, so each string
  // stays aligned for UTF-16.
  std::size_t offset = sizeof(ItemNode);
  for (int i = 0; i < 3; ++i) {
    if (texts[i] == nullptr) continue;
    std::memcpy(block + offset, texts[i], bytes[i]);
    offsets[i] = offset;
    offset += bytes[i];
  }
  // Holds an offset for a copied text but the address itself for a referenced one, and 0 for a
  // null text; path and name are offsets in either case.
  node->text.text = copyText ? offsets[0] : reinterpret_cast<std::uintptr_t>(text);
  node->path = offsets[1];
  node->name = offsets[2];
  Common::AddRefErrorInfo(info);
  return Common::Error::Adopt(info);
}
