#include "products/pondrel/install/msi/linux_install/uninstall_flow.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/common/resource/message_table.h"
#include "core/common/resource/xml_resource.h"
#include "core/linex/create_process.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/other_products.h"
#include "products/pondrel/install/msi/linux_install/product_paths.h"
#include "products/pondrel/install/msi/linux_install/register_helper.h"
#include "products/pondrel/install/msi/linux_install/services.h"
#include "products/pondrel/install/msi/linux_install/system_probes.h"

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
  if (cancelled) throw ExitError(0);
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

void RemoveProductDirectories(bool purge) {
  std::vector<std::string> others;
  FindOtherProductUninstallers(others);
  if (!others.empty()) return;
  const std::string brand = BrandName();
  if (!IsUsableBrand(brand)) {
    LogError("The brand name '%s' names no directory of its own; no directory is removed.", brand.c_str());
    return;
  }
  for (const std::string& dir : ProductDirectoriesToRemove(brand, getenv("HOME"), purge))
    RunCommandWithArgument("rm -rf ", dir.c_str());
}

}  // namespace

std::vector<std::string> ProductDirectoriesToRemove(const std::string& brand, const char* home, bool purge) {
  std::vector<std::string> dirs;
  if (!IsUsableBrand(brand)) return dirs;
  dirs.push_back(std::string(home != nullptr ? home : "") + "/." + brand);
  for (const char* parent : {"/usr/lib/", "/var/lib/", "/var/log/", "/var/run/"}) dirs.push_back(parent + brand);
  if (purge) dirs.push_back("/etc/" + brand);
  dirs.push_back("/opt/zorvani");
  dirs.push_back("/var/log/zorvani");
  return dirs;
}

void Installer::Uninstall() {
  const std::string wait = Text(MSG_UNINST_WAIT);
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

  RemoveProductDirectories(purge);
  if (restartUlk) StartService(kServiceUlk);
  ShowInfo(Text(MSG_UNINST_REMOVED).c_str(), Text(MSG_UNINST_OK).c_str());
}

void RunUninstallAndExit(Installer& installer) {
  installer.transaction->SortPackageList();
  installer.Uninstall();
  throw ExitError(0);
}
