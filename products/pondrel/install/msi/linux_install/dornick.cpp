#include "products/pondrel/install/msi/linux_install/dornick.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/language.h"
#include "core/common/resource/message_table.h"
#include "core/common/resource/resource_archive.h"
#include "core/common/resource/xml_resource.h"
#include "core/include/common/registry/language_setting.h"
#include "core/include/file/file.h"
#include "core/xml/xml_tag.h"
#include "processor/ref/library_start.h"
#include "products/pondrel/install/msi/linux_install/bundle.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/entry_test_seam.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/final_report.h"
#include "products/pondrel/install/msi/linux_install/install_flow.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installed_product.h"
#include "products/pondrel/install/msi/linux_install/installer.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/kernel_prerequisites.h"
#include "products/pondrel/install/msi/linux_install/known_issues.h"
#include "products/pondrel/install/msi/linux_install/narrow_to_chars.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/newt_start.h"
#include "products/pondrel/install/msi/linux_install/options.h"
#include "products/pondrel/install/msi/linux_install/package_rpm_query.h"
#include "products/pondrel/install/msi/linux_install/prebuilt_kernels.h"
#include "products/pondrel/install/msi/linux_install/product_paths.h"
#include "products/pondrel/install/msi/linux_install/product_version.h"
#include "products/pondrel/install/msi/linux_install/run_end.h"
#include "products/pondrel/install/msi/linux_install/run_lock.h"
#include "products/pondrel/install/msi/linux_install/run_temp_dirs.h"
#include "products/pondrel/install/msi/linux_install/runtime_libraries.h"
#include "products/pondrel/install/msi/linux_install/services.h"
#include "products/pondrel/install/msi/linux_install/standard_output.h"
#include "products/pondrel/install/msi/linux_install/system_probes.h"
#include "products/pondrel/install/msi/linux_install/trelmod_secure_boot.h"
#include "products/pondrel/install/msi/linux_install/uninstall_flow_call.h"
#include "products/pondrel/install/msi/linux_install/version_state.h"

std::string InstallerProgramPath;
const char* InstallerProgramName = "";
bool InstalledCopyMode = false;
int InstallStatus = -1;
int SecureBootState = 0;

void (*EntryStepHook)(EntryStep step) = nullptr;
bool (*EntryStepSkipped)(EntryStep step) = nullptr;

namespace {

struct RunState {
  int argc;
  char** argv;
  // Shuts the settings library down when released: by ReleaseSettings, or
  // when an exception leaves the run.
  std::shared_ptr<void> settingsGuard;
};

// A step gives an exit status to end the run there, or nothing to go on.
using StepResult = std::optional<int>;
constexpr StepResult kGoOn = std::nullopt;

StepResult InitFormattingAndLanguage(RunState&) {
  Processor::Initialize();
  RestoreLanguageSetting();
  return kGoOn;
}

StepResult OpenLog(RunState&) {
  // Without a log file the run goes on; the stream ends with the process.
  if (FILE* file = fopen(kInstallerLogPath, "a")) SetUnbufferedStream(TheInstallerLog, file);
  LogInfo(" ");
  LogInfo("Start %i.%i.%i", kOwnVersionMajor, kOwnVersionMinor, kOwnVersionBuild);
  return kGoOn;
}

StepResult ExtractRuntimeLibraries(RunState&) {
  LoadSupportLibraries();
  return kGoOn;
}

StepResult LoadPoptAndOpenSsl(RunState&) {
  LoadPoptAndOpenSslLibraries();
  return kGoOn;
}

StepResult SetProgramPathAndName(RunState& run) {
  // An empty argument vector leaves both empty instead of reading a null.
  const char* first = run.argc > 0 ? run.argv[0] : nullptr;
  if (first == nullptr) return kGoOn;
  char resolved[PATH_MAX];
  // The kernel's name of the running file: the first argument may be a
  // name found through PATH, relative to no directory of ours.
  const ssize_t length = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (length > 0) {
    InstallerProgramPath.assign(resolved, static_cast<size_t>(length));
  } else {
    InstallerProgramPath = realpath(first, resolved) != nullptr ? resolved : first;
  }
  const char* slash = strrchr(first, '/');
  InstallerProgramName = slash != nullptr ? slash + 1 : first;
  return kGoOn;
}

StepResult ApplyProgramNameRule(RunState& run) {
  ::ApplyProgramNameRule(run.argc, run.argv);
  return kGoOn;
}

StepResult ParseOptions(RunState& run) {
  ProcessInstallerOptions(run.argc, run.argv);
  return kGoOn;
}

StepResult CreateTextConverter(RunState&) {
  InitTextConverter();
  PrepareStopNotice("");
  return kGoOn;
}

// The status of a print-only answer: 1 when its text did not reach
// standard output.
StepResult Answered() { return StandardOutputWritten() ? 0 : 1; }

StepResult AnswerVersion(RunState&) {
  if (!TheInstallerOptions.version) return kGoOn;
  printf("%i.%i.%i\n", kOwnVersionMajor, kOwnVersionMinor, kOwnVersionBuild);
  return Answered();
}

StepResult AnswerProductInfo(RunState&) {
  if (!TheInstallerOptions.product_info) return kGoOn;
  ProductVersion version = GetOwnProductVersion();
  // The installed uninstaller answers for the installation: while an
  // install that wrote it ahead of its packages is unfinished, the version
  // that install replaces.
  if (TheInstallerOptions.uninstall) {
    const size_t slash = InstallerProgramPath.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : InstallerProgramPath.substr(0, slash);
    if (std::optional<ProductVersion> installed = ReadInstalledVersion(dir)) version = *installed;
  }
  printf("%s\n", ProductVersionToString(version).c_str());
  return Answered();
}

StepResult InitializeSettings(RunState& run) {
  // The lists that are only printed need no settings, and opening them
  // would make the settings' files.
  if (TheInstallerOptions.trelmod_list || TheInstallerOptions.components_list) return kGoOn;
  ::InitializeSettings();
  run.settingsGuard = std::shared_ptr<void>(nullptr, [](void*) { UninitializeSettings(); });
  return kGoOn;
}

// The resolved paths that replace the option values for the rest of the run.
char DefaultTempDir[] = "/var/tmp";
std::string ResolvedTempDir;
std::string ResolvedPackagesBundle;

template <class... Args>
[[noreturn]] void ThrowTempDirRefused(MessageId message, Args... args) {
  FatalError error;
  error.FormatMessage(message, args...);
  throw error;
}

// The packages handed to rpm lie below the temporary directory: another user
// who could rename or replace any folder on the way could put packages of
// their own in their place. Each folder from the directory up to "/" must be
// root's and writable by nobody else, or be root's and sticky (as /tmp is),
// where nobody else can rename what root made. `path` has no links.
void RequireRootOnlyFolders(const std::string& path) {
  if (path.find_first_of(kRpmUnsafePathCharacters) != std::string::npos)
    ThrowTempDirRefused(MSG_ENTRY_TMP_DIR_UNSAFE_NAME, path.c_str(), kRpmUnsafePathCharacters);
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    ThrowTempDirRefused(MSG_ENTRY_TMP_DIR_NOT_DIRECTORY, path.c_str());
  for (std::string folder = path;;) {
    if (lstat(folder.c_str(), &info) != 0) {
      const int failure = errno;
      ThrowTempDirRefused(MSG_ENTRY_TMP_DIR_RESOLVE_FAILED, path.c_str(), strerror(failure));
    }
    if (info.st_uid != 0) ThrowTempDirRefused(MSG_ENTRY_TMP_DIR_NOT_ROOTS, path.c_str(), folder.c_str());
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
      ThrowTempDirRefused(MSG_ENTRY_TMP_DIR_WRITABLE, path.c_str(), folder.c_str());
    if (folder == "/") return;
    const size_t slash = folder.rfind('/');
    folder.erase(slash == 0 ? 1 : slash);
  }
}

StepResult ResolveTemporaryDirectory(RunState&) {
  if (TheInstallerOptions.tmp_dir == nullptr) {
    // Not resolved: a link there stays a link.
    TheInstallerOptions.tmp_dir = DefaultTempDir;
    return kGoOn;
  }
  char resolved[PATH_MAX];
  if (realpath(TheInstallerOptions.tmp_dir, resolved) == nullptr) {
    const int failure = errno;
    FatalError error;
    error.FormatMessage(MSG_ENTRY_TMP_DIR_RESOLVE_FAILED, TheInstallerOptions.tmp_dir, strerror(failure));
    throw error;
  }
  RequireRootOnlyFolders(resolved);
  ResolvedTempDir = resolved;
  TheInstallerOptions.tmp_dir = ResolvedTempDir.data();
  return kGoOn;
}

StepResult ResolvePackagesBundle(RunState&) {
  char resolved[PATH_MAX];
  if (TheInstallerOptions.packages_bundle == nullptr ||
      realpath(TheInstallerOptions.packages_bundle, resolved) == nullptr)
    return kGoOn;
  ResolvedPackagesBundle = resolved;
  TheInstallerOptions.packages_bundle = ResolvedPackagesBundle.data();
  return kGoOn;
}

// The packages and their lists come from the bundle the option names, and
// from no other place: without one there is nothing to list or install.
void RequirePackagesBundle() {
  if (TheInstallerOptions.packages_bundle != nullptr) return;
  FatalError error;
  error.FormatMessage(MSG_BUNDLE_NOT_GIVEN);
  throw error;
}

StepResult AnswerTrelmodList(RunState&) {
  if (!TheInstallerOptions.trelmod_list) return kGoOn;
  RequirePackagesBundle();
  std::vector<std::string> releases;
  read_prebuilt_kernels_list(releases);
  for (const std::string& release : releases) printf("%s\n", release.c_str());
  return Answered();
}

StepResult AnswerComponentsList(RunState&) {
  if (!TheInstallerOptions.components_list) return kGoOn;
  std::unique_ptr<si_file> file(OpenResourceFile("install.xml"));
  if (file == nullptr) {
    fputs(GetMessageText(MSG_ENTRY_INSTALL_XML_OPEN_FAILED), stderr);
    return 1;
  }
  xml_document root;
  unsigned line = 0, column = 0;
  if (!ParseXmlDocument(root, *file, line, column)) {
    fprintf(stderr, GetMessageText(MSG_ENTRY_INSTALL_XML_PARSE_FAILED), line, column);
    return 1;
  }
  if (root == nullptr) {
    fputs(GetMessageText(MSG_ENTRY_INSTALL_XML_NO_ROOT), stderr);
    return 1;
  }
  for (const auto& feature : root->Children) {
    if (feature == nullptr || feature->Name != "feature_def" || feature->getUInt("basefeature", 0) != 0) continue;
    const std::string name = feature->getStringA("name", "");
    if (!name.empty()) printf("%s\n", name.c_str());
  }
  return Answered();
}

StepResult ApplyDebugLevel(RunState&) {
  if (TheInstallerOptions.debug) TheInstallerLog.level = kLogVerbose;
  return kGoOn;
}

// newt's end as an exit hook: it returns a status that nobody reads.
void FinishNewtAtExit() { newtFinished(); }

StepResult StartTextInterface(RunState&) {
  if (TheInstallerOptions.auto_) {
    LogInfo(TheInstallerOptions.uninstall ? "Unattended uninstall mode." : "Unattended install mode.");
    return kGoOn;
  }
  LoadTextInterfaceLibraries();
  // A screen that cannot be set up would leave every dialog waiting for keys
  // that never come. The library's words come first, on lines of their own,
  // then the program's hint.
  std::string reason;
  if (!StartNewtScreen(reason)) {
    LogError("The text interface library cannot start: %s", reason.empty() ? "(no reason given)" : reason.c_str());
    if (!reason.empty()) fprintf(stderr, "%s\n", reason.c_str());
    FatalError error;
    error.FormatMessage(MSG_INST_TEXT_UI_FAILED);
    throw error;
  }
  atexit(FinishNewtAtExit);
  newtCls();
  TextUiActive = 1;
  newtPushHelpLine(ConsoleText(GetMessageText(MSG_INST_HELP_LINE), 0));
  newtDrawRootText(0, 0, ConsoleText(GetMessageText(MSG_INST_ROOT_TEXT), -1));
  return kGoOn;
}

StepResult RequireRoot(RunState&) {
  if (getuid() != 0) {
    FatalError error;
    error.FormatMessage(MSG_INST_RUN_AS_ROOT);
    throw error;
  }
  // Every run that gets here may change the system: one at a time, and it
  // clears what killed runs left.
  AcquireRunLock();
  const char* const tempBases[] = {"/tmp", "/var/tmp", TheInstallerOptions.tmp_dir};
  RemoveLeftoverTempDirs(tempBases, TheInstallerOptions.tmp_dir != nullptr ? 3 : 2);
  return kGoOn;
}

StepResult ShowInitializingStatus(RunState&) {
  ShowStatusWindow(50, 5, nullptr, "%s", "Initializing...");
  return kGoOn;
}

StepResult AdjustForPrebuiltModules(RunState&) {
  InstallerOptions& options = TheInstallerOptions;
  if (options.uninstall || (options.skip_prereq_check && !options.force_weak_trelmod)) return kGoOn;
  const std::string release = GetKernelRelease();
  std::vector<std::string> releases;
  read_prebuilt_kernels_list(releases);
  for (const std::string& entry : releases) {
    if (entry != release) continue;
    if (!options.skip_prereq_check) {
      LogInfo("Binary trelmod found for kernel %s. Skipping prerequisites check.", release.c_str());
      options.skip_prereq_check = 1;
    }
    if (options.force_weak_trelmod) {
      LogInfo("Binary trelmod found for kernel %s. Skipping prerequisites check, resetting force_weak_trelmod",
              release.c_str());
      options.force_weak_trelmod = 0;
      options.skip_prereq_check = 1;
    }
  }
  return kGoOn;
}

StepResult CreateInstaller(RunState&) {
  // Before the survey, which may make the package database's files.
  if (!TheInstallerOptions.uninstall) RequirePackagesBundle();
  // The installer object, which surveys the installed state, comes first.
  const std::string uninstallDir = GetInstaller(TheInstallerOptions.uninstall != 0).GetUninstallDir();
  RemoveLeftoverUninstallerCopies(uninstallDir);
  PrepareStopNotice(uninstallDir + "/uninstall");
  return kGoOn;
}

StepResult CloseInitializingStatus(RunState&) {
  CloseStatusWindow();
  return kGoOn;
}

StepResult SetDkmsModulesDir(RunState&) {
  if (HasDistributionFlag(LV_DKMS_EXPLICIT_MODULES_DIR_KERNEL)) {
    LogInfo("Explicitly setting ADDON_MODULES_DIR=kernel for dkms.");
    setenv("ADDON_MODULES_DIR", "kernel", 1);
  }
  return kGoOn;
}

StepResult RunUninstall(RunState&) {
  Installer& installer = GetInstaller(TheInstallerOptions.uninstall != 0);
  if (!installer.uninstall) return kGoOn;
  installer.transaction->SortPackageList();
  RunUninstallFlow(installer);
  throw ExitError(0);
}

StepResult RefuseUnsupportedUpgrade(RunState&) {
  if (GetInstaller(false).versionState->IsUnsupportedUpgrade()) {
    FatalError error;
    error.FormatMessage(MSG_FLOW_UNSUPPORTED_UPGRADE);
    throw error;
  }
  return kGoOn;
}

StepResult ConfirmEditionChange(RunState&) {
  const VersionState& state = *GetInstaller(false).versionState;
  if (state.IsSwitchToQpn() && !::ConfirmEditionChange(state.Installed())) throw ExitError::Cancelled();
  return kGoOn;
}

StepResult CheckSystem(RunState&) {
  ShowKnownIssues();
  check_kernel_version();
  LogInfo("check_kernel_version finished OK.");
  return kGoOn;
}

StepResult InstallSigningKey(RunState&) {
  const unsigned short* value = GetResourceValue("rpm_gpg_key_name");
  std::unique_ptr<char[]> name;
  if (value != nullptr) NarrowToChars(name, reinterpret_cast<const Common::UChar16*>(value));
  // A missing or path-like name would leave the key directory.
  if (name == nullptr || name[0] == 0 || strchr(name.get(), '/') != nullptr) return kGoOn;
  const char kKeyDir[] = "/etc/pki/rpm-gpg";
  const std::string path = std::string(kKeyDir) + "/" + name.get();
  if (access(kKeyDir, X_OK) != 0 || access(path.c_str(), R_OK) == 0) return kGoOn;
  free(ExtractResourceFile(name.get(), path.c_str(), true));
  LogInfo("GPG key installed to %s", path.c_str());
  return kGoOn;
}

StepResult RunInstall(RunState&) {
  GetInstaller(false).Install();
  return kGoOn;
}

StepResult CleanSchedulerCrontab(RunState&) {
  if (GetInstaller(false).versionState->IsVersionChange()) CleanRootCrontab();
  return kGoOn;
}

StepResult ShowFinalReport(RunState&) {
  FinalReportInput input;
  input.status = InstallStatus;
  input.firewall = FirewallDetected;
  input.otherAgent = R1SoftAgentDetected;
  input.secureBootState = SecureBootState;
  input.productDir = GetProductDir();
  input.headersPackage = kernel_headers_package_name();
  input.enrolmentPassword = MokEnrollmentPassword();
  SecureBootState = ::ShowFinalReport(input);
  return kGoOn;
}

StepResult StoreInterfaceLanguage(RunState&) {
  // The catalogue's language becomes the language of later runs.
  SetLanguage(GetCatalogueLanguage().c_str());
  return kGoOn;
}

StepResult AppendCifsConfigLine(RunState&) {
  if (HasDistributionFlag(LV_USE_CIFS_MOUNT)) AppendConfigLine("export NOSMBFS=1\n");
  return kGoOn;
}

StepResult FinishTextInterface(RunState&) {
  if (TextUiActive) newtFinished();
  return kGoOn;
}

StepResult ReleaseSettings(RunState& run) {
  run.settingsGuard.reset();
  return kGoOn;
}

StepResult RemoveLockFile(RunState&) {
  unlink(kInstallLockPath);  // a missing file is no error
  return kGoOn;
}

StepResult LogFinished(RunState&) {
  LogFinishedLine(false);
  return kGoOn;
}

StepResult RebootIfChosen(RunState&) {
  if (SecureBootState != kSecureBootRestartChosen) return kGoOn;
  LogInfo("Calling reboot");
  Commands().RunProcessAndWait("reboot", false, nullptr);
  return kGoOn;
}

struct Step {
  EntryStep id;
  StepResult (*run)(RunState&);
};

constexpr Step kSteps[] = {
    {EntryStep::OpenLog, OpenLog},
    {EntryStep::ExtractRuntimeLibraries, ExtractRuntimeLibraries},
    {EntryStep::LoadPoptAndOpenSsl, LoadPoptAndOpenSsl},
    {EntryStep::SetProgramPathAndName, SetProgramPathAndName},
    {EntryStep::ApplyProgramNameRule, ApplyProgramNameRule},
    {EntryStep::ParseOptions, ParseOptions},
    {EntryStep::CreateTextConverter, CreateTextConverter},
    {EntryStep::AnswerVersion, AnswerVersion},
    {EntryStep::AnswerProductInfo, AnswerProductInfo},
    {EntryStep::InitializeSettings, InitializeSettings},
    {EntryStep::ResolveTemporaryDirectory, ResolveTemporaryDirectory},
    {EntryStep::ResolvePackagesBundle, ResolvePackagesBundle},
    {EntryStep::AnswerTrelmodList, AnswerTrelmodList},
    {EntryStep::AnswerComponentsList, AnswerComponentsList},
    {EntryStep::ApplyDebugLevel, ApplyDebugLevel},
    {EntryStep::StartTextInterface, StartTextInterface},
    {EntryStep::RequireRoot, RequireRoot},
    {EntryStep::ShowInitializingStatus, ShowInitializingStatus},
    {EntryStep::AdjustForPrebuiltModules, AdjustForPrebuiltModules},
    {EntryStep::CreateInstaller, CreateInstaller},
    {EntryStep::CloseInitializingStatus, CloseInitializingStatus},
    {EntryStep::SetDkmsModulesDir, SetDkmsModulesDir},
    {EntryStep::RunUninstall, RunUninstall},
    {EntryStep::RefuseUnsupportedUpgrade, RefuseUnsupportedUpgrade},
    {EntryStep::ConfirmEditionChange, ConfirmEditionChange},
    {EntryStep::CheckSystem, CheckSystem},
    {EntryStep::InstallSigningKey, InstallSigningKey},
    {EntryStep::RunInstall, RunInstall},
    {EntryStep::CleanSchedulerCrontab, CleanSchedulerCrontab},
    {EntryStep::ShowFinalReport, ShowFinalReport},
    {EntryStep::StoreInterfaceLanguage, StoreInterfaceLanguage},
    {EntryStep::AppendCifsConfigLine, AppendCifsConfigLine},
    {EntryStep::FinishTextInterface, FinishTextInterface},
    {EntryStep::ReleaseSettings, ReleaseSettings},
    {EntryStep::RemoveLockFile, RemoveLockFile},
    {EntryStep::LogFinished, LogFinished},
    {EntryStep::RebootIfChosen, RebootIfChosen},
};

// Every step after the first, each once, in the order of EntryStep.
constexpr bool StepsAreInOrder() {
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    if (kSteps[i].id != static_cast<EntryStep>(i + 1)) return false;
  }
  return std::size(kSteps) == static_cast<size_t>(EntryStep::RebootIfChosen);
}
static_assert(StepsAreInOrder(), "kSteps must list the steps in the order of EntryStep");

StepResult RunStep(const Step& step, RunState& run) {
  if (EntryStepHook != nullptr) EntryStepHook(step.id);
  if (EntryStepSkipped != nullptr && EntryStepSkipped(step.id)) return kGoOn;
  return step.run(run);
}

// The status of a run that went through every step: auto together with
// strict makes a recorded problem fail the run.
int CompletedRunStatus() {
  if (TheInstallerOptions.auto_ && TheInstallerOptions.strict) return InstallStatus != -1 ? 1 : 0;
  return 0;
}

// A failed run: what the user was shown goes into the log too, then the
// failure report once the install has started changing the system, and the
// closing line of a failed run.
int EndFailedRun(const std::string& shown, int status = 1) {
  if (!shown.empty())
    LogError("The run failed: %s", shown.c_str());
  else
    LogError("The run failed with exit status %d.", status);
  if (InstallChangedSystem) {
    const char* report = ConsoleText(GetMessageText(MSG_TRELMOD_GENERAL_FAILURE), 0);
    ShowFatalError("%s", report);
    LogError("%s", report);
  }
  LogFinishedLine(true);
  return status;
}

// The user left: the screen goes first, so that the line stays readable.
int EndCancelledRun() {
  if (TextUiActive) newtFinished();
  const char* text = ConsoleText(GetMessageText(MSG_RUN_CANCELLED), 0);
  printf("%s\n", text);
  fflush(stdout);
  LogInfo("%s", text);
  LogFinishedLine(false);
  return 0;
}

int EndRun(int status) {
  LogFinishedLine(status != 0);
  return status;
}

std::string ConsoleTextOf(const Common::UString& text) {
  char* console = ToConsoleText(text);
  std::string converted = console != nullptr ? console : "";
  free(console);
  return converted;
}

// What the user is shown of an error chain: the head's message, and its
// reason's after a colon. Codes, locations and properties stay in the log.
std::string CommonErrorConsoleText(const Common::Error& error) {
  if (error.IsEmpty()) return {};
  std::string text = ConsoleTextOf(error.GetText());
  const std::string cause = ConsoleTextOf(error.GetReason().GetText());
  if (!cause.empty()) text += (text.empty() ? "" : ": ") + cause;
  return text;
}

// The location prefix of an internal error stays in the log.
const char* FatalErrorConsoleText(const FatalError& error) {
  const auto* internal = dynamic_cast<const InternalError*>(&error);
  const char* text = internal != nullptr ? internal->Message() : error.descr;
  return text != nullptr ? text : "Fatal error";
}

// The run goes on with the language it shows; only later runs lose it.
void LogLanguageNotStored(const std::string& code, const Common::Error& error) {
  LogError("Cannot store the interface language %s in the registry:", code.c_str());
  LogCommonError(error);
}

}  // namespace

int DornickMain(int argc, char** argv) {
  // The stored language lives in the registry, which the language list's
  // library cannot call itself.
  SetRegistryLanguageSettingHooks(LogLanguageNotStored);
  RemoveRunTempDirsOnExit();
  LogFinishedLineAtExit();
  {
    RunState start{argc, argv, nullptr};
    RunStep({EntryStep::InitFormattingAndLanguage, InitFormattingAndLanguage}, start);
  }
  try {
    // Inside the try block, so that an exception releases the settings
    // guard before its handler runs.
    RunState run{argc, argv, nullptr};
    for (const Step& step : kSteps) {
      if (StepResult status = RunStep(step, run)) return EndRun(*status);
    }
    return CompletedRunStatus();
  } catch (const FatalError& error) {
    ShowFatalError("%s", FatalErrorConsoleText(error));
    return EndFailedRun(FatalErrorConsoleText(error));
  } catch (const TransactionError& error) {
    const std::string output = ReadStreamText(error.output);
    ShowFileInErrorBox(error.output);
    return EndFailedRun(PackageCommandFailureText(output));
  } catch (const ExitError& error) {
    if (error.cancelled) return EndCancelledRun();
    return error.code == 0 ? EndRun(0) : EndFailedRun(error.shown, error.code);
  } catch (const Error& error) {
    const char* text = error.descr != nullptr ? error.descr : "Unknown error";
    ShowFatalError("%s", text);
    return EndFailedRun(text);
  } catch (const Common::Error& error) {
    LogCommonError(error);
    const std::string text = CommonErrorConsoleText(error);
    ShowFatalError("%s", text.c_str());
    return EndFailedRun(text.empty() ? "an error without a message" : text);
  }
}
