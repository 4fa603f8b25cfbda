#pragma once
// The program entry of the installer and the process-wide values it sets.

#include <string>

inline constexpr int kOwnVersionMajor = 12;
inline constexpr int kOwnVersionMinor = 5;
inline constexpr int kOwnVersionBuild = 22750;

// Removed at the end of a completed run; nothing in the program creates it.
inline constexpr const char kInstallLockPath[] = "/tmp/ombrast_inst.lock";

// Canonical absolute path of the first argument (a copy of it when it does
// not resolve), and its last path component.
extern std::string InstallerProgramPath;
extern const char* InstallerProgramName;

// True when the program's own archive has no "libgcc_s.so.1".
extern bool InstalledCopyMode;

// The status word: -1 means no problem was recorded; each cleared bit is one
// problem for the final report.
extern int InstallStatus;

// Secure Boot outcome of the run; 6 means the user chose to restart.
extern int SecureBootState;

// The whole run; returns the exit status.
int DornickMain(int argc, char** argv);

// The steps of the run, in their order.
enum class EntryStep {
  InitFormattingAndLanguage,
  OpenLog,
  ExtractRuntimeLibraries,
  LoadPoptAndOpenSsl,
  SetProgramPathAndName,
  ApplyProgramNameRule,
  ParseOptions,
  CreateTextConverter,
  AnswerVersion,
  AnswerProductInfo,
  InitializeSettings,
  ResolveTemporaryDirectory,
  ResolvePackagesBundle,
  AnswerTrelmodList,
  AnswerComponentsList,
  ApplyDebugLevel,
  StartTextInterface,
  RequireRoot,
  ShowInitializingStatus,
  AdjustForPrebuiltModules,
  CreateInstaller,
  CloseInitializingStatus,
  SetDkmsModulesDir,
  RunUninstall,
  RefuseUnsupportedUpgrade,
  ConfirmEditionChange,
  CheckSystem,
  InstallSigningKey,
  RunInstall,
  CleanSchedulerCrontab,
  ShowFinalReport,
  StoreInterfaceLanguage,
  AppendCifsConfigLine,
  FinishTextInterface,
  ReleaseSettings,
  RemoveLockFile,
  LogFinished,
  RebootIfChosen,
};
