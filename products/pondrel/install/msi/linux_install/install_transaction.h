#pragma once
// What one run installs or removes: packages (owned by the master list),
// the features' registry values and the files the installer writes itself.
// Requirements are resolved against the master list and the install method;
// the transaction is also the "install-transaction" element of the
// uninstall record.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/xml/xml_tag.h"
#include "products/pondrel/install/msi/linux_install/package_list.h"
#include "products/pondrel/install/msi/linux_install/registry_entry.h"

class CustomFile;
class InstallMethod;
class PackageSet;
class rpmProgress;

class InstallTransaction {
 public:
  InstallTransaction(std::shared_ptr<PackageManager> master, std::shared_ptr<InstallMethod> method);
  ~InstallTransaction();
  InstallTransaction(const InstallTransaction&) = delete;
  InstallTransaction& operator=(const InstallTransaction&) = delete;

  void AddPackage(PackageImpl* package) { packages.packages.push_back(package); }
  // The set's packages in its order and copies of its registry entries;
  // nothing is checked for duplicates.
  void AddPackageSet(const PackageSet& set);
  // Forgets the custom-file entries (the files stay where they are).
  void ClearCustomFiles();
  // Sum of the listed packages' sizes.
  std::uint64_t GetTotalSize();
  // "trelmod_modules", else "trelmod26_modules", else null.
  PackageImpl* GetKernelModulePackage() const;

  // Appends the providers of the listed packages' requirements from the
  // master list (also to `added` when given); what nobody provides is left
  // for InstallPackage to judge.
  void CheckDependencies(PackageList* added);
  // Applies the registry entries (then forgets them), installs every
  // package, requirements first, then the custom files (unless
  // InstallCustomFiles already did).
  void Install();
  // Installs the custom files now, ahead of the packages.
  void InstallCustomFiles();
  // Providers first; a requirement neither listed nor installed (nor
  // installed in its "()(64bit)" form) is a FatalError.
  void InstallPackage(PackageImpl* package);
  // Removes every package (a failing shared package such as "dkms" is
  // skipped), then the custom files and their directories, deepest first.
  void Remove();
  void RemovePackage(PackageImpl* package);
  // The custom files, then their directories (those left empty), deepest
  // first.
  void RemoveCustomFiles();
  // The package was installed or removed in this run (also when a later
  // package of the same Remove failed).
  static bool IsProcessed(const PackageImpl* package) { return package->processed != 0; }
  // Puts each package before the listed packages it requires (removal
  // order); a requirement cycle ends with an assertion after n * n steps.
  void SortPackageList();
  // Drops the packages that the uninstall records of other installed
  // products list, and every package (logged) when one of those records is
  // missing or cannot be read; `ownUninstallDir` is this product's entry.
  void ExcludePackagesOfOtherProducts(const std::string& ownUninstallDir);
  // The same for the given uninstall directories.
  void ExcludePackagesListedBy(const std::vector<std::string>& uninstallDirs, const std::string& ownUninstallDir);
  // The names that the listed packages obsolete.
  std::set<std::string> CollectObsoletes();
  // Keeps the packages that `current` neither lists nor obsoletes.
  void ReduceToSuperfluous(InstallTransaction& current);

  // Fills the transaction from an "install-transaction" element; package
  // entries unknown to the master list are dropped.
  void LoadFromXml(const xml_tag& element);
  std::unique_ptr<xml_tag> ToXml();

  // The list holds "StorageServer".
  bool HasStorageServer() const;
  // The list holds "ZivezIdeROD" and the system is not Virtuozzo.
  bool NeedsVirtuozzoWarning() const;
  // The list holds "ZivezIdeROD" and the SDK is outdated.
  bool HasOutdatedParallelsSdk() const;

  std::shared_ptr<PackageManager> master;
  std::shared_ptr<InstallMethod> method;
  rpmProgress* progress = nullptr;  // not owned
  PackageList packages;
  RegistryEntries registryEntries;
  std::vector<std::unique_ptr<CustomFile>> customFiles;

 private:
  // Packages whose install has begun: a requirement cycle ends there.
  std::set<PackageImpl*> underWay_;
  bool customFilesInstalled_ = false;
};

// The package's NAME is one of the packages shared with other products
// ("dkms"), whose failed removal does not stop an uninstall.
bool IsSharedPackage(PackageImpl* package);
