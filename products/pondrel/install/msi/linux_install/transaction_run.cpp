#include "products/pondrel/install/msi/linux_install/transaction_run.h"

#include <exception>
#include <string>
#include <vector>

#include "core/common/error_text.h"
#include "core/common/resource/message_table.h"
#include "core/common/text_conversion.h"
#include "core/file/unix/native_name.h"
#include "core/include/common/registry/registry_access.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/install_method.h"
#include "products/pondrel/install/msi/linux_install/install_method_apt.h"
#include "products/pondrel/install/msi/linux_install/install_method_yum.h"
#include "products/pondrel/install/msi/linux_install/install_transaction.h"
#include "products/pondrel/install/msi/linux_install/installer.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/kernel_prerequisites.h"
#include "products/pondrel/install/msi/linux_install/other_products.h"
#include "products/pondrel/install/msi/linux_install/package_list.h"
#include "products/pondrel/install/msi/linux_install/package_yum_apt.h"
#include "products/pondrel/install/msi/linux_install/progress_window.h"
#include "products/pondrel/install/msi/linux_install/registry_cleanup.h"
#include "products/pondrel/install/msi/linux_install/uninstall_record.h"

namespace {

// Kernels from 4.15.0 on build their modules against libelf.
constexpr int kLastKernelWithoutLibelf = 0x40EFF;

std::string NameOf(PackageImpl* package) {
  Common::UString name;
  package->GetName(name);
  return NarrowUnits(name);
}

std::string Utf8(const Common::UString& text) {
  std::string out;
  Utf16ToUtf8(out, text.c_str(), text.size());
  return out;
}

// The uninstall record while packages go: each package that is gone loses
// its entry at once, so that a run stopped at any point can be run again
// and finds only what is left.
class RecordOfRemovals {
 public:
  explicit RecordOfRemovals(const std::string& dir) : record_(UninstallRecord::Open(dir)) {
    unsigned line = 0, column = 0;
    if (record_ != nullptr && !record_->Parse(root_, line, column)) record_.reset();
  }

  void Forget(PackageImpl* package) {
    if (record_ == nullptr) return;
    DropPackageEntry(*root_, *package);
    // The removal goes on (the failure is logged): an entry of a package
    // that is gone is passed over by the next uninstall.
    if (!record_->Rewrite(root_)) return;
  }

 private:
  std::unique_ptr<UninstallRecord> record_;
  xml_document root_;
};

// Removes the listed packages that the database still holds, in list order;
// one that is not there is passed over. A failing shared package is skipped
// (and stays recorded); any other failure passes on.
void RemoveInstalledPackages(InstallTransaction& transaction, RecordOfRemovals& record) {
  for (PackageImpl* package : transaction.packages.packages) {
    if (InstallTransaction::IsProcessed(package)) continue;
    Common::UString fullName;
    package->GetFullName(fullName);
    const std::string name = NarrowUnits(fullName);
    if (!transaction.method->HoldsPackage(package)) {
      LogInfo("Package %s is not installed; nothing to remove.", name.c_str());
      package->processed = 1;
      record.Forget(package);
      continue;
    }
    try {
      transaction.RemovePackage(package);
    } catch (const Error& error) {
      if (!IsSharedPackage(package)) throw;
      LogInfo("Removal of shared package '%s' is skipped: %s.", name.c_str(),
              error.descr != nullptr ? error.descr : "");
      continue;
    }
    record.Forget(package);
  }
}

void RunUninstall(const TransactionRun& run) {
  std::vector<std::string> found;
  FindOtherProductUninstallers(found);
  std::vector<Common::UString> others;
  for (const std::string& dir : found) others.push_back(ConvertFromNative(dir.c_str()));
  std::unique_ptr<RegistryCleanser> cleanser;
  if (Common::Error error = CreateRegistryCleanser(cleanser, ConvertFromNative(run.uninstallDir.c_str()), others))
    throw error;
  run.transaction->ExcludePackagesOfOtherProducts(run.uninstallDir);
  run.transaction->SortPackageList();
  RecordOfRemovals record(run.uninstallDir);
  RemoveInstalledPackages(*run.transaction, record);
  if (Common::Error error = cleanser->DeleteUnusedRegistryEntries()) throw error;
}

// The packages of the earlier installation that this run neither lists nor
// obsoletes, with the record they came from.
struct Superfluous {
  std::unique_ptr<UninstallRecord> record;
  xml_document root;
  std::shared_ptr<PackageManager> master;
  std::unique_ptr<InstallTransaction> transaction;
};

void FindSuperfluous(const TransactionRun& run, Superfluous& old) {
  std::unique_ptr<UninstallRecord> record = UninstallRecord::Open(run.uninstallDir);
  if (record == nullptr) return;
  xml_document root;
  unsigned line = 0, column = 0;
  if (!record->Parse(root, line, column)) {
    LogNotice("ScheduleSuperfluousPackagesRemoval: failed to open uninstall.xml.");
    return;
  }
  auto master = std::make_shared<PackageManager>();
  master->AddDescribedPackages(*root);
  auto transaction = std::make_unique<InstallTransaction>(master, run.transaction->method);
  transaction->LoadFromXml(*root);
  transaction->ReduceToSuperfluous(*run.transaction);
  // What another product of the brand still lists stays installed, as in an
  // uninstall; its registry key stays with it.
  transaction->ExcludePackagesOfOtherProducts(run.uninstallDir);
  transaction->ClearCustomFiles();
  transaction->SortPackageList();
  if (transaction->packages.packages.empty()) {
    LogInfo("ScheduleSuperfluousPackagesRemoval: no packages were marked as superfluous.");
    return;
  }
  std::string names;
  for (PackageImpl* package : transaction->packages.packages) names += NameOf(package) + " ";
  LogInfo("Scheduling removal of superfluous packages: <%s>", names.c_str());
  old.record = std::move(record);
  old.root = std::move(root);
  old.master = std::move(master);
  old.transaction = std::move(transaction);
}

// The distribution's own package manager.
class DistributionPrerequisites final : public PrerequisiteSource {
 public:
  std::shared_ptr<InstallMethod> MakeMethod(bool yum) override {
    if (yum) return std::make_shared<InstallMethodYUM>();
    return std::make_shared<InstallMethodAPT>();
  }
  PackageImpl* MakePackage(bool yum, const std::string& name) override {
    return (yum ? CreatePackageYUM(name) : CreatePackageAPT(name)).release();
  }
};

void InstallPrerequisites(const TransactionRun& run) {
  if (run.transaction->GetKernelModulePackage() == nullptr || TheInstallerOptions.skip_prereq_check != 0) return;
  DistributionPrerequisites distribution;
  PrerequisiteSource& source = run.prerequisites != nullptr ? *run.prerequisites : distribution;
  const bool yum = HasDistributionFlag(LV_USE_YUM_INSTALL);
  if (!yum && !HasDistributionFlag(LV_USE_APT_INSTALL)) return;
  std::vector<std::string> names = {"gcc", "make", "perl", kernel_headers_package_name()};
  if (yum && GetKernelVersionNumber() > kLastKernelWithoutLibelf) names.push_back("elfutils-libelf-devel");
  if (!yum) LogInfo("Trying to install the required packages by using APT");

  std::shared_ptr<InstallMethod> method = source.MakeMethod(yum);
  // The temporary master list owns the packages made here and releases them
  // with itself.
  auto master = std::make_shared<PackageManager>();
  InstallTransaction prerequisites(master, method);
  for (const std::string& name : names) {
    if (method->IsInstalled(name)) continue;
    PackageImpl* package = source.MakePackage(yum, name);
    if (package == nullptr) continue;
    master->packages.push_back(package);
    prerequisites.AddPackage(package);
  }
  if (yum) {
    if (prerequisites.packages.packages.empty()) return;
    prerequisites.progress = run.transaction->progress;
    LogInfo("Trying to install the required packages by using YUM.");
    try {
      prerequisites.Install();
    } catch (const YumError&) {
      LogNotice("Failed to install the required packages by using YUM.");
    }
    return;
  }
  prerequisites.progress = run.transaction->progress;
  try {
    prerequisites.Install();
  } catch (const AptError&) {
    LogNotice("Failed to install the required packages by using APT");
  }
  LogInfo("Finished installing the required packages by using APT");
}

void CleanUpAfterEsxSupport() {
  const Common::UString key = ToUtf16(kEsxSupportAgentInfoKey);
  Common::Error error = Common::RegistryDeleteKey(HKEY_LOCAL_MACHINE, key.c_str());
  const std::string result = error.GetCode() != 0 ? Utf8(FormatErrorChain(error)) : std::string("OK");
  LogInfo("Cleaning up after ZorvaniESXSupport: deleting reg key '%s' Result: %s", kEsxSupportAgentInfoKey,
          result.c_str());
}

// Removes the superfluous packages; the record then loses the entries of
// those that are gone, so that none of them stays listed and none that is
// still installed is forgotten. Returns the removal's error, if any.
std::exception_ptr RemoveSuperfluous(Superfluous& old) {
  LogInfo("Uninstalling superfluous packages.");
  std::unique_ptr<rpmProgress> progress =
      CreateStatusRpmProgress(ConsoleText(GetMessageText(MSG_TRUN_UNINSTALLING_OBSOLETE), 0));
  old.transaction->progress = progress.get();
  std::exception_ptr failure;
  try {
    old.transaction->Remove();
  } catch (...) {
    failure = std::current_exception();
  }
  old.transaction->progress = nullptr;

  PackageList removed;
  bool esxSupportRemoved = false;
  for (PackageImpl* package : old.transaction->packages.packages) {
    if (!InstallTransaction::IsProcessed(package)) continue;
    removed.packages.push_back(package);
    if (NameOf(package) == "ZorvaniESXSupport") esxSupportRemoved = true;
  }
  if (!removed.packages.empty()) {
    // Only the removed packages' own entries: their providers may still be
    // installed.
    PackageManager noProviders;
    DropPackageEntries(*old.root, removed, noProviders);
    // The step fails once its bookkeeping is done; a removal's own failure
    // comes first.
    if (!old.record->Rewrite(old.root) && !failure) {
      try {
        ThrowRecordWriteError(old.record->Path());
      } catch (...) {
        failure = std::current_exception();
      }
    }
  }
  if (esxSupportRemoved) CleanUpAfterEsxSupport();
  return failure;
}

}  // namespace

void RunTransaction(const TransactionRun& run) {
  if (run.uninstall) {
    RunUninstall(run);
    return;
  }
  Superfluous old;
  if (run.versionChange) FindSuperfluous(run, old);
  InstallPrerequisites(run);
  run.transaction->Install();
  std::exception_ptr failure;
  if (old.transaction != nullptr) failure = RemoveSuperfluous(old);
  if (run.firstRecord)
    RewriteFirstUninstallRecord(run.uninstallDir, *run.transaction);
  else
    UpdateUninstallRecord(run.uninstallDir, *run.transaction);
  if (failure) std::rethrow_exception(failure);
}

void Installer::ScheduleSuperfluousPackagesRemoval() {
  TransactionRun run;
  run.uninstall = uninstall;
  run.transaction = transaction.get();
  run.uninstallDir = GetUninstallDir();
  run.versionChange = versionState != nullptr && versionState->IsVersionChange();
  run.firstRecord = firstUninstallRecord;
  RunTransaction(run);
}
