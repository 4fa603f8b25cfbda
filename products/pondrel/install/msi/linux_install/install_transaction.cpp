/*
 * Carries a list of packages, registry entries and custom files through an install or a removal,
 * leaving the package work to one install method. The lists are filled from package sets or a
 * stored XML record, and CheckDependencies adds what the listed packages need from the master
 * list. Install works depth first, so providers in the list go in before the packages that need
 * them. Remove takes the list as it stands, so sorting it and dropping packages that must stay
 * have to come before. Both set the same mark on a package, which keeps it from being handled
 * twice.
 */
#include "products/pondrel/install/msi/linux_install/install_transaction.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "core/common/assert.h"
#include "core/common/resource/message_table.h"
#include "core/common/text_conversion.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/custom_file.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/install_method.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/other_products.h"
#include "products/pondrel/install/msi/linux_install/package_set.h"
#include "products/pondrel/install/msi/linux_install/progress_window.h"
#include "products/pondrel/install/msi/linux_install/uninstall_record.h"
#include "products/pondrel/install/msi/linux_install/virtualization.h"

namespace {

// Gives the name in the narrow form used for messages and for comparing with the names in other
// products' records.
std::string NameOf(PackageImpl* package) {
  Common::UString name;
  package->GetName(name);
  return NarrowUnits(name);
}

// A UTF-16 text in the console's character set.
std::string Console(const Common::UString& text) {
  // The converted text is a malloc'd buffer owned by this function, so it is copied and freed; a
  // failed conversion gives an empty string.
  char* converted = ToConsoleText(text);
  std::string result = converted != nullptr ? converted : "";
  free(converted);
  return result;
}

// Owns the requirement objects of one package while they are looked at.
class Requirements {
 public:
  // GetRequirements hands over objects that the caller has to delete. Doing so in the destructor
  // also covers the exceptions InstallPackage throws in the middle of its loop, and copying is
  // ruled out because two owners would delete the same objects.
  explicit Requirements(PackageImpl* package) { package->GetRequirements(list); }
  ~Requirements() { DeleteDependencyList(list); }
  Requirements(const Requirements&) = delete;
  Requirements& operator=(const Requirements&) = delete;
  std::vector<PackageDependency*> list;
};

// Called before the method runs, so the progress display names the package while the work is going
// on. A null progress is allowed and means no display.
void StartPackage(rpmProgress* progress, PackageImpl* package) {
  if (progress == nullptr) return;
  Common::UString fullName, summary;
  package->GetFullName(fullName);
  package->GetSummary(summary);
  progress->StartPackage(package->GetSize(), Console(fullName).c_str(), Console(summary).c_str());
}

// With a start position of 0, rfind can match only at the beginning and does not search the rest
// of the text.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string ToUtf8(const Common::UString& text) {
  std::string out;
  Utf16ToUtf8(out, text.data(), text.size());
  return out;
}

}  // namespace

// Other software may depend on these packages too, so Remove tolerates a failure to remove one.
// The whole name must match: "dkms-extra" would not count.
bool IsSharedPackage(PackageImpl* package) {
  static const char* const kSharedPackages[] = {"dkms"};
  Common::UString name;
  package->GetName(name);
  std::string console = Console(name);
  for (const char* shared : kSharedPackages) {
    if (console == shared) return true;
  }
  return false;
}

InstallTransaction::InstallTransaction(std::shared_ptr<PackageManager> masterList,
                                       std::shared_ptr<InstallMethod> installMethod)
    : master(std::move(masterList)), method(std::move(installMethod)) {}

InstallTransaction::~InstallTransaction() = default;

// Packages are shared as plain pointers and registry entries go through a copying helper, so the
// set is left unchanged. Duplicates are not filtered here; the processed mark makes a second entry
// of the same object harmless.
void InstallTransaction::AddPackageSet(const PackageSet& set) {
  packages.packages.insert(packages.packages.end(), set.packages.begin(), set.packages.end());
  for (const auto& entry : set.registryEntries) AddRegistryEntryCopy(registryEntries, *entry);
}

void InstallTransaction::ClearCustomFiles() { customFiles.clear(); }

std::uint64_t InstallTransaction::GetTotalSize() {
  std::uint64_t total = 0;
  for (PackageImpl* package : packages.packages) total += package->GetSize();
  return total;
}

// The first name is preferred when both are listed; the result is null when neither is.
PackageImpl* InstallTransaction::GetKernelModulePackage() const {
  if (PackageImpl* package = packages.FindByName("trelmod_modules")) return package;
  return packages.FindByName("trelmod26_modules");
}

// Adds providers of providers as well: with A needing B and B needing C, [A] becomes [A, B] and
// then [A, B, C]. A requirement that the master list cannot meet is passed over silently, because
// the system may already satisfy it; InstallPackage decides that later.
void InstallTransaction::CheckDependencies(PackageList* added) {
  LogVerbose("Checking dependencies");
  // The list grows during the walk; the appended packages are walked too.
  for (size_t i = 0; i < packages.packages.size(); ++i) {
    Requirements requirements(packages.packages[i]);
    for (PackageDependency* requirement : requirements.list) {
      // Besides avoiding duplicates, this ends the walk when packages need each other: once both
      // are listed, nothing more is added.
      if (packages.HasProvider(*requirement)) continue;
      PackageImpl* provider = master != nullptr ? master->FindProvider(*requirement) : nullptr;
      if (provider == nullptr) continue;
      packages.packages.push_back(provider);
      if (added != nullptr) added->packages.push_back(provider);
    }
  }
}

// Custom files come last, so a package that throws leaves them uninstalled. Calling again after a
// failure goes on where it stopped: processed packages are skipped, and the registry entries were
// cleared once applied.
void InstallTransaction::Install() {
  for (const auto& entry : registryEntries) entry->Apply();
  ClearRegistryEntries(registryEntries);
  for (size_t i = 0; i < packages.packages.size(); ++i) InstallPackage(packages.packages[i]);
  if (!customFilesInstalled_) InstallCustomFiles();
}

void InstallTransaction::InstallCustomFiles() {
  for (const auto& file : customFiles) file->Install();
  // Set only after the last file, so a failure on the way makes the next Install start again with
  // the first file.
  customFilesInstalled_ = true;
}

// Installs the providers found in this transaction first, then the package itself. Requirements
// met by no listed package must be present on the system, or a FatalError stops the run before
// this package is touched.
void InstallTransaction::InstallPackage(PackageImpl* package) {
  if (package->processed != 0) return;
  // A requirement cycle comes back here while this install is under way:
  // that package counts as handled.
  if (!underWay_.insert(package).second) return;
  // The guard takes the package out of the set on every exit, exceptions included; a leftover
  // entry would make a retry take it for a cycle and skip it. With A and B needing each other, A
  // starts B, B finds A under way and is installed, and then A follows.
  struct UnderWay {
    std::set<PackageImpl*>& set;
    PackageImpl* package;
    ~UnderWay() { set.erase(package); }
  } underWay{underWay_, package};

  // Belongs to this package alone; a provider installed by the recursion works out its own value.
  bool noDeps = false;
  {
    // The block frees the requirement objects before the possibly long install begins.
    Requirements requirements(package);
    for (PackageDependency* requirement : requirements.list) {
      if (PackageImpl* provider = packages.FindProvider(*requirement)) {
        InstallPackage(provider);
        continue;
      }
      Common::UString wide;
      requirement->GetName(wide);
      std::string name = NarrowUnits(wide);
      // These names stand for features of rpm itself, which no installed package provides, so a
      // query would wrongly report them as missing.
      if (StartsWith(name, "rpmlib")) continue;
      if (method->IsInstalled(name)) continue;
      // A 64-bit library is registered with this suffix: "libfoo.so.1" may be unknown while
      // "libfoo.so.1()(64bit)" is there. The package still asks for the plain name, so rpm's own
      // check would fail and has to be switched off through noDeps.
      name += "()(64bit)";
      if (method->IsInstalled(name)) {
        noDeps = true;
        continue;
      }
      FatalError error;
      error.FormatMessage(MSG_TX_REQUIREMENT_MISSING, NameOf(package).c_str(), name.c_str());
      throw error;
    }
  }
  StartPackage(progress, package);
  // The mark follows only after the method returns, so a package whose install threw can be tried
  // again.
  method->Install(package, progress, &noDeps);
  package->processed = 1;
}

// Stops at the first failure unless the package is a shared one, and then the custom files stay in
// place as well. A skipped shared package keeps its mark at 0.
void InstallTransaction::Remove() {
  for (PackageImpl* package : packages.packages) {
    try {
      RemovePackage(package);
    } catch (const Error& error) {
      if (!IsSharedPackage(package)) throw;
      Common::UString fullName;
      package->GetFullName(fullName);
      LogInfo("Removal of shared package '%s' is skipped: %s.", Console(fullName).c_str(),
              error.descr != nullptr ? error.descr : "");
    }
  }
  RemoveCustomFiles();
}

// Deletes the files first, since rmdir removes only empty directories. Its failures are ignored on
// purpose: a directory that still holds something else simply stays.
void InstallTransaction::RemoveCustomFiles() {
  std::vector<Processor::String> dirs;
  for (const auto& file : customFiles) {
    file->Remove();
    dirs.push_back(file->GetDir());
  }
  // Descending order: a directory comes before the directories holding it.
  std::sort(dirs.begin(), dirs.end());
  // unique drops only neighbours that are equal, so the sort has to come first. Reversed,
  // "/opt/a/b" comes before "/opt/a", which is empty by the time its turn comes.
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  std::reverse(dirs.begin(), dirs.end());
  for (const Processor::String& dir : dirs) {
    char* path = ToConsoleText(dir);
    if (path != nullptr) rmdir(path);
    free(path);
  }
}

void InstallTransaction::RemovePackage(PackageImpl* package) {
  // The mark is shared with InstallPackage, so an object that this run has installed is not
  // removed through the same pointer.
  if (package->processed != 0) return;
  StartPackage(progress, package);
  method->Remove(package);
  package->processed = 1;
}

// Moves a package ahead of one it requires, the order a removal needs: [lib, app] with app
// requiring lib becomes [app, lib]. Requirements are matched by package name only, so one that
// names a file or a library capability has no effect on the order.
void InstallTransaction::SortPackageList() {
  std::vector<PackageImpl*>& list = packages.packages;
  const size_t n = list.size();
  if (n == 0) return;
  // Index of each package by name, kept in step with every swap. When two entries share a name,
  // the later one is recorded.
  std::map<Common::UString, size_t> position;
  for (size_t i = 0; i < n; ++i) {
    Common::UString name;
    list[i]->GetName(name);
    position[name] = i;
  }
  size_t cursor = 0;
  size_t steps = 0;
  for (;;) {
    Requirements requirements(list[cursor]);
    for (PackageDependency* requirement : requirements.list) {
      Common::UString name;
      requirement->GetName(name);
      auto found = position.find(name);
      // A required package that already stands behind this one is in the right place, and one
      // outside the list is of no concern.
      if (found == position.end() || found->second >= cursor) continue;
      size_t providerAt = found->second;
      std::swap(list[providerAt], list[cursor]);
      Common::UString requiring;
      // Both entries of the map have to follow the swap; a stale index would make a later step
      // exchange the wrong packages.
      list[providerAt]->GetName(requiring);
      position[requiring] = providerAt;
      position[name] = cursor;
      cursor = providerAt;
      break;
    }
    if (++cursor == n) return;
    // Two packages that require each other would be swapped for ever. With n = 2 the fifth step
    // exceeds the limit of 4 and ends the loop, leaving the list complete in the order reached so
    // far.
    if (++steps > n * n) {
      AssertFailed("!\"Cycle dependency found in package-list!\"", __FILE__, __LINE__);
      return;
    }
  }
}

void InstallTransaction::ExcludePackagesOfOtherProducts(const std::string& ownUninstallDir) {
  std::vector<std::string> uninstallers;
  FindOtherProductUninstallers(uninstallers);
  ExcludePackagesListedBy(uninstallers, ownUninstallDir);
}

// Drops from the list each package that another product's record names, so that removing this
// product does not take it away from the other.
void InstallTransaction::ExcludePackagesListedBy(const std::vector<std::string>& uninstallers,
                                                 const std::string& ownUninstallDir) {
  std::set<std::string> names;
  std::string unread;
  for (const std::string& dir : uninstallers) {
    // The product's own record names its own packages; reading it here would keep all of them from
    // being removed.
    if (dir == ownUninstallDir) continue;
    std::unique_ptr<UninstallRecord> record = UninstallRecord::Open(dir);
    xml_document root;
    unsigned line = 0, column = 0;
    // A record that does not open and one that does not parse are treated alike. The loop goes on,
    // so the warning can name every such directory and not just the first.
    if (record == nullptr || !record->Parse(root, line, column)) {
      unread += (unread.empty() ? "" : ", ") + dir;
      continue;
    }
    for (const auto& child : root->Children) {
      if (child->Name == "package") names.insert(child->getStringA("name", ""));
    }
  }
  std::vector<PackageImpl*>& list = packages.packages;
  // A record that cannot be read may list any of them: none is proven this
  // product's alone, so every one stays.
  if (!unread.empty() && !list.empty()) {
    std::string kept;
    for (PackageImpl* package : list) kept += NameOf(package) + " ";
    LogError(
        "The uninstall record of another product cannot be read (%s): its packages are unknown, so none is "
        "removed: <%s>",
        unread.c_str(), kept.c_str());
    // A long list of names is cut to 4095 bytes on the screen; the log line above takes the
    // strings in full.
    char text[4096];
    snprintf(text, sizeof text, ConsoleText(GetMessageText(MSG_RECORD_OTHER_UNREADABLE), 0), unread.c_str(),
             kept.c_str());
    ShowWarningLine(text, ConsoleText(GetMessageText(MSG_UNINST_OK), 0));
    // The empty list is what protects the packages: a following Remove has none to pass to the
    // method, though it still removes the custom files.
    list.clear();
    return;
  }
  // Only names are compared, so a package is kept even when the other record lists a different
  // version of it.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&names](PackageImpl* package) { return names.count(NameOf(package)) != 0; }),
             list.end());
}

std::set<std::string> InstallTransaction::CollectObsoletes() {
  std::set<std::string> names;
  for (PackageImpl* package : packages.packages) {
    std::vector<std::string> obsoletes;
    package->GetObsoletes(obsoletes);
    names.insert(obsoletes.begin(), obsoletes.end());
  }
  return names;
}

// Leaves only what the current transaction does not take care of by itself. With a, b and c here,
// and a current list of a and d where d obsoletes b, only c remains: a has a counterpart of the
// same name, and b is covered by d.
void InstallTransaction::ReduceToSuperfluous(InstallTransaction& current) {
  std::vector<PackageImpl*>& list = packages.packages;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&current](PackageImpl* package) {
                              Common::UString name;
                              package->GetName(name);
                              return current.packages.FindByUnicodeName(name) != nullptr;
                            }),
             list.end());
  // Obsoleted names come as narrow strings, so the package names are converted to UTF-8 for the
  // comparison below.
  std::set<std::string> obsoleted = current.CollectObsoletes();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&obsoleted](PackageImpl* package) {
                              Common::UString name;
                              package->GetName(name);
                              return obsoleted.count(ToUtf8(name)) != 0;
                            }),
             list.end());
}

// Adds to the lists without clearing them. The master list has to be set, since packages are
// looked up there and not created from the record; elements with other names are ignored.
void InstallTransaction::LoadFromXml(const xml_tag& element) {
  for (const auto& child : element.Children) {
    if (child->Name == "package") {
      // The entry's own version first: a record may name an old and a new
      // version side by side.
      const auto own = std::find_if(master->packages.begin(), master->packages.end(),
                                    [&child](PackageImpl* package) { return IsEntryOf(*child, *package); });
      // When the recorded version is not in the master list, a package of the same name stands in
      // for it. An entry that matches neither way is left out without an error.
      PackageImpl* package = own != master->packages.end() ? *own : master->FindByName(child->getStringA("name", ""));
      if (package != nullptr) packages.packages.push_back(package);
    } else if (child->Name == "reg-value") {
      AddRegistryEntryFromXml(registryEntries, *child);
    } else if (child->Name == "custom-file") {
      customFiles.push_back(CreateCustomFileFromXml(*child));
    }
  }
}

// Writes the three lists as they stand at the time of the call, using the kinds of entry that
// LoadFromXml reads back.
std::unique_ptr<xml_tag> InstallTransaction::ToXml() {
  auto root = std::make_unique<xml_tag>("install-transaction");
  for (PackageImpl* package : packages.packages) root->insertChild(root->Text.size(), package->ToXml());
  for (const auto& entry : registryEntries) root->insertChild(root->Text.size(), entry->ToXml());
  for (const auto& file : customFiles) root->insertChild(root->Text.size(), file->ToXml());
  return root;
}

bool InstallTransaction::HasStorageServer() const { return packages.FindByName("StorageServer") != nullptr; }

bool InstallTransaction::NeedsVirtuozzoWarning() const {
  // The package is looked up first, so the system is examined only when the answer matters.
  return packages.FindByName("ZivezIdeROD") != nullptr && !IsVirtuozzo();
}

bool InstallTransaction::HasOutdatedParallelsSdk() const {
  return packages.FindByName("ZivezIdeROD") != nullptr && IsParallelsSdkOutdated();
}
