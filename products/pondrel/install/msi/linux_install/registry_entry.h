#pragma once
// A feature's registry value ("reg-value" of install.xml and uninstall.xml):
// read from its element, written back as one, and applied to the registry.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/ustring.h"
#include "core/include/common/registry/registry.h"

class xml_tag;

// Code of the errors of a malformed "reg-value" element.
inline constexpr std::uint32_t kRegistryEntryErrorCode = 0x620001;

class RegistryEntry {
 public:
  // Throws Common::Error (kRegistryEntryErrorCode) for an unknown root or
  // child element. An entry without root or key reports its assertion.
  explicit RegistryEntry(const xml_tag& element);
  RegistryEntry(const RegistryEntry&) = default;
  RegistryEntry& operator=(const RegistryEntry&) = default;

  // A "reg-value" element with all six children, in the order below.
  std::unique_ptr<xml_tag> ToXml() const;
  // Writes the value (see registry_entry.cpp); throws Common::Error on any
  // registry failure. Everything opened is released before it returns, so the
  // change is on disk.
  void Apply() const;

  Common::UString root;
  Common::UString key;
  Common::UString name;
  Common::UString value;
  Common::UString overwrite;
  Common::UString type;

 private:
  void ApplyToRegistry() const;
};

using RegistryEntries = std::vector<std::unique_ptr<RegistryEntry>>;

void AddRegistryEntryFromXml(RegistryEntries& entries, const xml_tag& element);
void AddRegistryEntryCopy(RegistryEntries& entries, const RegistryEntry& entry);
void ClearRegistryEntries(RegistryEntries& entries);
// As ClearRegistryEntries, also giving the vector's storage back.
void DestroyRegistryEntries(RegistryEntries& entries);

// HKEY_LOCAL_MACHINE for "LOCAL_MACHINE", HKEY_CURRENT_USER for any other
// text. Throws the registry's error.
std::unique_ptr<Common::RegKey> OpenRegistryEntryRoot(const Common::UString& root);

// Macro text -> directory (with its closing slash), applied to entry values.
std::map<std::string, std::string>& FolderMacros();
// Puts "[CommonAppDataFolder]" -> the common application-data directory into
// FolderMacros; when that directory is not available the map stays as it is.
void InitFolderMacros();

// `pattern` with "{0}" filled by `argument` (message formatter).
void FormatWithArgument16(Common::UString& out, const Common::UString& pattern, const Common::UString& argument);
