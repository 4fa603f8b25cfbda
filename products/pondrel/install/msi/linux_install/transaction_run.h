#pragma once
// Running the transaction that a flow has prepared. An uninstall removes
// the product's packages that are still installed, each one's record entry
// with it, then the registry values that no other product uses; the custom
// files (the uninstaller among them) are left to the flow's last step. An install works out, on an upgrade, which
// packages of the earlier installation are no longer wanted, installs the kernel-module build prerequisites through YUM
// or APT, installs the transaction, removes the superfluous packages and brings the uninstall record up to date.
#include <memory>
#include <string>

class InstallMethod;
class InstallTransaction;
class PackageImpl;

// Where the kernel-module build prerequisites come from: the distribution's
// package manager (YUM, else APT) and its packages by name.
class PrerequisiteSource {
 public:
  virtual ~PrerequisiteSource() = default;
  virtual std::shared_ptr<InstallMethod> MakeMethod(bool yum) = 0;
  // A new package, owned by the caller.
  virtual PackageImpl* MakePackage(bool yum, const std::string& name) = 0;
};

// What the run takes from the installer object.
struct TransactionRun {
  bool uninstall = false;
  InstallTransaction* transaction = nullptr;    // the installer's; it stays
  std::string uninstallDir;                     // this product's uninstall directory
  bool versionChange = false;                   // VersionState::IsVersionChange
  PrerequisiteSource* prerequisites = nullptr;  // null: InstallMethodYUM or InstallMethodAPT
  bool firstRecord = false;                     // the record was made for this run (RecordPlannedPackages)
};

// The registry key that the ESX support package leaves behind.
inline constexpr const char kEsxSupportAgentInfoKey[] =
    "Software\\Zorvani\\Morvantide\\Settings\\MachineManager\\AgentInfo\\{EC3CF038-C08A-4341-82DF-F75133705F63}";

// Runs it. Errors of the steps (FatalError, TransactionError,
// Common::Error...) pass to the caller; a failed prerequisite install is
// only logged. Superfluous packages leave the uninstall record only once
// they are removed, also when their removal stops half way, and the record
// is brought up to date before such an error passes on.
// Installer::ScheduleSuperfluousPackagesRemoval runs it with the
// installer's transaction, uninstall directory and version state.
void RunTransaction(const TransactionRun& run);
