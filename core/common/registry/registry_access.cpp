// The one-call access functions over OpenRegistryRoot. Every object opened
// here is released before the function returns, which writes changed key
// files back at once.
#include "core/include/common/registry/registry_access.h"

#include "core/common/assert.h"
#include "core/common/registry/linux/reg_linux.h"
#include "core/include/common/registry/registry_errors.h"

namespace Common {
namespace {

constexpr const char kSource[] = "core/common/registry";

// Reports a null name with the caller's line, then still returns false so that the caller can fail
// with an error of its own if AssertFailed returns.
bool Present(const UChar16* name, std::uint32_t line) {
  if (name != nullptr) return true;
  AssertFailed("name", kSource, line);
  return false;
}

template <typename Wanted, typename Out>
Error ReadTyped(std::uint32_t root, const UChar16* path, const UChar16* name, Out& out, bool flag, const char* function,
                std::uint32_t line) {
  // Read into a local first, so `out` stays untouched when the read fails or the type differs.
  RegValueVariant value;
  if (Error error = RegistryGetValue(root, path, name, value, flag)) return error;
  // The stored alternative must match exactly; nothing is converted. A value stored as a 64-bit
  // number does not satisfy a 32-bit read, even if it would fit.
  const Wanted* typed = std::get_if<Wanted>(&value);
  if (typed == nullptr) return MakeRegistryError(REG_ERROR_VALUE_TYPE_MISMATCH, function, line);
  out = *typed;
  return Error();
}

// Runs `body`, which releases every object it opens; a change that did not
// reach its key file then fails the call.
template <typename Body>
Error WithWriteBack(const Body& body) {
  // Has to exist before the body runs, since key files are written when the body's objects are
  // released on its return. Asking for the result inside the body would be too early.
  KeyFileWriteWatch watch;
  Error error = body();
  // The body's own error takes precedence over a failed write.
  return error ? error : watch.Result();
}

}  // namespace

Error RegistryOpenKey(std::uint32_t root, const UChar16* path, std::unique_ptr<RegKey>& out) {
  std::unique_ptr<RegKey> rootKey;
  // The root key is released on return while the opened subkey passes to the caller, so a subkey
  // must stay usable without its root object.
  if (Error error = OpenRegistryRoot(root, rootKey)) return error;
  return rootKey->OpenSubkey(path, out);
}

Error RegistryCreateKey(std::uint32_t root, const UChar16* path, std::unique_ptr<RegKey>& out) {
  if (!Present(path, __LINE__)) return REG_ERROR(REG_ERROR_INVALID_SUBKEY_PATH);
  std::unique_ptr<RegKey> rootKey;
  if (Error error = OpenRegistryRoot(root, rootKey)) return error;
  return rootKey->CreateSubkey(path, out, false);
}

Error RegistryDeleteKey(std::uint32_t root, const UChar16* path) {
  return WithWriteBack([&] {
    std::unique_ptr<RegKey> rootKey;
    if (Error error = OpenRegistryRoot(root, rootKey)) return error;
    Error error = rootKey->DeleteSubkey(path);
    // A key that is already gone counts as deleted, so the call can be repeated. The write-back
    // result is still checked after this success.
    if (error.GetCode() == REG_ERROR_SUBKEY_NOT_FOUND) return Error();
    return error;
  });
}

Error RegistryGetValue(std::uint32_t root, const UChar16* path, const UChar16* name, RegValueVariant& out, bool flag) {
  std::unique_ptr<RegKey> key;
  if (Error error = RegistryOpenKey(root, path, key)) return error;
  // Declared after the key and therefore destroyed before it. RegistrySetValue relies on the same
  // order.
  std::unique_ptr<RegValue> value;
  if (Error error = key->OpenValue(name, value, flag)) return error;
  return value->GetValue(out, flag);
}

Error RegistrySetValue(std::uint32_t root, const UChar16* path, const UChar16* name, const RegValueVariant& data,
                       bool flag) {
  // Checked before anything is opened, so a call without a name creates no key.
  if (!Present(name, __LINE__)) return REG_ERROR_WITH(REG_ERROR_VALUE_NOT_FOUND, "Value", UString());
  return WithWriteBack([&] {
    std::unique_ptr<RegKey> key;
    // Creates the key when it is missing. If a later step fails, nothing here removes it again.
    if (Error error = RegistryCreateKey(root, path, key)) return error;
    std::unique_ptr<RegValue> value;
    if (Error error = key->CreateValue(name, value, flag)) return error;
    return value->SetValue(data, flag);
  });
}

Error RegistryReadValue(std::uint32_t root, const UChar16* path, const UChar16* name, UString& out, bool flag) {
  // __func__ and __LINE__ are passed from here so that a type mismatch names this overload and not
  // the shared helper.
  return ReadTyped<UString>(root, path, name, out, flag, __func__, __LINE__);
}

Error RegistryReadValue(std::uint32_t root, const UChar16* path, const UChar16* name, std::uint32_t& out, bool flag) {
  return ReadTyped<std::uint32_t>(root, path, name, out, flag, __func__, __LINE__);
}

void RegistryReadValue(Error& error, std::uint32_t root, const UChar16* path, const UChar16* name, UString& out) {
  // Assigned on success too, so an error left in `error` by an earlier call is cleared. On failure
  // `out` keeps its previous value.
  error = RegistryReadValue(root, path, name, out, false);
}

void RegistryReadValue(Error& error, std::uint32_t root, const UChar16* path, const UChar16* name, std::uint32_t& out) {
  error = RegistryReadValue(root, path, name, out, false);
}

void RegistrySetValue(Error& error, std::uint32_t root, const UChar16* path, const UChar16* name,
                      const UString& value) {
  error = RegistrySetValue(root, path, name, RegValueVariant(value), false);
}

void RegistrySetValue(Error& error, std::uint32_t root, const UChar16* path, const UChar16* name, std::uint32_t value) {
  // The argument's type selects the alternative: a std::uint32_t is stored as a 32-bit number,
  // which the matching RegistryReadValue overload expects.
  error = RegistrySetValue(root, path, name, RegValueVariant(value), false);
}

}  // namespace Common
