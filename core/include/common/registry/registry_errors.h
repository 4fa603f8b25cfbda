#pragma once
// Error codes of the registry (module 0xBE) and how they are raised.
#include <cstdint>

#include "core/common/error.h"
#include "core/common/ustring.h"

enum RegistryErrorCode : std::uint32_t {
  REG_ERROR_SUBKEY_CREATE = 0xBE0010,
  REG_ERROR_NOT_SUPPORTED = 0xBE0060,
  REG_ERROR_INVALID_INITIALIZER = 0xBE0061,
  REG_ERROR_VALUE_READ = 0xBE0062,
  REG_ERROR_INVALID_VALUE_TYPE = 0xBE0063,
  REG_ERROR_DELETED_ITEM = 0xBE0064,
  REG_ERROR_DELETED_ITERATOR = 0xBE0065,
  REG_ERROR_DIRECTORY_CREATE = 0xBE0066,
  REG_ERROR_TAG_REMOVE = 0xBE0068,
  REG_ERROR_INVALID_SUBKEY_PATH = 0xBE0080,
  REG_ERROR_SUBKEY_NOT_FOUND = 0xBE0081,
  REG_ERROR_VALUE_NOT_FOUND = 0xBE0082,
  REG_ERROR_VALUE_TYPE_MISMATCH = 0xBE0083,
};

// The registry error of `code` with its catalogue text, raised at `function`.
Common::Error MakeRegistryError(RegistryErrorCode code, const char* function, std::uint32_t line);

// The same with one named UTF-16 property ("Key", "Value" or "path"), which
// the node lists as "<property>,$module". `property` must have static lifetime.
Common::Error MakeRegistryError(RegistryErrorCode code, const char* function, std::uint32_t line, const char* property,
                                const Common::UString& value);

#define REG_ERROR(code) MakeRegistryError(code, __func__, __LINE__)
#define REG_ERROR_WITH(code, property, value) MakeRegistryError(code, __func__, __LINE__, property, value)
