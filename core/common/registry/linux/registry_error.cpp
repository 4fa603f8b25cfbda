// Registry errors: the catalogue text, and optionally one named UTF-16
// property holding the name or path the caller passed.
#include <cstring>

#include "core/common/resource/message_table.h"
#include "core/include/common/registry/registry_errors.h"

namespace {

// Builds the errors of the registry calls from a code, its catalogue text and the place where they
// arose. The plain form leaves the node to Common::Error; the form with a property lays out one
// block itself, a NamedNode followed by the UTF-16 value. Such a block works through kNamedOps,
// which uses the shared ErrorInfo functions apart from two local ones that look up the property
// and list the field names.
constexpr const char kSource[] = "core/common/registry";

// The text member has to stay first, because a node is reached by casting its ErrorInfo pointer.
// The value is kept as an offset, which still holds in a copy of the block at another address,
// where a pointer would lead back to the old one.
struct NamedNode {
  Common::ErrorInfoText text;
  const char* property;    // static
  const char* fieldNames;  // static, "<property>,$module"
  std::uint64_t value;     // offset of the UTF-16 value in the block
};

const NamedNode* AsNamed(const Common::ErrorInfo* node) { return reinterpret_cast<const NamedNode*>(node); }

const unsigned short* GetWideNamed(const Common::ErrorInfo* node, const char* name) {
  if (!name || std::strcmp(name, AsNamed(node)->property) != 0) return nullptr;
  return static_cast<const unsigned short*>(Common::ErrorInfo::ResolveTextReference(node, AsNamed(node)->value));
}

const char* GetFieldNamesNamed(const Common::ErrorInfo* node) { return AsNamed(node)->fieldNames; }

const Common::ErrorInfoOps kNamedOps = {Common::ErrorInfo::Destroy,
                                        Common::ErrorInfo::Clone,
                                        Common::ErrorInfo::GetTextWide,
                                        Common::ErrorInfo::GetNumberNone,
                                        Common::ErrorInfo::GetModule,
                                        GetWideNamed,
                                        GetFieldNamesNamed};

MessageId TextOf(RegistryErrorCode code) {
  switch (code) {
    case REG_ERROR_SUBKEY_CREATE: return MSG_REG_SUBKEY_CREATE_FAILED;
    case REG_ERROR_NOT_SUPPORTED: return MSG_REG_NOT_SUPPORTED;
    case REG_ERROR_INVALID_INITIALIZER: return MSG_REG_INVALID_INITIALIZER;
    case REG_ERROR_VALUE_READ: return MSG_REG_VALUE_READ_FAILED;
    case REG_ERROR_INVALID_VALUE_TYPE: return MSG_REG_INVALID_VALUE_TYPE;
    case REG_ERROR_DELETED_ITEM: return MSG_REG_DELETED_ITEM;
    case REG_ERROR_DELETED_ITERATOR: return MSG_REG_DELETED_ITERATOR;
    case REG_ERROR_DIRECTORY_CREATE: return MSG_REG_DIRECTORY_CREATE_FAILED;
    case REG_ERROR_TAG_REMOVE: return MSG_REG_TAG_REMOVE_FAILED;
    case REG_ERROR_INVALID_SUBKEY_PATH: return MSG_REG_INVALID_SUBKEY_PATH;
    case REG_ERROR_SUBKEY_NOT_FOUND: return MSG_REG_SUBKEY_NOT_FOUND;
    case REG_ERROR_VALUE_NOT_FOUND: return MSG_REG_VALUE_NOT_FOUND;
    case REG_ERROR_VALUE_TYPE_MISMATCH: return MSG_REG_VALUE_TYPE_MISMATCH;
  }
  // A code without a case above gets the not-supported text but keeps its own number in the error.
  return MSG_REG_NOT_SUPPORTED;
}

// A property other than "Key" and "Value" is listed as "path", so callers have to pass one of
// these three for the list and the lookup to agree. It must not be null.
const char* FieldNamesFor(const char* property) {
  if (std::strcmp(property, "Key") == 0) return "Key,$module";
  if (std::strcmp(property, "Value") == 0) return "Value,$module";
  return "path,$module";
}

}  // namespace

Common::Error MakeRegistryError(RegistryErrorCode code, const char* function, std::uint32_t line) {
  return Common::Error(code, GetMessageText(TextOf(code)), Common::MakeErrorLocation(kSource, function, line));
}

Common::Error MakeRegistryError(RegistryErrorCode code, const char* function, std::uint32_t line, const char* property,
                                const Common::UString& value) {
  // The terminator is counted too: "Run" takes (3 + 1) * 2 = 8 bytes behind the node.
  const std::size_t valueBytes = (value.size() + 1) * sizeof(Common::UChar16);
  const std::size_t size = sizeof(NamedNode) + valueBytes;
  // The header takes the size as 32 bits, so a larger block is treated like a failed allocation
  // and answered with the out-of-memory error.
  Common::ErrorInfo* info = size > 0xFFFFFFFFu ? nullptr : Common::ErrorInfo::AllocateNode(size);
  if (info == nullptr) {
    info = Common::ErrorInfo::OutOfMemory();
    Common::AddRefErrorInfo(info);
    return Common::Error::Adopt(info);
  }
  Common::ErrorInfo::InitHeader(info, code, &kNamedOps, Common::MakeErrorLocation(kSource, function, line),
                                static_cast<std::uint32_t>(size));
  auto* node = reinterpret_cast<NamedNode*>(info);
  // Catalogue texts are referenced by address; they stay valid for the process.
  node->text.text = reinterpret_cast<std::uintptr_t>(GetMessageText(TextOf(code)));
  node->property = property;
  node->fieldNames = FieldNamesFor(property);
  node->value = sizeof(NamedNode);
  std::memcpy(reinterpret_cast<unsigned char*>(info) + sizeof(NamedNode), value.c_str(), valueBytes);
  Common::AddRefErrorInfo(info);
  return Common::Error::Adopt(info);
}
