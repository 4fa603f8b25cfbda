#pragma once
// One-call access to the registry: each function opens a root with
// OpenRegistryRoot, goes to the key and value, and releases everything it
// opened (but the key it hands out) before it returns, so a value it wrote is
// on disk when it returns, or the call fails. Each stops at the first failing step and returns
// that step's error. Paths separate keys by backslashes; a null path or name
// reports its assertion and fails.
#include <cstdint>
#include <memory>

#include "core/include/common/registry/registry.h"

namespace Common {

Error RegistryOpenKey(std::uint32_t root, const UChar16* path, std::unique_ptr<RegKey>& out);
// Creates every missing key on the way.
Error RegistryCreateKey(std::uint32_t root, const UChar16* path, std::unique_ptr<RegKey>& out);
// A key that does not exist counts as deleted.
Error RegistryDeleteKey(std::uint32_t root, const UChar16* path);

Error RegistryGetValue(std::uint32_t root, const UChar16* path, const UChar16* name, RegValueVariant& out, bool flag);
// Creates the key and the value when missing.
Error RegistrySetValue(std::uint32_t root, const UChar16* path, const UChar16* name, const RegValueVariant& value,
                       bool flag);

// A value of the wanted type: a string ("TString") or a 32-bit number
// ("Tdword"); any other type is REG_ERROR_VALUE_TYPE_MISMATCH. `out` changes
// only on success.
Error RegistryReadValue(std::uint32_t root, const UChar16* path, const UChar16* name, UString& out, bool flag);
Error RegistryReadValue(std::uint32_t root, const UChar16* path, const UChar16* name, std::uint32_t& out, bool flag);

// The same with the error first, for callers that keep one error variable;
// success leaves it empty.
void RegistryReadValue(Error& error, std::uint32_t root, const UChar16* path, const UChar16* name, UString& out);
void RegistryReadValue(Error& error, std::uint32_t root, const UChar16* path, const UChar16* name, std::uint32_t& out);
void RegistrySetValue(Error& error, std::uint32_t root, const UChar16* path, const UChar16* name, const UString& value);
void RegistrySetValue(Error& error, std::uint32_t root, const UChar16* path, const UChar16* name, std::uint32_t value);

}  // namespace Common
