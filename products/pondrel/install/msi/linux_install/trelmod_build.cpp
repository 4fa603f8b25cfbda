/*
 * Installs a kernel module through DKMS, building it when no ready binary fits, and falls back to
 * weak modules when that route fails. install_kernel_modules checks the version, chooses the route
 * and ends with the Secure Boot step. The DKMS route repeats "dkms install" and reads its output
 * to decide on a repair: uninstall, build or load the tarball, each at most once. During a build
 * the output feeds BuildProgress, which turns markers and elapsed time into a percentage. PATH is
 * extended before the first child of the DKMS route starts.
 */
#include "products/pondrel/install/msi/linux_install/trelmod_build.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/common/resource/message_table.h"
#include "core/linex/child_output.h"
#include "core/linex/create_process.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/dornick.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/install_status.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/kernel_module_commands.h"
#include "products/pondrel/install/msi/linux_install/kernel_prerequisites.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/product_paths.h"
#include "products/pondrel/install/msi/linux_install/progress_window.h"
#include "products/pondrel/install/msi/linux_install/system_probe.h"
#include "products/pondrel/install/msi/linux_install/system_probes.h"
#include "products/pondrel/install/msi/linux_install/trelmod_secure_boot.h"
#include "products/pondrel/install/msi/linux_install/trelmod_unload.h"
#include "products/pondrel/install/msi/linux_install/trelmod_weak_modules.h"

namespace {

constexpr char kDkms[] = "/usr/sbin/dkms";

const char* Text(MessageId message) { return ConsoleText(GetMessageText(message), 0); }

std::string Message(MessageId message, const std::string& first, const std::string& second = {}) {
  return FormatWithTwoArgs(Text(message), first.c_str(), second.c_str());
}

// The text is passed as an argument and not as the format, so a percent sign in a path or message
// stays plain text.
void ShowAndLogError(const std::string& text) {
  LogError("%s", text.c_str());
  ShowFatalError("%s", text.c_str());
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// stat follows links, so a link whose target is gone counts as absent.
bool PathExists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// Both values are quoted because the line is run by a shell.
std::string ModuleArguments(const std::string& module, const std::string& version) {
  return "-m " + ShellQuote(module) + " -v " + ShellQuote(version);
}

// Children started from here on find the system tools: for this route and
// for the rest of the run.
void ExtendPath() {
  const char* path = getenv("PATH");
  // The system directories go last, so entries that are already there win. Without a PATH the
  // value also needs /bin and /usr/bin.
  std::string value = path != nullptr ? std::string(path) + ":/sbin:/usr/sbin" : "/sbin:/usr/sbin:/bin:/usr/bin";
  setenv("PATH", value.c_str(), 1);
}

// Runs a dkms line through a pipe; false when it does not start.
bool RunDkms(const std::string& command, std::string& output, int& status) {
  FILE* pipe = open_command_pipe(command);
  // Output and status stay untouched here; callers start the status at -1, so it never looks like
  // a success.
  if (pipe == nullptr) return false;
  status = close_command_pipe(pipe, output);
  LogInfo("%s", output.c_str());
  return true;
}

void ReportGeneralFailure() { ShowAndLogError(Text(MSG_TRELMOD_GENERAL_FAILURE)); }

// Closes the "installing" status window when the route leaves without
// success, so no window is left behind on the screen.
class StatusWindowGuard {
 public:
  // Also runs on each early return of the route. The window is left alone once the text interface
  // is no longer active.
  ~StatusWindowGuard() {
    if (open && TextUiActive) CloseStatusWindow();
  }
  void Close() {
    if (open) CloseStatusWindow();
    // Cleared so that the destructor does not close a window a second time.
    open = false;
  }
  bool open = false;
};

void UnloadEarlierModules() {
  // The chain stops at the first call that succeeds, so trelmod26 is tried only after both
  // attempts on trelmod failed. A complete failure is only logged, and the install goes on.
  if (unload_module("trelmod", 15) || unload_module("trelmod", 9) || unload_module("trelmod26", 15) ||
      unload_module("trelmod26", 9))
    return;
  LogNotice("%s", Text(MSG_TRELMOD_REMOVE_PREVIOUS_FAILED));
}

// True when the DKMS tree already holds modules built for `release`.
bool HasPrebuiltModule(const std::string& module, const std::string& version, const std::string& release) {
  std::string tree = dkms_tree_dir(module, version);
  // The tarball is loaded only when the tree cannot be entered; an existing tree is searched as it
  // is.
  if (access(tree.c_str(), X_OK) != 0 && !dkms_load_tarball(module, version)) {
    LogNotice("Cannot load tarball %s, %s, %s", release.c_str(), module.c_str(), version.c_str());
    return false;
  }
  DIR* dir = opendir(tree.c_str());
  if (dir == nullptr) {
    LogInfo("Cannot open %s", tree.c_str());
    return false;
  }
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    // The whole name must match: a directory "5.10.0-8" does not serve the release
    // "5.10.0-8-amd64".
    if (release == entry->d_name) {
      LogInfo("Binary trelmod for %s is here", release.c_str());
      found = true;
      break;
    }
    LogInfo("Skip binary trelmod for %s", entry->d_name);
  }
  closedir(dir);
  return found;
}

// The error text of the first prerequisite that is missing, empty when all
// are there.
std::string CheckPrerequisites() {
  ShowStatusWindow(50, 7, nullptr, "%s", Text(MSG_TRELMOD_GCC_WAIT));
  std::string error = test_compile_kernel_object();
  // Closed before the tool checks, as each of them opens a status window of its own. The first
  // error ends the checks, so the later tools are not tried.
  CloseStatusWindow();
  if (error.empty()) error = check_required_tool("make");
  if (error.empty()) error = check_required_tool("perl");
  return error;
}

enum class BuildOutcome { Built, Failed };

long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Runs "dkms build" with its output on a pipe and the progress window moving
// while it runs; judged by its output and exit status.
BuildOutcome RunBuild(const std::string& module, const std::string& version) {
  auto start = std::chrono::steady_clock::now();
  std::string options;
  if (!make_dkms_build_options(options)) return BuildOutcome::Failed;
  std::string command = std::string(kDkms) + " build " + ModuleArguments(module, version) + " " + options + " 2>&1";
  LogInfo("Launching '%s'.", command.c_str());
  int readEnd = STDOUT_FILENO;  // the child's descriptor that goes to the pipe
  // readEnd goes in as the child's descriptor number and comes back as the end to read from. The
  // "2>&1" in the command puts error output on the same pipe.
  int pid = Commands().RunProcess(command.c_str(), true, nullptr, &readEnd, nullptr);
  if (pid < 0) {
    // No pipe or no child: nothing was built.
    LogError("can't start the build: %s", strerror(errno != 0 ? errno : EAGAIN));
    if (readEnd >= 0) close(readEnd);
    return BuildOutcome::Failed;
  }
  ProgressWindow window(Text(MSG_TRELMOD_COMPILE_TITLE), Text(MSG_TRELMOD_COMPILE_TEXT));
  BuildProgress progress;
  // Read until the build has exited and what it wrote is in: a daemon a
  // build step left holding the pipe is not waited for.
  ChildOutputReader reader(pid, {readEnd});
  // Each block goes to the log unchanged and to the progress object, which also keeps the full
  // text for the verdict below.
  const ChildOutputReader::Sink take = [&progress](std::size_t, std::string_view block) {
    LogRaw(kLogInfo, block.data(), block.size());
    progress.Add(block.data(), block.size());
  };
  while (reader.Read(1000, take)) window.SetPercent(progress.Step(MillisecondsSince(start)));
  close(readEnd);
  int status = Commands().WaitProcess(pid);
  window.Close();
  if (status < 0) {
    LogNotice("%s", "received signal.");
    return BuildOutcome::Failed;
  }
  const std::string& output = progress.Output();
  // These texts win over the exit status: a module that was built earlier counts as built whatever
  // dkms returns. Only without them does the status decide.
  if (Contains(output, "DKMS: Build Completed.") || Contains(output, "This module/version has already been built on"))
    return BuildOutcome::Built;
  LogNotice("exited with status %i.", status);
  return status == 0 ? BuildOutcome::Built : BuildOutcome::Failed;
}

}  // namespace

std::string dkms_tree_dir(const std::string& module, const std::string& version) {
  return "/var/lib/dkms/" + module + "/" + version + "/";
}

// The version becomes part of paths and command lines, so only ASCII letters, digits and . _ + ~ -
// pass. "1.2.3-4" is accepted; "1.2/3", "1 2" and an empty text are refused.
bool is_valid_module_version(const std::string& version) {
  if (version.empty()) return false;
  for (char c : version) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '+' || c == '~' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The speed of this build in percent of the reference build. A milestone with a reference of 10000
// ms that is reached after 20000 ms gives 50, half the speed. Times below 1 ms count as 1, which
// avoids a division by zero.
std::int64_t BuildRate(size_t index, std::int64_t elapsedMs) {
  if (elapsedMs < 1) elapsedMs = 1;
  return kBuildMilestones[index].referenceMs * 100 / elapsedMs;
}

// Gives 0 until a rate is known. At rate 50, a time equal to the whole reference build gives 50
// percent, and twice that time gives 100.
unsigned BuildPercent(std::int64_t rate, std::int64_t elapsedMs) {
  if (rate <= 0 || elapsedMs <= 0) return 0;
  // Tested by division, because the product itself would overflow; a value that large is far past
  // the end anyway.
  if (elapsedMs > INT64_MAX / rate) return 100;
  std::int64_t percent = rate * elapsedMs / kReferenceBuildMs;
  return percent > 100 ? 100u : static_cast<unsigned>(percent);
}

void BuildProgress::Add(const char* bytes, size_t length) {
  size_t before = output_.size();
  output_.append(bytes, length);
  // Rows up to next_ are already behind the progress and are not searched again.
  for (size_t row = next_ + 1; row < std::size(kBuildMilestones); ++row) {
    if (seen_[row]) continue;
    size_t markerLength = strlen(kBuildMilestones[row].marker);
    // A marker can be split between two blocks, so the search starts a little before the new
    // bytes. With 100 old bytes and a marker of 10 the start is 91: the last 9 old bytes are
    // included, and a marker wholly inside the old text was found earlier.
    size_t from = before >= markerLength ? before - markerLength + 1 : 0;
    if (output_.find(kBuildMilestones[row].marker, from) != std::string::npos) seen_[row] = true;
  }
}

unsigned BuildProgress::Step(std::int64_t elapsedMs) {
  // At most one milestone per step, as the window moves once per step.
  if (next_ + 1 < std::size(kBuildMilestones) && seen_[next_ + 1]) {
    // The rate is taken from the current row before next_ moves on. A later marker that was seen
    // early stays in seen_ until the rows before it have had their step.
    rate_ = BuildRate(next_, elapsedMs);
    ++next_;
  }
  return BuildPercent(rate_, elapsedMs);
}

bool dkms_load_tarball(const std::string& module, const std::string& version) {
  std::string archive = std::string(kKernelModulesDir) + "/" + module + "-" + version + "-all.tar.gz";
  std::string output;
  int status = -1;
  if (!RunDkms(std::string(kDkms) + " ldtarball --force --archive " + ShellQuote(archive) + " 2>&1", output, status))
    return false;
  // Judged by the exit status alone, unlike the build and the install, which also look at the
  // text.
  return status == 0;
}

// Appends to the caller's text, each option with a trailing space. On false the error has already
// been shown and logged, so callers can simply return.
bool make_dkms_build_options(std::string& options) {
  if (HasDistributionFlag(LV_CONFIG_FROM_BOOT)) {
    std::string release, machine;
    std::string config;
    // The config of the running kernel comes first, the general one second. With neither, the
    // option is left out and dkms uses its own choice.
    if (Probe().Uname(release, machine) && PathExists("/boot/config-" + release))
      config = "/boot/config-" + release;
    else if (PathExists("/boot/vmlinuz.config"))
      config = "/boot/vmlinuz.config";
    if (!config.empty()) options += "--config " + ShellQuote(config) + " ";
  }
  if (HasDistributionFlag(LV_DKMS_NO_CLEAN_KERNEL)) options += "--no-clean-kernel ";
  if (HasDistributionFlag(LV_KERNEL_SRC_IN_SOURCE)) {
    std::string release, machine;
    if (!Probe().Uname(release, machine)) {
      ShowAndLogError("Systen call uname failed");
      return false;
    }
    std::string source = "/lib/modules/" + release + "/source/";
    struct stat status;
    // The trailing slash makes even lstat follow a "source" link, so a link to nowhere fails here
    // as missing sources.
    if (lstat(source.c_str(), &status) != 0) {
      ShowAndLogError(Message(MSG_TRELMOD_NO_KERNEL_SOURCES, source));
      return false;
    }
    std::string symvers = "/lib/modules/" + release + "/build/Module.symvers";
    if (!PathExists(symvers)) {
      ShowAndLogError(Message(MSG_TRELMOD_NO_MODULE_SYMVERS, symvers));
      return false;
    }
    std::string link = source + "Module.symvers";
    // An existing link is accepted, which matters because the install loop can come here several
    // times in one run. Its target is not compared; anything else of that name is an error.
    if (symlink(symvers.c_str(), link.c_str()) != 0 &&
        !(errno == EEXIST && lstat(link.c_str(), &status) == 0 && S_ISLNK(status.st_mode))) {
      ShowAndLogError("Can't make " + link + " symlink to " + symvers);
      return false;
    }
    options += "--kernelsourcedir " + ShellQuote(source) + " ";
  }
  return true;
}

std::string check_required_tool(const char* tool) {
  ShowStatusWindow(50, 7, nullptr, "%s", Text(MSG_TRELMOD_TOOLS_WAIT));
  std::string error = check_tool_version(tool);
  CloseStatusWindow();
  if (!error.empty()) LogError("%s", error.c_str());
  return error;
}

bool install_modules_via_dkms(const std::string& module, const std::string& version) {
  ExtendPath();
  // Here the module counts as built without any dkms call, and the status is recorded as on a
  // normal success.
  if (HasDistributionFlag(LV_VIRTUOZZO) && !HasDistributionFlag(LV_VIRTUOZZO_LINUX)) {
    RecordNoProblem(kStatusModuleBuilt);
    return true;
  }
  StatusWindowGuard status;
  bool prebuilt = false;
  std::string release = GetKernelRelease();
  if (!release.empty() && HasPrebuiltModule(module, version, release)) {
    prebuilt = true;
    ShowStatusWindow(50, 3, nullptr, "%s", Text(MSG_TRELMOD_INSTALL_WAIT));
    status.open = true;
    LogInfo("Precompiled %s for %s is found, trying to skip build", module.c_str(), version.c_str());
  }
  // Compiler, make and perl are needed only for a build, so a machine with a matching binary
  // installs without them.
  if (!prebuilt) {
    std::string error = CheckPrerequisites();
    if (!error.empty()) {
      LogError("%s", error.c_str());
      ShowFatalError("%s", error.c_str());
      return false;
    }
    ShowStatusWindow(50, 3, nullptr, "%s", Text(MSG_TRELMOD_INSTALL_WAIT));
    status.open = true;
  }

  // Each flag allows its repair once. With three repairs at most, the loop ends by the fourth
  // pass.
  bool uninstalled = false, reloaded = false, built = false;
  for (;;) {
    UnloadEarlierModules();
    std::string options;
    if (!make_dkms_build_options(options)) return false;
    std::string output;
    int exitCode = -1;
    if (!RunDkms(std::string(kDkms) + " install " + ModuleArguments(module, version) + " " + options + " 2>&1", output,
                 exitCode))
      return false;

    // Tested before the exit code, so the old copy is replaced even if dkms calls this a success.
    // After one uninstall the same text no longer leads here, and the later tests decide.
    if (Contains(output, "This module/version combo is already installed") && !uninstalled) {
      std::string ignored;
      int uninstallCode = -1;
      if (!RunDkms(std::string(kDkms) + " uninstall " + ModuleArguments(module, version) + " 2>&1", ignored,
                   uninstallCode))
        return false;
      uninstalled = true;
      continue;
    }
    if (Contains(output, "Could not locate trelmod") ||
        (Contains(output, "Your kernel headers for kernel") && Contains(output, "cannot be found"))) {
      // A build was already made or skipped and dkms still finds no module, so another one would
      // not help.
      if (built) {
        ReportGeneralFailure();
        return false;
      }
      bool manual = HasDistributionFlag(LV_MANUAL);
      std::string question = manual ? Text(MSG_TRELMOD_BUILD_MANUAL) : Text(MSG_TRELMOD_BUILD_RECOMMENDED);
      if (manual) built = true;
      const char* skip = Text(MSG_TRELMOD_SKIP);
      std::string bottom = Message(MSG_TRELMOD_BUILD_LATER, GetProductDir() + "/HOWTO.INSTALL", skip);
      bool skipped = AskUser(Text(MSG_DLG_MESSAGE), question.c_str(), bottom.c_str(), nullptr,
                             Text(MSG_TRELMOD_CONTINUE), skip, manual);
      if (!skipped) {
        if (RunBuild(module, version) == BuildOutcome::Failed) {
          ShowAndLogError(Message(MSG_TRELMOD_BUILD_FAILED, module, version));
          return false;
        }
      }
      // Also set when the user skips the build: the install is tried once more, and the same
      // complaint then ends the route with the general failure.
      built = true;
      continue;
    }
    bool success = exitCode == 0;
    if (!success &&
        (Contains(output, "Could not find module source directory") || Contains(output, "DKMS tree does not contain") ||
         Contains(output, "Could not locate dkms.conf file"))) {
      if (reloaded) {
        ReportGeneralFailure();
        return false;
      }
      // The result is not needed: if loading failed, the next "dkms install" complains again and
      // the reloaded flag ends the route.
      dkms_load_tarball(module, version);
      reloaded = true;
      continue;
    }
    // "Install Completed" in the output counts as success even with a nonzero exit code.
    if (!success && !Contains(output, "Install Completed")) {
      ShowAndLogError(Text(MSG_TRELMOD_DKMS_FAILED));
      return false;
    }
    RecordNoProblem(kStatusModuleBuilt);
    if (HasDistributionFlag(LV_BROKEN_AUTOINSTALL)) {
      LogInfo("%s", "Disabling dkms_autoinstall");
      run_system_command("/sbin/chkconfig dkms_autoinstaller off >/dev/null 2>&1");
    }
    status.Close();
    return true;
  }
}

bool install_kernel_modules(const std::string& module, const std::string& version) {
  // Comes before both routes, since each is given this version.
  if (!is_valid_module_version(version)) {
    ShowAndLogError(Message(MSG_TRELMOD_BAD_MODULE_VERSION, version));
    return false;
  }
  bool viaWeakModules = false;
  if (TheInstallerOptions.force_weak_trelmod) {
    LogInfo("%s", "Force weak modules specified - use binary trelmod");
    viaWeakModules = true;
  } else if (!install_modules_via_dkms(module, version)) {
    // Without this tool there is no second route, and the DKMS failure stands.
    if (access("/sbin/weak-modules", X_OK) != 0) return false;
    // Answer 0 declines the fallback. Without the text interface nobody can be asked, so weak
    // modules are tried at once.
    if (TextUiActive && AskWithLongText(Text(MSG_TRELMOD_WEAK_TITLE), Text(MSG_TRELMOD_WEAK_ASK), 1, 0) == 0)
      return false;
    viaWeakModules = true;
  }
  if (viaWeakModules && !install_modules_via_weak_modules(module, version)) return false;
  // Reached by both routes once the modules are in place; its result is the result of the whole
  // installation.
  return finish_modules_and_secure_boot(module);
}
