#pragma once
// The installer object: what one run knows about the product and the
// machine (the header of install.xml, the packages of the bundle, the
// feature sets, the install method, the transaction, the version state and
// the selected sets). Building it surveys the installed state and makes
// sure that the rpm tool and its database can be used.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/ustring.h"
#include "products/pondrel/install/msi/linux_install/install_transaction.h"
#include "products/pondrel/install/msi/linux_install/package_set_manager.h"
#include "products/pondrel/install/msi/linux_install/uninstall_record.h"
#include "products/pondrel/install/msi/linux_install/version_state.h"

class InstallMethod;

// Keys of the header tags of install.xml.
enum InstallerHeaderTag : int {
  kTagManufacturer = 0,
  kTagProduct = 1,
  kTagProductShort = 2,
  kTagProductCode = 3,
  kTagVersion = 4,
  kTagPdbInstaller = 5,
};

class Installer {
 public:
  // Runs the survey; its exceptions pass on.
  explicit Installer(bool uninstall);
  ~Installer();
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // The survey (FatalError or InternalError when the run cannot go on).
  void GetInstalledPackagesList();
  // The header tags of install.xml's root.
  void ReadHeaderTags(const xml_tag& root);
  // Appends the sets named by the comma-separated ids; FatalError for an id
  // (an empty one too) that names no set.
  void SelectComponents(const std::string& ids);
  // Hands the selected sets to the transaction: all of them when exactly
  // one is optional, else those available on this machine. FatalError,
  // before any is handed over, when one of them requires an optional
  // feature that is not among them.
  void AddSelectedComponents();

  // "/usr/lib/<brand>/<product_short>/uninstall" (".pdb" appended for a
  // pdb installer).
  std::string GetUninstallDir() const;
  std::unique_ptr<UninstallRecord> OpenOwnUninstallRecord() const;
  // Brings this product's uninstall record up to date after an install.
  void RemoveObsoletedPackageRefs();

  // The flows and the transaction run, defined with them.
  void Install();
  void Uninstall();
  void ScheduleSuperfluousPackagesRemoval();

  bool NeedsRegistration() const { return !versionState->KeepsRegistration(); }
  bool IsUpgrade() const { return versionState->IsVersionChange(); }

  std::map<int, Common::UString> headerTags;
  std::shared_ptr<PackageManager> packages;
  std::unique_ptr<PackageSetManager> packageSets;
  std::shared_ptr<InstallMethod> installMethod;
  std::unique_ptr<InstallTransaction> transaction;
  std::unique_ptr<VersionState> versionState;
  std::vector<PackageSet*> selectedSets;
  bool uninstall;
  // install.xml has a "pdb_installer" tag: no services, nothing after the
  // uninstall script.
  bool SkipServicesAndPostInstall = false;
  // The install flow wrote this run's uninstall record before the first
  // package: the record is then written as a first installation's.
  bool firstUninstallRecord = false;
  // An uninstalling survey found neither the record nor a directory of the
  // product: there is no install method, and the flow only says so.
  bool nothingToRemove = false;
};

// The process's installer, built on first use and built anew (before the
// old one goes) when the uninstall flag changes.
Installer& GetInstaller(bool uninstall);

// What the RPM database question shows of "rpm -aq" output: at most 313
// bytes, then " . . . ".
std::string RpmDatabaseQuestionText(const std::string& output);
