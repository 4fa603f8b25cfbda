#pragma once
// How a value's data is stored in a key file: the "type" attribute names the
// alternative, the first text holds the payload between double quotes.
#include "core/common/error.h"
#include "core/common/ustring.h"
#include "core/include/common/registry/registry.h"

namespace Common::Registry {

// The type name and the quoted text that store `value`.
void Serialize(const RegValueVariant& value, Common::UString& type, Common::UString& text);

// Decodes a stored value; `out` changes only on success. An unknown type
// fails with REG_ERROR_INVALID_VALUE_TYPE, a payload that does not decode
// with REG_ERROR_VALUE_READ.
Common::Error Deserialize(const Common::UString& type, const Common::UString& text, RegValueVariant& out);

}  // namespace Common::Registry
