// Opening a key path below a key, creating the missing keys from the deepest
// one that exists.
#include "core/common/registry/tools/registry_tools.h"
#include "core/include/common/registry/registry_errors.h"

namespace Common {
namespace {

bool IsSeparator(UChar16 unit) { return unit == u'\\' || unit == u'/'; }

}  // namespace

Error CreateKeyRecursive(std::unique_ptr<RegKey>& out, RegKey& parent, const UString& path) {
  UString trimmed = path;
  while (!trimmed.empty() && IsSeparator(trimmed.back())) trimmed.pop_back();
  // A path of separators only would name a key without a name.
  if (trimmed.empty()) return REG_ERROR(REG_ERROR_INVALID_SUBKEY_PATH);
  if (!parent.OpenSubkey(trimmed, out)) return Error();
  std::size_t last = trimmed.size();
  while (last > 0 && !IsSeparator(trimmed[last - 1])) --last;
  if (last == 0) return parent.CreateSubkey(trimmed, out, false);
  std::unique_ptr<RegKey> head;
  if (Error error = CreateKeyRecursive(head, parent, trimmed.substr(0, last - 1))) return error;
  return head->CreateSubkey(trimmed.substr(last), out, false);
}

Error CreateRegistryKeyRecursive(std::unique_ptr<RegKey>& out, RegKey& parent, const UString& path) {
  Error error = CreateKeyRecursive(out, parent, path);
  if (!error) return error;
  Error wrapped = REG_ERROR_WITH(REG_ERROR_SUBKEY_CREATE, "path", path);
  wrapped.AddReason(error);
  return wrapped;
}

}  // namespace Common
