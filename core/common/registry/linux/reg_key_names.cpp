// The key operations for NUL-terminated names: a null name is a caller's
// fault, reported and answered as not found instead of being dereferenced.
// The not-found errors carry their named property as always, empty here.
#include "core/common/assert.h"
#include "core/include/common/registry/registry.h"
#include "core/include/common/registry/registry_errors.h"

namespace Common {
namespace {

constexpr const char kSource[] = "core/common/registry";

// Reports a null name as the failed check "name".
bool Present(const UChar16* name, std::uint32_t line) {
  if (name != nullptr) return true;
  AssertFailed("name", kSource, line);
  return false;
}

}  // namespace

Error RegKey::OpenValue(const UChar16* name, std::unique_ptr<RegValue>& out, bool flag) {
  if (!Present(name, __LINE__)) return REG_ERROR_WITH(REG_ERROR_VALUE_NOT_FOUND, "Value", UString());
  return OpenValue(UString(name), out, flag);
}

Error RegKey::DeleteValue(const UChar16* name) {
  if (!Present(name, __LINE__)) return REG_ERROR_WITH(REG_ERROR_VALUE_NOT_FOUND, "Value", UString());
  return DeleteValue(UString(name));
}

Error RegKey::OpenSubkey(const UChar16* path, std::unique_ptr<RegKey>& out) {
  if (!Present(path, __LINE__)) return REG_ERROR_WITH(REG_ERROR_SUBKEY_NOT_FOUND, "Key", UString());
  return OpenSubkey(UString(path), out);
}

Error RegKey::DeleteSubkey(const UChar16* path) {
  if (!Present(path, __LINE__)) return REG_ERROR_WITH(REG_ERROR_SUBKEY_NOT_FOUND, "Key", UString());
  return DeleteSubkey(UString(path));
}

}  // namespace Common
