#include "products/pondrel/install/msi/linux_install/dornick.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include "core/common/error.h"
#include "core/common/error_text.h"
#include "core/common/language.h"
#include "core/common/resource/message_table.h"
#include "core/common/resource/resource_archive.h"
#include "processor/ref/library_start.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/entry_test_seam.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/newt.h"

std::string InstallerProgramPath;
const char* InstallerProgramName = "";
bool InstalledCopyMode = false;
int InstallStatus = -1;
int SecureBootState = 0;

void (*EntryStepHook)(EntryStep step) = nullptr;

namespace {

struct RunState {
  int argc;
  char** argv;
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
  // libgcc_s, libstdc++, libssp (and libcrypt when the system lacks it).
  return kGoOn;
}

StepResult LoadPoptAndOpenSsl(RunState&) { return kGoOn; }

StepResult SetProgramPathAndName(RunState& run) {
  // An empty argument vector leaves both empty instead of reading a null.
  const char* first = run.argc > 0 ? run.argv[0] : nullptr;
  if (first == nullptr) return kGoOn;
  char resolved[PATH_MAX];
  InstallerProgramPath = realpath(first, resolved) != nullptr ? resolved : first;
  const char* slash = strrchr(first, '/');
  InstallerProgramName = slash != nullptr ? slash + 1 : first;
  return kGoOn;
}

StepResult ApplyProgramNameRule(RunState&) {
  // "dezoz_avozu.inst" means auto-update mode.
  return kGoOn;
}

StepResult ParseOptions(RunState&) {
  // Command line, options file, command line again; checks, masking, log.
  return kGoOn;
}

StepResult CreateTextConverter(RunState&) {
  InitTextConverter();
  return kGoOn;
}

StepResult AnswerVersion(RunState&) { return kGoOn; }

StepResult AnswerProductInfo(RunState&) { return kGoOn; }

StepResult InitializeSettings(RunState&) {
  // The settings guard is created here and released by ReleaseSettings.
  return kGoOn;
}

StepResult ResolveTemporaryDirectory(RunState&) { return kGoOn; }

StepResult ResolvePackagesBundle(RunState&) { return kGoOn; }

StepResult AnswerTrelmodList(RunState&) { return kGoOn; }

StepResult AnswerComponentsList(RunState&) { return kGoOn; }

StepResult ApplyDebugLevel(RunState&) { return kGoOn; }

StepResult StartTextInterface(RunState&) {
  // Unattended runs log "Unattended install mode."; others start newt.
  return kGoOn;
}

StepResult RequireRoot(RunState&) {
  if (getuid() != 0) {
    FatalError error;
    error.FormatMessage(MSG_INST_RUN_AS_ROOT);
    throw error;
  }
  return kGoOn;
}

StepResult ShowInitializingStatus(RunState&) { return kGoOn; }

StepResult AdjustForPrebuiltModules(RunState&) { return kGoOn; }

StepResult CreateInstaller(RunState&) {
  // Surveys the installed state, then closes the status window.
  return kGoOn;
}

StepResult SetDkmsModulesDir(RunState&) { return kGoOn; }

StepResult RunUninstall(RunState&) {
  // An uninstalling installer runs its flow and leaves with ExitError(0).
  return kGoOn;
}

StepResult RefuseUnsupportedUpgrade(RunState&) { return kGoOn; }

StepResult ConfirmEditionChange(RunState&) { return kGoOn; }

StepResult CheckSystem(RunState&) {
  // Known issues and the kernel version.
  return kGoOn;
}

StepResult InstallSigningKey(RunState&) { return kGoOn; }

StepResult RunInstall(RunState&) { return kGoOn; }

StepResult CleanSchedulerCrontab(RunState&) { return kGoOn; }

StepResult ShowFinalReport(RunState&) { return kGoOn; }

StepResult StoreInterfaceLanguage(RunState&) {
  // The catalogue's language becomes the language of later runs.
  SetLanguage(GetCatalogueLanguage().c_str());
  return kGoOn;
}

StepResult AppendCifsConfigLine(RunState&) { return kGoOn; }

StepResult FinishTextInterface(RunState&) { return kGoOn; }

StepResult ReleaseSettings(RunState&) { return kGoOn; }

StepResult RemoveLockFile(RunState&) {
  unlink(kInstallLockPath);  // a missing file is no error
  return kGoOn;
}

StepResult LogFinished(RunState&) {
  LogInfo("Finished %i.%i.%i st=0x%X\n", kOwnVersionMajor, kOwnVersionMinor, kOwnVersionBuild,
          static_cast<unsigned>(InstallStatus));
  return kGoOn;
}

StepResult RebootIfChosen(RunState&) { return kGoOn; }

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
  return step.run(run);
}

// The status of a run that went through every step: auto together with
// strict makes a recorded problem fail the run, once the options exist.
int CompletedRunStatus() { return 0; }

// The chain's text in the console character set; empty without a chain.
std::string CommonErrorConsoleText(const Common::Error& error) {
  if (error.IsEmpty()) return {};
  char* console = ToConsoleText(FormatErrorChain(error));
  std::string text = console != nullptr ? console : "";
  free(console);
  return text;
}

}  // namespace

int DornickMain(int argc, char** argv) {
  RunState run{argc, argv};
  RunStep({EntryStep::InitFormattingAndLanguage, InitFormattingAndLanguage}, run);
  try {
    for (const Step& step : kSteps) {
      if (StepResult status = RunStep(step, run)) return *status;
    }
    return CompletedRunStatus();
  } catch (const FatalError& error) {
    ShowFatalError("%s", error.descr != nullptr ? error.descr : "Fatal error");
    return 1;
  } catch (const TransactionError& error) {
    ShowFileInErrorBox(error.output);
    return 1;
  } catch (const ExitError& error) {
    return error.code;
  } catch (const Error& error) {
    ShowFatalError("%s", error.descr != nullptr ? error.descr : "Unknown error");
    return 1;
  } catch (const Common::Error& error) {
    ShowFatalError("%s", CommonErrorConsoleText(error).c_str());
    return 1;
  }
}
