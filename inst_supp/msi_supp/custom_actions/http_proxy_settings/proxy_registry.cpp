/*
 * Reads and writes the values of one registry key by walking the registry core from root to key to
 * value. Reads fetch the data as a variant and hand it on only if it holds the wanted type. Writes
 * open the key once for a whole batch and report per value, with the first value acting as a gate
 * for the rest.
 */
#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/proxy_registry.h"

#include <memory>

#include "core/common/registry/linux/reg_linux.h"
#include "core/common/text_conversion.h"
#include "core/include/common/registry/registry_errors.h"

namespace ProxyRegistry {
namespace {

Common::UString Wide(const std::string& text) {
  Common::UString out;
  Utf8ToUtf16(out, text.c_str(), text.size());
  return out;
}

// Each step needs the object the step before it filled in, so the first error ends the walk. The
// value, the key and the root are released in that order on return.
Common::Error ReadValue(const char* name, RegValueVariant& out) {
  std::unique_ptr<Common::RegKey> root, key;
  std::unique_ptr<Common::RegValue> value;
  if (Common::Error error = Common::OpenRegistryRoot(HKEY_LOCAL_MACHINE, root)) return error;
  if (Common::Error error = root->OpenSubkey(Wide(kProxyKeyPath), key)) return error;
  if (Common::Error error = key->OpenValue(Wide(name), value, false)) return error;
  return value->GetValue(out, false);
}

}  // namespace

Common::Error ReadNumber(const char* name, std::uint32_t& out) {
  RegValueVariant data;
  if (Common::Error error = ReadValue(name, data)) return error;
  // get_if gives null for another type, which leads to the mismatch error with `out` untouched.
  if (const auto* number = std::get_if<std::uint32_t>(&data)) {
    out = *number;
    return Common::Error();
  }
  return MakeRegistryError(REG_ERROR_VALUE_TYPE_MISMATCH, "RegistryReadValue", __LINE__);
}

Common::Error ReadText(const char* name, std::string& out) {
  RegValueVariant data;
  if (Common::Error error = ReadValue(name, data)) return error;
  if (const auto* text = std::get_if<Common::UString>(&data)) {
    Utf16ToUtf8(out, text->c_str(), text->size());
    return Common::Error();
  }
  return MakeRegistryError(REG_ERROR_VALUE_TYPE_MISMATCH, "RegistryReadValue", __LINE__);
}

void WriteValues(const Value* values, std::size_t count, Common::Error* results) {
  std::unique_ptr<Common::RegKey> root, key;
  Common::Error opened = Common::OpenRegistryRoot(HKEY_LOCAL_MACHINE, root);
  // Tried only when the root opened, as `root` is filled by that call.
  if (!opened) opened = root->CreateSubkey(Wide(kProxyKeyPath), key, false);
  for (std::size_t i = 0; i < count; ++i) {
    // The test i > 0 keeps the first pass from reading results[0] before it is set. With four
    // values, a failure at index 0 is copied to 1, 2 and 3, while a failure at index 1 leaves 2
    // and 3 still to be tried.
    if (opened || (i > 0 && results[0])) {
      results[i] = opened ? opened : results[0];
      continue;
    }
    std::unique_ptr<Common::RegValue> value;
    results[i] = key->CreateValue(Wide(values[i].name), value, false);
    if (results[i]) continue;
    if (const auto* number = std::get_if<std::uint32_t>(&values[i].data)) {
      results[i] = value->SetValue(RegValueVariant(*number), false);
    } else {
      results[i] = value->SetValue(RegValueVariant(Wide(std::get<std::string>(values[i].data))), false);
    }
  }
}

}  // namespace ProxyRegistry
