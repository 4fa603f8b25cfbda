#include "products/pondrel/install/msi/linux_install/uninstall_flow.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/common/resource/message_table.h"
#include "core/common/resource/xml_resource.h"
#include "core/linex/create_process.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/install_method_rpm.h"
#include "products/pondrel/install/msi/linux_install/installed_product.h"
#include "products/pondrel/install/msi/linux_install/installer.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/other_products.h"
#include "products/pondrel/install/msi/linux_install/product_paths.h"
#include "products/pondrel/install/msi/linux_install/register_helper.h"
#include "products/pondrel/install/msi/linux_install/services.h"
#include "products/pondrel/install/msi/linux_install/system_probes.h"
#include "products/pondrel/install/msi/linux_install/uninstall_record.h"

namespace {

// Components of the transaction that decide what is stopped and unregistered.
constexpr const char kAgentPackage[] = "MorvantideAgent";
constexpr const char kStorageServerPackage[] = "StorageServer";
constexpr const char kManagementServerPackage[] = "ZorvaniCentralizedManagementServer";
constexpr const char kLinuxAgentPackage[] = "ZorvaniAgentLinux";

std::string Text(MessageId id) { return ConsoleText(GetMessageText(id), 0); }

// The low byte of each unit of the resource text; empty when it is missing.
std::string BrandName() {
  std::string brand;
  if (const unsigned short* value = GetResourceValue("brand_name")) {
    for (; *value != 0; ++value) brand.push_back(static_cast<char>(*value & 0xFF));
  }
  return brand;
}

bool IsUsableBrand(const std::string& brand) {
  return !brand.empty() && brand.find('/') == std::string::npos && brand.find("..") == std::string::npos;
}

bool Holds(const Installer& installer, const char* name) {
  return installer.transaction->packages.FindByName(name) != nullptr;
}

// A recorded package that the database cannot be asked about is not "not
// installed": the run stops before it changes anything, naming the database,
// and the record stays for a run once the database is back. Only a first
// install that stopped before its first package (the one that makes the
// database) leaves no database and nothing in one.
void RequireReadablePackageDatabase(const Installer& installer) {
  if (installer.transaction->packages.packages.empty()) return;
  const std::string database = UnreadablePrivateRpmDatabase();
  if (database.empty()) return;
  const std::optional<ProductVersion> replaced = ReadInstalledVersion(installer.GetUninstallDir());
  if (replaced.has_value() && replaced->edition == DRAVEL_NONE && access(database.c_str(), F_OK) != 0) {
    LogInfo("A first install stopped before its first package: there is no package database, and no package.");
    return;
  }
  const std::string record = installer.GetUninstallDir() + "/" + kUninstallRecordName;
  FatalError error;
  error.FormatMessage(MSG_UNINST_DATABASE_UNREADABLE, database.c_str(), record.c_str());
  throw error;
}

// Only asked on the screen: an unattended uninstall keeps the partition.
void OfferProtectedPartitionDeletion() {
  if (!TextUiActive || !HasProtectedBackupPartition()) return;
  std::string title = Text(MSG_UNINST_TITLE);
  std::string question = Text(MSG_UNINST_DELETE_PARTITION);
  if (AskWithLongText(title.c_str(), question.c_str(), 0, 1) != 1) return;
  std::string command = std::string(kOmbrastCmdPath) + " --plovk_delete > /dev/null 2>&1";
  bool deleted = RunShellCommand(command.c_str()) == 0;
  std::string outcome = Text(deleted ? MSG_UNINST_PARTITION_DELETED : MSG_UNINST_PARTITION_ACTIVE);
  ShowInfo(outcome.c_str(), Text(MSG_UNINST_OK).c_str());
}

// The confirmation with the purge box; Cancel leaves before anything changes.
void ConfirmUninstall() {
  if (!TextUiActive) return;
  newtComponent checkbox = nullptr;
  std::string purgeText = Text(MSG_UNINST_PURGE_CHOICE);
  newtGrid row =
      CreateCheckboxRow(purgeText.c_str(), GetScreenWidth() * 60 / 80, TheInstallerOptions.purge != 0, &checkbox);
  std::string title = Text(MSG_UNINST_TITLE);
  std::string question = Text(MSG_UNINST_CONFIRM);
  // The form is ours, so that the box is still there to be read afterwards.
  newtComponent form = newtForm(nullptr, nullptr, 0);
  bool cancelled = AskUserWithGrid(title.c_str(), question.c_str(), nullptr, row, Text(MSG_DLG_NEXT).c_str(),
                                   Text(MSG_DLG_CANCEL).c_str(), false, nullptr, form);
  TheInstallerOptions.purge = newtCheckboxGetValue(checkbox) == '*' ? 1 : 0;
  newtFormDestroy(form);
  if (cancelled) throw ExitError::Cancelled();
}

void StopAgentServices(const Installer& installer, bool& restartUlk) {
  const bool agent = Holds(installer, kAgentPackage);
  const bool storage = Holds(installer, kStorageServerPackage);
  if (storage || agent) {
    StopService(kServiceUlk);
    restartUlk = true;
  }
  if (storage) StopService(kServiceStorageServer);
  if (Holds(installer, kManagementServerPackage)) {
    for (const char* name : {kServiceWebService, kServiceYrt, kServiceZmqgw, kServiceMonitoring, kServiceTrosk})
      StopService(name);
  }
  if (agent) {
    StopService(kServiceZqs);
    if (!HasDistributionFlag(LV_NO_OSTREL)) StopService(kServiceOstrel);
    StopService(kServiceSchedule);
  }
  if (Holds(installer, kLinuxAgentPackage)) StopService(kServiceAgent);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string EtcDirectory(const std::string& brand) { return "/etc/" + brand; }

// Anything but directories, at any depth (a file that cannot be listed
// counts too); `dirs`, when given, receives the directories met. Opening the
// registry makes its directory below /etc, empty.
bool HoldsAnything(const std::string& dir, std::vector<std::string>* dirs = nullptr) {
  std::error_code failure;
  std::filesystem::recursive_directory_iterator entry(dir, failure), end;
  if (failure) return Exists(dir);
  for (; entry != end; entry.increment(failure)) {
    if (failure || entry->is_symlink() || !entry->is_directory()) return true;
    if (dirs != nullptr) dirs->push_back(entry->path().string());
  }
  return failure.value() != 0;
}

// Directories only: what opening the registry made.
void RemoveEmptyTree(const std::string& dir) {
  std::vector<std::string> dirs{dir};
  if (!Exists(dir) || HoldsAnything(dir, &dirs)) return;
  std::sort(dirs.begin(), dirs.end(), std::greater<>());
  for (const std::string& path : dirs) rmdir(path.c_str());
}

// Whether `path` lies below `dir`.
bool IsBelow(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() + 1 && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// Removes what `dir` holds but for the way down to `keep`, entry by entry.
void RemoveAllBut(const std::string& dir, const std::string& keep) {
  std::string level = dir;
  while (IsBelow(keep, level)) {
    const std::string rest = keep.substr(level.size() + 1);
    const std::string next = rest.substr(0, rest.find('/'));
    struct stat st;
    const bool descend = lstat((level + "/" + next).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    dirent** names = nullptr;
    const int count = scandir(level.c_str(), &names, nullptr, alphasort);
    for (int i = 0; i < count; ++i) {
      const std::string name = names[i]->d_name;
      free(names[i]);
      if (name == "." || name == ".." || (descend && name == next)) continue;
      RunCommandWithArgument("rm -rf ", (level + "/" + name).c_str());
    }
    free(names);
    if (!descend) return;
    level += "/" + next;
  }
}

// The brand's directories when this is its last product, all but the way
// down to the uninstall directory `keep`; returns the directory that holds
// it, which goes with the uninstaller (empty when none does).
std::string RemoveProductDirectories(bool purge, const std::string& keep) {
  if (!IsLastProductOfBrand(keep)) return {};
  const std::string brand = BrandName();
  if (!IsUsableBrand(brand)) {
    LogError("The brand name '%s' names no directory of its own; no directory is removed.", brand.c_str());
    return {};
  }
  std::string holder;
  for (const std::string& dir : ProductDirectoriesToRemove(brand, getenv("HOME"), purge)) {
    if (holder.empty() && IsBelow(keep, dir)) {
      holder = dir;
      RemoveAllBut(dir, keep);
      continue;
    }
    RunCommandWithArgument("rm -rf ", dir.c_str());
  }
  return holder;
}

// The last step: the uninstall directory, the script first (a run stopped
// from here on is finished by the program itself) and the record last, then
// the brand's directory that held it.
void RemoveUninstaller(Installer& installer, const std::string& holder) {
  const std::string dir = installer.GetUninstallDir();
  LogInfo("Removing the uninstaller in %s.", dir.c_str());
  unlink((dir + "/uninstall").c_str());
  installer.transaction->RemoveCustomFiles();
  unlink((dir + "/" + kInstalledVersionName).c_str());
  unlink((dir + "/" + kUninstallRecordName).c_str());
  rmdir(dir.c_str());
  if (!holder.empty()) RunCommandWithArgument("rm -rf ", holder.c_str());
}

}  // namespace

bool HasTraceOfProduct(const std::string& uninstallDir) {
  if (UninstallRecord::Open(uninstallDir) != nullptr) return true;
  const std::string brand = BrandName();
  for (const std::string& dir : ProductDirectoriesToRemove(brand, getenv("HOME"), true)) {
    if (dir == EtcDirectory(brand) ? HoldsAnything(dir) : Exists(dir)) return true;
  }
  return false;
}

std::vector<std::string> ProductDirectoriesToRemove(const std::string& brand, const char* home, bool purge) {
  std::vector<std::string> dirs;
  if (!IsUsableBrand(brand)) return dirs;
  dirs.push_back(std::string(home != nullptr ? home : "") + "/." + brand);
  for (const char* parent : {"/usr/lib/", "/var/lib/", "/var/log/", "/var/run/"}) dirs.push_back(parent + brand);
  if (purge) dirs.push_back(EtcDirectory(brand));
  dirs.push_back("/opt/zorvani");
  dirs.push_back("/var/log/zorvani");
  return dirs;
}

void Installer::Uninstall() {
  const std::string wait = Text(MSG_UNINST_WAIT);
  if (nothingToRemove) {
    // The run leaves nothing behind, not even the registry's directory.
    if (IsUsableBrand(BrandName())) RemoveEmptyTree(EtcDirectory(BrandName()));
    LogInfo("The product is not installed; there is nothing to remove.");
    ShowInfo(Text(MSG_UNINST_NOTHING_TO_REMOVE).c_str(), Text(MSG_UNINST_OK).c_str());
    return;
  }
  RequireReadablePackageDatabase(*this);
  OfferProtectedPartitionDeletion();
  ConfirmUninstall();
  const bool purge = TheInstallerOptions.purge != 0;
  if (purge) LogInfo("Purge mode selected, configuration files will be erased");
  ShowStatusWindow(50, 7, nullptr, "%s", wait.c_str());

  transaction->CheckDependencies(nullptr);
  transaction->ExcludePackagesOfOtherProducts(GetUninstallDir());

  const bool agent = Holds(*this, kAgentPackage);
  const std::string cleanup = GetProductDir() + "/post_mount.py";
  if (agent && access(cleanup.c_str(), X_OK) == 0)
    RunShellCommand((ShellQuote(cleanup) + " --purge > /dev/null 2>&1").c_str());

  // Whether the agent could be unregistered changes nothing here.
  if (agent) UnregisterFromService("zqs");
  if (Holds(*this, kStorageServerPackage)) UnregisterFromService("qvorn");

  bool restartUlk = false;
  StopAgentServices(*this, restartUlk);

  if (TheInstallerOptions.pelloq && agent) {
    const std::string marker = GetPelloqRoleMarkerPath();
    if (!marker.empty() && access(marker.c_str(), R_OK) == 0) unlink(marker.c_str());
  }

  ScheduleSuperfluousPackagesRemoval();
  CloseStatusWindow();

  const std::string holder = RemoveProductDirectories(purge, GetUninstallDir());
  if (restartUlk) StartService(kServiceUlk);
  RemoveUninstaller(*this, holder);
  ShowInfo(Text(MSG_UNINST_REMOVED).c_str(), Text(MSG_UNINST_OK).c_str());
}

void RunUninstallAndExit(Installer& installer) {
  installer.transaction->SortPackageList();
  installer.Uninstall();
  throw ExitError(0);
}
