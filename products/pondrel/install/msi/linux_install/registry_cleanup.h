#pragma once
// Deleting the registry values that the product's features wrote (the
// "reg-value" entries of "install.xml") when the product is removed, unless
// another installed product of the family still uses them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/ustring.h"

class xml_tag;

class RegistryCleanser {
 public:
  virtual ~RegistryCleanser() = default;
  // Deletes every collected value that no other product references; a value
  // or key that is already gone counts as deleted. Stops at the first
  // failure, keeping what it deleted before.
  virtual Common::Error DeleteUnusedRegistryEntries() = 0;
};

struct RegistryCleanupEntry {
  int references = 0;
  std::uint32_t root = 0;
  Common::UString key;
  Common::UString name;
};

// Collects the values from the own uninstall directory (also when it is
// missing) and counts the references of every other product directory (the
// own one skipped). On
// success `cleanser` receives a new cleanser (the one it held is destroyed);
// on failure it is left as it was and the cleanup error is returned.
Common::Error CreateRegistryCleanser(std::unique_ptr<RegistryCleanser>& cleanser, const Common::UString& ownDir,
                                     const std::vector<Common::UString>& otherDirs);

// Mode 0 appends the values of "install.xml"'s features to `entries`; mode 1
// raises the count of each entry with the same root and the same key and
// name (ignoring case). The directory must be a readable directory.
Common::Error CollectRegistryEntriesForUninstall(const Common::UString& dir, int mode,
                                                 std::vector<RegistryCleanupEntry>& entries);

// Code 0x620001, "Registry cleanup internal error: <details>" (or "." in
// place of ": " without details), raised at `location`.
Common::Error MakeRegistryCleanupError(const std::string& details, const Common::ErrorLocation& location);

// Equal length and equal units once both are upper-cased.
bool EqualsIgnoreCase16(const Common::UString& a, const Common::UString& b);

// The first text of the element's first child named `name` (emptied first);
// false when there is no such child.
bool FindChildText(const xml_tag& element, const char* name, Common::UString& text);
