/*
 * Carries out an install from the choice of components to the final registration.
 * Installer::Install first does what can still be refused or cancelled, then writes the
 * uninstaller, stops the services and hands over to InstallAfterStoppingServices, which installs
 * the packages, configures the product and starts the services again. The steps share the
 * installer's transaction, the global options and the status word. Fatal problems leave as
 * exceptions, while many later ones are only logged or recorded in the status word so that the run
 * can go on.
 */
#include "products/pondrel/install/msi/linux_install/install_flow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/error_text.h"
#include "core/common/resource/message_table.h"
#include "core/file/atomic_file.h"
#include "core/linex/create_process.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/custom_file.h"
#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/dornick.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/feature_selection_dialog.h"
#include "products/pondrel/install/msi/linux_install/final_report.h"
#include "products/pondrel/install/msi/linux_install/http_proxy_step.h"
#include "products/pondrel/install/msi/linux_install/injected_data.h"
#include "products/pondrel/install/msi/linux_install/install_flow_test_seam.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/install_status.h"
#include "products/pondrel/install/msi/linux_install/installed_product.h"
#include "products/pondrel/install/msi/linux_install/installer.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/option_registry_settings.h"
#include "products/pondrel/install/msi/linux_install/package.h"
#include "products/pondrel/install/msi/linux_install/product_paths.h"
#include "products/pondrel/install/msi/linux_install/progress_window.h"
#include "products/pondrel/install/msi/linux_install/register_helper.h"
#include "products/pondrel/install/msi/linux_install/registry_entry.h"
#include "products/pondrel/install/msi/linux_install/run_temp_dirs.h"
#include "products/pondrel/install/msi/linux_install/services.h"
#include "products/pondrel/install/msi/linux_install/system_probes.h"
#include "products/pondrel/install/msi/linux_install/temp_files.h"
#include "products/pondrel/install/msi/linux_install/trelmod_build.h"
#include "products/pondrel/install/msi/linux_install/trelmod_unload.h"
#include "products/pondrel/install/msi/linux_install/uninstall_record.h"
#include "products/pondrel/install/msi/linux_install/upgrade_tool_run.h"

namespace {

const char* Text(MessageId message) { return ConsoleText(GetMessageText(message), 0); }

[[noreturn]] void ThrowFatal(MessageId message) {
  FatalError error;
  error.FormatMessage(message);
  throw error;
}

Processor::String Utf16(const std::string& text) { return Processor::String(WidenBytes(text)); }

// The error number comes in by value, so building the message cannot change it before strerror
// reads it.
[[noreturn]] void ThrowWriteError(const std::string& path, int failure) {
  FileError error;
  error.Format("Cannot write output file: %s: %s", path.c_str(), strerror(failure));
  throw error;
}

// The optional sets' ids joined by commas; `id` points at it for the rest of
// the process.
std::string AllOptionalIds;

// Fills the transaction by one of three ways. With the text interface and exactly one optional set
// there is nothing to ask, so that set and the base sets are added directly; otherwise the dialog
// decides, and leaving it ends the run as cancelled. Without the text interface the id option
// decides, and a missing one stands for all optional sets.
void ChooseComponents(Installer& installer) {
  PackageSetManager& sets = *installer.packageSets;
  if (TextUiActive) {
    std::vector<PackageSet*> optional, base;
    for (const auto& set : sets.Sets()) (set->base ? base : optional).push_back(set.get());
    if (optional.size() == 1) {
      installer.transaction->AddPackageSet(*optional.front());
      for (PackageSet* set : base) installer.transaction->AddPackageSet(*set);
    } else if (FeatureSelectionDialog(sets, *installer.transaction, *installer.versionState).Run()) {
      throw ExitError::Cancelled();
    }
  } else {
    if (TheInstallerOptions.id == nullptr) {
      std::vector<std::string> ids;
      sets.GetOptionalSetIds(ids);
      AllOptionalIds.clear();
      for (const std::string& id : ids) AllOptionalIds += (AllOptionalIds.empty() ? "" : ",") + id;
      // Taken only after the loop, because appending can move the string's buffer.
      TheInstallerOptions.id = AllOptionalIds.data();
    }
    installer.SelectComponents(TheInstallerOptions.id);
    installer.AddSelectedComponents();
  }
  LogInfo("prepare_transaction finished OK.");
}

// Lets the transaction add the packages it depends on and tells the user which optional components
// came in that way. Packages that match no set, or a base set, are added without being named.
void CheckDependencies(Installer& installer) {
  PackageList added;
  installer.transaction->CheckDependencies(&added);
  Common::UString names;
  for (PackageImpl* package : added.packages) {
    Common::UString name;
    package->GetName(name);
    const PackageSet* set = installer.packageSets->FindSet(NarrowUnits(name));
    if (set != nullptr && !set->base) {
      names += set->displayName;
      names += WidenBytes("\n");
    }
  }
  if (!names.empty()) {
    Common::UString text;
    FormatWithArgument16(text, GetMessageText(MSG_FLOW_ALSO_REQUIRED), names);
    // The converted text is released with free, and a null result shows as an empty text.
    std::unique_ptr<char, decltype(&free)> console(ToConsoleText(text), free);
    ShowInfo(console != nullptr ? console.get() : "", Text(MSG_FLOW_CONTINUE));
  }
  LogInfo("Dependencies check finished OK.");
}

// Takes the registration address from field 0 and the white label mark from the fields after it.
// Must run before PrepareRegistration, which refuses a token without an address.
void ReadInjectedParameters() {
  // An address given as an option wins; the injected one is looked up only for a token or OAuth2
  // registration that lacks it.
  if ((UseOAuth2Registration != 0 || TheInstallerOptions.token != nullptr) && TheInstallerOptions.vesk == nullptr) {
    LogInfo("Trying to determine registration server address from environment");
    // The option keeps a pointer into this string, so it has to outlive the function.
    static std::string address;
    address = DecodeBase64String(GetInjectedParameter(0));
    if (!address.empty()) {
      LogInfo("Using registration server address from injected data: <%s>", address.c_str());
      TheInstallerOptions.vesk = address.data();
    }
  }
  LogInfo("Processing additional injected parameters");
  for (unsigned index = 1;; ++index) {
    const std::string raw = GetInjectedParameter(index);
    // The first empty field ends the list, which also stops the loop past the last field. A field
    // that is present but does not decode is logged and passed over, since the test is on the raw
    // text.
    if (raw.empty()) break;
    const std::string decoded = DecodeBase64String(raw);
    LogInfo("Got param: <%s> (%s)", decoded.c_str(), raw.c_str());
    // The encoded field "d2w9MQ" decodes to "wl=1". When several fields carry a mark, the last one
    // counts.
    if (decoded == "wl=1") {
      LogInfo("Installer is explicitly marked as whitelabel");
      WhiteLabelMark = 1;
    } else if (decoded == "wl=0") {
      LogInfo("Installer is explicitly marked as not whitelabel");
      WhiteLabelMark = 0;
    }
  }
  LogInfo("Finished processing additional injected parameters");
}

// Checks the account options and prepares the helper before anything is written to disk, so a
// missing option ends the run early. Returns null when no registration is wanted or needed, and
// Register then counts that as no problem.
std::unique_ptr<RegisterHelper> PrepareRegistration(Installer& installer) {
  if (TheInstallerOptions.skip_registration || !installer.NeedsRegistration()) return nullptr;
  if (TheInstallerOptions.token != nullptr && TheInstallerOptions.vesk == nullptr) ThrowFatal(MSG_FLOW_SPECIFY_URL);
  // An unattended run cannot ask for the account, so without a token it needs both login and
  // password.
  if (TheInstallerOptions.token == nullptr && TheInstallerOptions.auto_ &&
      (TheInstallerOptions.login == nullptr || TheInstallerOptions.password == nullptr))
    ThrowFatal(MSG_FLOW_SPECIFY_ACCOUNT);
  std::unique_ptr<RegisterHelper> helper = CreateRegisterHelper();
  helper->SetRegistrationRequired(!installer.versionState->CanReuseRegistration());
  helper->Prepare();
  return helper;
}

// Only queues the files; PrepareUninstaller has them written through InstallCustomFiles.
void AddUninstallFiles(Installer& installer) {
  const Processor::String dir = Utf16(installer.GetUninstallDir());
  auto& files = installer.transaction->customFiles;
  // The two OpenSSL libraries of the table are not kept: the process uses
  // the system's one OpenSSL, also when it runs as the uninstaller.
  for (const char* entry : {"rpmrc", "macros", "def_config", "libpopt.so", "libslang.so", "libnewt.so"})
    files.push_back(std::make_unique<CustomFileResource>(dir, Utf16(entry), Utf16(entry)));
  // The uninstaller is made from the installer's own program, which the script later starts with
  // -u.
  files.push_back(std::make_unique<CustomFileExec>(dir, Utf16("uninstall-bin"), InstallerProgramPath.c_str()));
  files.push_back(std::make_unique<CustomFile>(dir, Utf16("uninstall")));
  files.push_back(std::make_unique<CustomFile>(dir, Utf16("uninstall.xml")));
  LogInfo("cp_dornick finished OK.");
}

// True when the services were stopped.
bool StopAgentServices(const Installer& installer) {
  if (TheInstallerOptions.skip_svc_start || installer.SkipServicesAndPostInstall) return false;
  ShowStatusWindow(50, 5, nullptr, "%s", Text(MSG_FLOW_STOPPING_SERVICES));
  for (const char* service : {kServiceUlk, kServiceZqs, kServiceAgent, kServiceStorageServer}) StopService(service);
  // The ostrel service goes down last here and comes up first in RestartStoppedServices; both skip
  // it on distributions flagged as being without it.
  if (!HasDistributionFlag(LV_NO_OSTREL)) StopService(kServiceOstrel);
  CloseStatusWindow();
  LogInfo("Services stopped.");
  return true;
}

// After a failed reinstall or upgrade the machine's agent must not stay
// down: what the run stopped starts again, in the order of the start
// sequence.
void RestartStoppedServices() {
  LogInfo("The installation has failed: starting the stopped services again.");
  if (!HasDistributionFlag(LV_NO_OSTREL)) StartService(kServiceOstrel);
  for (const char* service : {kServiceZqs, kServiceUlk, kServiceAgent, kServiceStorageServer}) StartService(service);
  LogInfo("Stopped services started again.");
}

// Installs the packages with a progress display. The transaction holds a plain pointer to the
// progress object that this function owns, so each way out clears that pointer before the object
// is destroyed.
void RunInstallTransaction(Installer& installer) {
  LogInfo("Starting install transaction.");
  std::unique_ptr<rpmProgress> progress = CreateRealRpmProgress(
      ConsoleText(GetMessageText(MSG_FLOW_INSTALLING_PACKAGES), -2), installer.transaction->GetTotalSize());
  installer.transaction->progress = progress.get();
  try {
    // The only call made while the progress pointer is set; the code after it takes the packages
    // as installed.
    installer.ScheduleSuperfluousPackagesRemoval();
  } catch (const TransactionError& error) {
    installer.transaction->progress = nullptr;
    progress.reset();
    const std::string output = ReadStreamText(error.output);
    ShowFileInErrorBox(error.output);
    // The exit error carries status 1 and the package command's output, which was also shown in
    // the error box.
    throw ExitError::AfterFailure(1, PackageCommandFailureText(output));
  } catch (...) {
    installer.transaction->progress = nullptr;
    throw;
  }
  installer.transaction->progress = nullptr;
  progress.reset();
  // The run's packages are in: the installed version is this one.
  ForgetInstalledVersion(installer.GetUninstallDir());
  LogInfo("Install transaction finished OK.");
}

void WriteUninstallScript(const Installer& installer) { WriteUninstallScriptInto(installer.GetUninstallDir()); }

// The uninstaller is complete before the first package lands: the support
// files and the program copy, then the script that starts it, then the
// record naming every package the transaction may install.
void PrepareUninstaller(Installer& installer) {
  const std::string dir = installer.GetUninstallDir();
  // Set before the first write, so that even a directory creation that fails halfway counts as a
  // change.
  InstallChangedSystem = true;
  if (MakeDirectories(dir.c_str(), 0755) != 0) ThrowWriteError(dir, errno);
  // Clears what an earlier run left under these names before the new files are written.
  RemoveLeftoverUninstallerCopies(dir);
  // Before the program copy that answers the version query.
  if (!RecordInstalledVersion(dir, installer.versionState->Installed()))
    ThrowWriteError(dir + "/" + kInstalledVersionName, errno);
  installer.transaction->InstallCustomFiles();
  WriteUninstallScript(installer);
  const int recorded = RecordPlannedPackages(dir, *installer.transaction);
  if (recorded < 0) ThrowWriteError(dir + "/" + kUninstallRecordName, errno);
  // Only the result 1 marks the record as the first one; a negative result has already ended the
  // run.
  installer.firstUninstallRecord = recorded == 1;
  LogInfo("Uninstaller written to %s.", dir.c_str());
}

// Builds and loads the modules for the package's version. A failure does not end the run: it goes
// into the status word and the log, and the final report names it.
void InstallKernelModules(PackageImpl* package) {
  RecordProblem(kStatusModuleBuilt);
  Common::UString name, version;
  package->GetName(name);
  package->GetVersion(version);
  // The package "trelmod26_modules" gives the module "trelmod26"; any other package name gives
  // "trelmod".
  const std::string module = NarrowUnits(name) == "trelmod26_modules" ? "trelmod26" : "trelmod";
  if (install_kernel_modules(module, NarrowUnits(version))) return;
  // In these two Secure Boot states the failure is put down to the missing signature, otherwise to
  // loading; one call records one of the two, not both.
  if (SecureBootState == 1 || SecureBootState == 2) {
    RecordProblem(kStatusModuleSigned);
    LogError("%s", Text(MSG_REPORT_MODULE_NOT_SIGNED));
  } else {
    RecordProblem(kStatusModuleLoaded);
    LogError("%s", Text(MSG_REPORT_MODULE_NOT_LOADED));
  }
}

void CreatePelloqRoleMarker() {
  const std::string path = GetPelloqRoleMarkerPath();
  if (path.empty()) {
    LogNotice("Can get pelloq role file name.");
    return;
  }
  // A marker that can be read is left as it is.
  if (access(path.c_str(), R_OK) == 0) return;
  // O_NOFOLLOW makes the open fail when the path itself is a symbolic link, and the mode leaves
  // access to the owner alone. The file stays empty, as its existence is the whole message.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    LogNotice("Can not create %s.", path.c_str());
    return;
  }
  close(fd);
}

void WriteConfigLines() {
  if (HasDistributionFlag(LV_NO_OSTREL)) {
    AppendConfigLine("export DRALQ_SERVERLESS=1\n");
    LogInfo("DRALQ_SERVERLESS is added to %s", GetSystemLibsConfigPath().c_str());
  }
  const char kResolver[] = "/lib64/libresolv.so.2";
  // The flag alone is not enough: the line names this library, so it is written only when the
  // library can be read.
  if (HasDistributionFlag(LV_BROKEN_GLIBC_RESOLVE) && access(kResolver, R_OK) == 0) {
    AppendConfigLine((std::string("export TCMALLOC_SUPPORT_LIB=") + kResolver + "\n").c_str());
    LogInfo("TCMALLOC_SUPPORT_LIB is added to %s", GetSystemLibsConfigPath().c_str());
  }
}

void CreateProductGroup() {
  LogInfo("Creating zorvani group ...");
  std::string output;
  // With -f an existing group counts as success, so a repeated install passes. The redirection
  // brings groupadd's error text into the logged output.
  if (Commands().RunProcessCaptureOutput(output, "groupadd -f zorvani 2>&1", true, nullptr) != 0)
    LogInfo("groupadd failed\n%s", output.c_str());
  else
    LogInfo("zorvani group created OK.");
}

void RunUpgradeTools(const Installer& installer) {
  // A fresh install has no earlier version and passes an empty string to the tools.
  const std::string previous = installer.versionState->IsFreshInstall()
                                   ? std::string()
                                   : ProductVersionToDottedNumber(installer.versionState->Installed()).ToString();
  // The tool's outcome is logged by the run itself.
  (void)RunUpgradeTool("zqs", previous);
  if (installer.transaction->HasStorageServer()) (void)RunUpgradeTool("qvorn", previous);
}

void Register(RegisterHelper* helper) {
  LogInfo("zqs registration");
  // When no registration is attempted the status is still recorded, as no problem, so the report
  // does not complain about it.
  if (TheInstallerOptions.skip_svc_start || helper == nullptr) {
    RecordNoProblem(kStatusRegistered);
    return;
  }
  RecordOutcome(kStatusRegistered, RegisterAndLogFailure(*helper));
  if (TheInstallerOptions.pelloq) helper->InitPelloqRole();
}

// Does nothing except on an upgrade. It runs after Register, so on an upgrade it has the last word
// on the registration status.
void MarkPendingUpdate(const Installer& installer) {
  if (!installer.IsUpgrade()) return;
  // With skip_svc_start the agent's registration is not updated here, but the marker below is
  // still handled. A failed update is recorded and leaves no marker.
  if (!TheInstallerOptions.skip_svc_start && !UpdateAgentRegistration("zqs")) {
    RecordProblem(kStatusRegistered);
    return;
  }
  const char kDir[] = "/var/lib/Zorvani/Appliance";
  const std::string marker = std::string(kDir) + "/.accomplish_update";
  struct stat st;
  if (stat(kDir, &st) == 0 && S_ISDIR(st.st_mode)) {
    LogInfo("Directory %s exists -> creating Appliance registration pending marker %s", kDir, marker.c_str());
    // The marker is an empty file, and an existing one is truncated. Failing to create it is
    // logged only and does not change the recorded status.
    const int fd = creat(marker.c_str(), 0644);
    if (fd >= 0) {
      close(fd);
      LogInfo("Created %s successfully", marker.c_str());
    } else {
      LogNotice("Creat(%s) failed with errno %d", marker.c_str(), errno);
    }
  } else {
    LogInfo("Directory %s does not exist -> not creating Appliance registration pending marker", kDir);
  }
  RecordNoProblem(kStatusRegistered);
}

}  // namespace

bool InstallChangedSystem = false;

// The names must match those queued by AddUninstallFiles, plus the installed version record: a
// file added there needs its name here too.
void RemoveLeftoverUninstallerCopies(const std::string& dir) {
  const char* const names[] = {"rpmrc",      "macros",        "def_config", "libpopt.so",    "libslang.so",
                               "libnewt.so", "uninstall-bin", "uninstall",  "uninstall.xml", kInstalledVersionName};
  RemoveLeftoverCopies(dir, names, static_cast<int>(std::size(names)));
}

// Puts the three paths into a bash script. With "/a", "/b" and "/c" the library path is
// /a:/b/Common, and the script runs /c/uninstall-bin with -u ahead of the user's arguments.
std::string UninstallScriptText(const std::string& systemLibsDir, const std::string& productDir,
                                const std::string& uninstallDir) {
  // exec: signals and the exit status reach the program itself. The paths
  // are quoted and the arguments passed on as they were given ("$@"): no
  // word is split again or taken as a pattern.
  return "#!/bin/bash\nexport LD_LIBRARY_PATH=" + ShellQuote(systemLibsDir + ":" + productDir + "/Common") + "\nexec " +
         ShellQuote(uninstallDir + "/uninstall-bin") + " -u \"$@\"\n";
}

bool RegisterAndLogFailure(RegisterHelper& helper) {
  // A failed registration is named by the report; it must not end the run.
  try {
    return helper.Register();
  } catch (const Error& error) {
    LogError("Registration failed: %s", error.descr != nullptr ? error.descr : "Unknown error");
  } catch (const Common::Error& error) {
    // An empty error gives no text to convert and is logged with an empty description. Exceptions
    // of other types are not caught here and end the run.
    std::unique_ptr<char, decltype(&free)> text(error.IsEmpty() ? nullptr : ToConsoleText(FormatErrorChain(error)),
                                                free);
    LogError("Registration failed: %s", text != nullptr ? text.get() : "");
  }
  return false;
}

namespace {

// Install from the option settings on, once the services are stopped.
void InstallAfterStoppingServices(Installer& installer, RegisterHelper* helper, PackageImpl* modulePackage) {
  WriteOptionRegistrySettings();
  RunInstallTransaction(installer);
  // With this flag the run ends once the packages are in: no modules, configuration, service start
  // or registration.
  if (installer.SkipServicesAndPostInstall) return;

  if (HasDistributionFlag(LV_BROKEN_AUTOINSTALL) || HasProblem(kStatusModuleBuilt))
    RunShellCommand("/sbin/chkconfig dkms_autoinstaller off >/dev/null 2>&1");
  // The modules, the proxy, the configuration lines and the upgrade tools all come before the
  // services start, so the services find them in place.
  if (modulePackage != nullptr) InstallKernelModules(modulePackage);
  ConfigureHttpProxy();
  if (TheInstallerOptions.pelloq) CreatePelloqRoleMarker();
  WriteConfigLines();
  WriteWhiteLabelSetting();
  CreateProductGroup();
  RunUpgradeTools(installer);

  ShowStatusWindow(50, 5, nullptr, "%s", Text(MSG_FLOW_STARTING_SERVICES));
  StartAgentServices();
  CloseStatusWindow();

  // Registration follows the start of the services.
  Register(helper);
  MarkPendingUpdate(installer);
  RecordOutcome(kStatusSdkSupported, !installer.transaction->HasOutdatedParallelsSdk());
}

}  // namespace

// Runs the whole install in a fixed order. Everything that can be cancelled or refused comes
// before PrepareUninstaller, the first step that marks the system as changed, and the services are
// stopped only after the uninstaller is complete.
void Installer::Install() {
  InitFolderMacros();
  ChooseComponents(*this);
  CheckDependencies(*this);

  PackageImpl* modulePackage = transaction->GetKernelModulePackage();
  // The loaded module must go before a new one is installed. If it cannot be unloaded the run ends
  // here, with the services still running.
  if (modulePackage != nullptr && !unload_numbered_block_module()) ThrowFatal(MSG_FLOW_UNLOAD_FAILED);
  if (transaction->NeedsVirtuozzoWarning()) ShowInfo(Text(MSG_FLOW_VIRTUOZZO_SDK), Text(MSG_FLOW_CONTINUE));

  ReadInjectedParameters();
  std::unique_ptr<RegisterHelper> helper = PrepareRegistration(*this);
  AddUninstallFiles(*this);
  PrepareUninstaller(*this);
  // StopAgentServices has to stand first: with the operands swapped, a fresh install would skip
  // the call altogether. The flag is true only if services were stopped and an earlier product was
  // there to bring back.
  const bool restartOnFailure = StopAgentServices(*this) && !versionState->IsFreshInstall();
  try {
    InstallAfterStoppingServices(*this, helper.get(), modulePackage);
  } catch (...) {
    // The services are started again before the same exception goes on, so the caller still sees
    // the original failure.
    if (restartOnFailure) RestartStoppedServices();
    throw;
  }
}

// Written whole beside an older script, then put in its place.
void WriteUninstallScriptInto(const std::string& dir) {
  const std::string path = dir + "/uninstall";
  const std::string text = UninstallScriptText(GetSystemLibsDir(), GetProductDir(), dir);
  // The script is started directly, so it needs the execute bits of mode 0755.
  const Common::Error error = WriteFileAtomically(path, text, FileAttributes{0755});
  if (error) ThrowWriteError(path, SystemErrorOf(error));
}
