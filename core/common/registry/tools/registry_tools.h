#pragma once
// Opening key paths below a key, creating what is missing. Both take the
// backslash and the slash alike as separators where they split a path
// themselves.
#include <memory>

#include "core/include/common/registry/registry.h"

namespace Common {

// REG_ERROR_INVALID_SUBKEY_PATH for an empty path (or one of separators only).
Error CreateKeyRecursive(std::unique_ptr<RegKey>& out, RegKey& parent, const UString& path);
// CreateKeyRecursive; a failure comes back as REG_ERROR_SUBKEY_CREATE with the
// property "path" and the failure as its reason.
Error CreateRegistryKeyRecursive(std::unique_ptr<RegKey>& out, RegKey& parent, const UString& path);

}  // namespace Common
