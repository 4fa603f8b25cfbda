/*
 * Works out which registry values an uninstall may remove, and removes them.
 * CreateRegistryCleanser first gathers the values named in the "install.xml" resource, then goes
 * through the other product directories and raises the reference counts of matching entries;
 * DeleteUnusedRegistryEntries later deletes the entries whose count is still zero. Gathering has
 * to come first, because counting only touches entries already in the list. A directory passed in
 * is checked for being readable and is named in errors, while the values themselves come from the
 * resource in both modes. Failures travel back as returned error objects, with the underlying
 * cause attached where there is one.
 */
#include "products/pondrel/install/msi/linux_install/registry_cleanup.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "core/common/registry/linux/reg_linux.h"
#include "core/common/resource/resource_archive.h"
#include "core/common/text_conversion.h"
#include "core/file/memfile.h"
#include "core/file/unix/native_name.h"
#include "core/file/unix/posixsp.h"
#include "core/include/common/registry/registry.h"
#include "core/include/common/registry/registry_errors.h"
#include "core/include/file/dir.h"
#include "core/include/file/file.h"
#include "core/xml/xml_tag.h"
#include "products/pondrel/install/msi/linux_install/registry_cleanup_test_seam.h"

namespace {

constexpr std::uint32_t kRegistryCleanupErrorCode = 0x620001;
// Fixed source name, so that location ids do not depend on the build tree.
constexpr const char kSource[] = "products/pondrel/install/msi/linux_install/registry_cleanup";

// A macro and not a function, so that __LINE__ is the line where the error is raised.
#define CLEANUP_HERE(function) ::Common::MakeErrorLocation(kSource, function, __LINE__)

InstallInfoOpener installInfoOpener = nullptr;

// Keeps the low byte of each unit, so 0x0041 becomes 'A' but 0x0416 becomes 0x16. The loss is
// acceptable only because the result goes into error texts; paths and keys must not pass through
// here.
std::string Narrow(const Common::UString& text) {
  std::string narrow;
  for (unsigned short unit : text) narrow.push_back(static_cast<char>(unit & 0xFF));
  return narrow;
}

// Gives the element's XML for an error text. The element is copied because the document owns its
// root, while the caller's tree must stay intact. An empty string means the text could not be
// produced, and the error is then raised without it.
std::string ElementAsXml(const xml_tag& element) {
  std::unique_ptr<Common::MemoryFile> memory(CreateMemoryFile());
  if (memory == nullptr) return {};
  xml_document document = std::make_unique<xml_tag>(element);
  WriteXmlDocument(document, *memory, XML_WRITE_BOM);
  const void* data = memory->GetData();
  if (data == nullptr) return {};
  return std::string(static_cast<const char*>(data), memory->Size());
}

// The features' "install.xml" from the installer's own resources.
Common::Error LoadInstallInfo(xml_document& document) {
  // The opener hands over ownership: the file is released here on every path, parse failures
  // included.
  std::unique_ptr<si_file> file(installInfoOpener != nullptr ? installInfoOpener() : OpenResourceFile("install.xml"));
  if (file == nullptr)
    return MakeRegistryCleanupError("Cannot open file install.xml in resources", CLEANUP_HERE("LoadInstallInfo"));
  unsigned line = 0, column = 0;
  // A parse that succeeds but yields no document is refused too, since the caller dereferences the
  // document without a test.
  if (!ParseXmlDocument(document, *file, line, column) || document == nullptr)
    return MakeRegistryCleanupError("Cannot parse XML file install.xml in resources", CLEANUP_HERE("LoadInstallInfo"));
  return {};
}

// The values of "install.xml"'s features, appended (mode 0) or counted
// (mode 1) as CollectRegistryEntriesForUninstall says.
Common::Error CollectFeatureValues(const Common::UString& dir, int mode, std::vector<RegistryCleanupEntry>& entries) {
  xml_document document;
  if (Common::Error error = LoadInstallInfo(document)) return error;
  for (const std::unique_ptr<xml_tag>& feature : document->Children) {
    if (feature->Name != "feature_def") continue;
    for (const std::unique_ptr<xml_tag>& value : feature->Children) {
      if (value->Name != "reg-value") continue;
      Common::UString rootText, key, name;
      const bool complete = FindChildText(*value, "root", rootText) && FindChildText(*value, "key", key);
      // The result is ignored on purpose: a value without a "name" child is accepted and gets an
      // empty name, whereas "root" and "key" are required.
      FindChildText(*value, "name", name);
      // Zero marks a root that was not recognised. A missing root, a missing key and an unknown
      // root text (the comparison is case-sensitive) all leave it at zero and end in the same
      // error.
      std::uint32_t root = 0;
      if (complete && rootText == ToUtf16("LOCAL_MACHINE")) root = HKEY_LOCAL_MACHINE;
      if (complete && rootText == ToUtf16("CURRENT_USER")) root = HKEY_CURRENT_USER;
      if (root == 0)
        return MakeRegistryCleanupError(
            "Unexpected install-info format in directory " + Narrow(dir) + "\n" + ElementAsXml(*value),
            CLEANUP_HERE("CollectRegistryEntriesForUninstall"));
      if (mode == 0) {
        entries.push_back(RegistryCleanupEntry{0, root, key, name});
        continue;
      }
      // There is no early exit, so duplicates stay in step: if two entries name the same value,
      // one match raises both, and neither is deleted while the other is still counted as used.
      for (RegistryCleanupEntry& entry : entries) {
        if (entry.root == root && EqualsIgnoreCase16(entry.key, key) && EqualsIgnoreCase16(entry.name, name))
          ++entry.references;
      }
    }
  }
  return {};
}

// Only ENOENT counts as missing. With another failure, such as a denied search permission, the
// directory is treated as present, so that opening it reports the problem. A dangling symbolic
// link is present as well, because lstat does not follow it.
bool IsMissing(const Common::UString& dir) {
  struct stat st;
  return lstat(ConvertToNative(dir.c_str()).c_str(), &st) != 0 && errno == ENOENT;
}

class RegistryCleanserImpl final : public RegistryCleanser {
 public:
  Common::Error DeleteUnusedRegistryEntries() override;

  std::vector<RegistryCleanupEntry> entries;
};

// Deletes the entry's value, releasing everything it opened; a value or key
// that is not there counts as deleted.
Common::Error DeleteRegistryEntry(const RegistryCleanupEntry& entry) {
  // Declared before the subkey so that the subkey is released first.
  std::unique_ptr<Common::RegKey> root;
  if (Common::Error error = Common::OpenRegistryRoot(entry.root, root)) return error;
  std::unique_ptr<Common::RegKey> key;
  Common::Error error = root->OpenSubkey(entry.key, key);
  // This test must come before the general one, which would otherwise report an absent key as a
  // failure.
  if (error.GetCode() == REG_ERROR_SUBKEY_NOT_FOUND) return {};
  if (error) return error;
  error = key->DeleteValue(entry.name);
  if (error.GetCode() == REG_ERROR_VALUE_NOT_FOUND) return {};
  return error;
}

Common::Error RegistryCleanserImpl::DeleteUnusedRegistryEntries() {
  for (const RegistryCleanupEntry& entry : entries) {
    if (entry.references != 0) continue;
    // The key file is written when the objects go: its failure fails the entry.
    Common::KeyFileWriteWatch watch;
    // The keys opened inside are released when this call returns, so the watch read on the next
    // line already covers their write. A deletion error takes precedence over a write error.
    Common::Error error = DeleteRegistryEntry(entry);
    if (!error) error = watch.Result();
    if (error) {
      Common::Error failure = MakeRegistryCleanupError("Cannot delete registry entry via Common::Registry API",
                                                       CLEANUP_HERE("DeleteUnusedRegistryEntries"));
      failure.AddReason(error);
      return failure;
    }
  }
  return {};
}

}  // namespace

InstallInfoOpener SetInstallInfoOpener(InstallInfoOpener opener) {
  InstallInfoOpener previous = installInfoOpener;
  installInfoOpener = opener;
  return previous;
}

// Builds the text as bytes and converts it as a whole. If one part is not valid UTF-8, the entire
// text falls back to one unit per byte: a lone 0xE9 becomes 0x00E9, and valid multi-byte sequences
// elsewhere in it are split as well.
Common::Error MakeRegistryCleanupError(const std::string& details, const Common::ErrorLocation& location) {
  const std::string text =
      details.empty() ? "Registry cleanup internal error." : "Registry cleanup internal error: " + details;
  // The details may hold an element written as UTF-8; bytes that are not
  // UTF-8 are kept one unit each.
  Common::UString wide;
  if (!Utf8ToUtf16(wide, text.c_str(), text.size())) {
    // Drops whatever the failed conversion may have left before the bytes are appended.
    wide.clear();
    for (unsigned char byte : text) wide.push_back(byte);
  }
  return Common::Error(kRegistryCleanupErrorCode, wide.c_str(), location);
}

bool EqualsIgnoreCase16(const Common::UString& a, const Common::UString& b) {
  if (a.size() != b.size()) return false;
  Common::UString upperA = a, upperB = b;
  ToUpperUtf16(upperA);
  ToUpperUtf16(upperB);
  return upperA == upperB;
}

// A child that exists with empty text still returns true, so callers that need content must test
// the text as well.
bool FindChildText(const xml_tag& element, const char* name, Common::UString& text) {
  text.clear();
  for (const std::unique_ptr<xml_tag>& child : element.Children) {
    if (child->Name != name) continue;
    text = child->Text[0];
    return true;
  }
  return false;
}

Common::Error CollectRegistryEntriesForUninstall(const Common::UString& dir, int mode,
                                                 std::vector<RegistryCleanupEntry>& entries) {
  std::unique_ptr<posix_dir> current(OpenCurrentDir());
  if (current == nullptr) return MakeRegistryCleanupError("", CLEANUP_HERE("CollectRegistryEntriesForUninstall"));
  std::unique_ptr<i_dir> opened(current->OpenDir(dir.c_str()));
  // Both signs are tested: a failure held by the parent directory counts even when an object came
  // back.
  if (current->HoldsFailure() || opened == nullptr) {
    Common::Error error = MakeRegistryCleanupError("", CLEANUP_HERE("CollectRegistryEntriesForUninstall"));
    error.AddReason(current->PendingError());
    return error;
  }
  // The listing is requested only to prove that the directory can be read; no entry of it is used,
  // and it is released before the values are collected.
  std::unique_ptr<i_dir::iterator> listing(opened->GetIterator());
  if (listing == nullptr) {
    Common::Error error = MakeRegistryCleanupError("Invalid directory - " + Narrow(dir),
                                                   CLEANUP_HERE("CollectRegistryEntriesForUninstall"));
    error.AddReason(opened->PendingError());
    return error;
  }
  listing.reset();
  return CollectFeatureValues(dir, mode, entries);
}

Common::Error CreateRegistryCleanser(std::unique_ptr<RegistryCleanser>& cleanser, const Common::UString& ownDir,
                                     const std::vector<Common::UString>& otherDirs) {
  // Everything is built in a separate object and moved out at the very end, so an error on the way
  // discards the partial list and leaves the caller's cleanser alone.
  auto fresh = std::make_unique<RegistryCleanserImpl>();
  // The values are those of the installer's own features: an uninstall that
  // stopped after its uninstall directory went still finds them.
  if (Common::Error error = IsMissing(ownDir) ? CollectFeatureValues(ownDir, 0, fresh->entries)
                                              : CollectRegistryEntriesForUninstall(ownDir, 0, fresh->entries))
    return error;
  // Unlike the own directory, another product's directory that is missing or unreadable fails the
  // whole call, so nothing is deleted on an incomplete count.
  for (const Common::UString& dir : otherDirs) {
    // The comparison is exact, so the list must spell the own directory just as ownDir does;
    // another spelling would be counted as a further product.
    if (dir == ownDir) continue;
    if (Common::Error error = CollectRegistryEntriesForUninstall(dir, 1, fresh->entries)) return error;
  }
  cleanser = std::move(fresh);
  return {};
}
