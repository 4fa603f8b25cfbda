/*
 * Finds out whether modules can be built for the running kernel, from its version number through
 * its build tree and tools to a trial compile with gcc. The release string of the running kernel
 * gives the paths and package names. A failed version check throws, while the other checks hand
 * back the message for the user, so callers must test the returned text for being empty. The trial
 * compile repeats the build directory check first, because its include path lies in that
 * directory.
 */
#include "products/pondrel/install/msi/linux_install/kernel_prerequisites.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/common/resource/message_table.h"
#include "core/common/unique_fd.h"
#include "core/file/write_all.h"
#include "core/linex/child_output.h"
#include "core/linex/create_process.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/kernel_module_commands.h"
#include "products/pondrel/install/msi/linux_install/run_temp_dirs.h"
#include "products/pondrel/install/msi/linux_install/system_probes.h"

namespace {

// One byte each for the two lower numbers, so that a plain integer comparison orders versions:
// 2.4.18 is 132114 and 2.6.32 would be 132640.
constexpr int kOldestKernel = (2 << 16) | (4 << 8) | 18;
constexpr char kTestSource[] = "int test_fun(void){};\n";

std::string MessageText(MessageId message, const char* first = nullptr, const char* second = nullptr) {
  return FormatWithTwoArgs(ConsoleText(GetMessageText(message), 0), first, second);
}

bool IsDirectory(const std::string& path) {
  // stat follows links, so a "build" link to an existing source directory counts, and a dangling
  // one does not.
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The owners of `path` as the rpm database names them, one per line; none
// when rpm names none (a failing query prints its complaint on standard
// output).
std::vector<std::string> RpmOwnersOf(const std::string& path) {
  // The doubled backslash leaves "\n" for rpm to expand, which puts each owner on its own line.
  const std::string command = "rpm -q --qf '%{NAME}\\n' -f  " + ShellQuote(path) + "  2>/dev/null";
  FILE* stream = Commands().POpen(command, "r", nullptr);
  if (stream == nullptr) return {};
  const std::string output = ReadPOpenOutput(stream);
  std::vector<std::string> owners;
  if (Commands().PClose(stream) != 0) return owners;
  // Empty lines are skipped, a last line without a newline still counts, and a name of 1024 bytes
  // or more is dropped whole, not cut.
  for (std::size_t at = 0; at < output.size();) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    // As one line of a 1024-byte buffer would hold it.
    if (end > at && end - at < 1024) owners.push_back(output.substr(at, end - at));
    at = end + 1;
  }
  return owners;
}

// A new file in the private test directory, never through a link left there.
int CreateExclusive(const std::string& path) {
  // With O_EXCL an existing name makes the open fail instead of being reused; mode 0600 keeps the
  // file to its owner.
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

std::string CreateFileError(const std::string& path, int error) {
  return MessageText(MSG_KPRE_TEMP_FILE_FAILED, path.c_str(), strerror(error));
}

// Writes `text` to the new file `path`; the failure's message, else empty.
std::string WriteNewFile(const std::string& path, std::string_view text) {
  Common::UniqueFd fd(CreateExclusive(path));
  if (!fd) return CreateFileError(path, errno);
  int error = WriteAll(fd.Get(), text.data(), text.size());
  // The close counts too, since a write error may be reported only then.
  if (error == 0) error = fd.Close();
  return error == 0 ? std::string() : CreateFileError(path, error);
}

}  // namespace

void check_kernel_version() {
  if (GetKernelVersionNumber() >= kOldestKernel) return;
  const std::string release = GetKernelRelease();
  FatalError error;
  // The message goes through "%s" so that a percent sign in it is not read as a format.
  error.Format("%s", MessageText(MSG_KPRE_OLD_KERNEL, release.c_str()).c_str());
  throw error;
}

std::string kernel_headers_package_name() {
  // YUM is asked first, so a system with both flags gets the rpm name.
  if (HasDistributionFlag(LV_USE_YUM_INSTALL)) return kernel_headers_package_rpm_name();
  if (HasDistributionFlag(LV_USE_APT_INSTALL)) return "linux-headers-" + GetKernelRelease();
  return {};
}

std::string kernel_headers_package_rpm_name() {
  const std::string release = GetKernelRelease();
  if (release.empty()) return "kernel-devel";
  const std::string modules = "/lib/modules/" + release + "/kernel";
  if (IsDirectory(modules)) {
    // With several owners kernel-core decides when it is one of them (its
    // headers are kernel-devel), else the first owner rpm names.
    const std::vector<std::string> owners = RpmOwnersOf(modules);
    const bool core = std::find(owners.begin(), owners.end(), "kernel-core") != owners.end();
    // An owner "kernel-uek" gives "kernel-uek-devel-<release>". When rpm names no owner, or
    // kernel-core is among them, the name below is used.
    if (!owners.empty() && !core) return owners.front() + "-devel-" + release;
  }
  return "kernel-devel-" + release;
}

std::string KernelBuildDir() { return "/lib/modules/" + GetKernelRelease() + "/build"; }

std::string check_kernel_build_dir() {
  const std::string dir = KernelBuildDir();
  if (IsDirectory(dir)) return {};
  return MessageText(MSG_KPRE_BUILD_DIR_MISSING, dir.c_str());
}

std::string check_tool_version(const char* tool) {
  const std::string command = std::string(tool) + " --version";
  // A tool that starts but exits with another code is reported with the same message as one that
  // is absent.
  if (run_logged_and_wait(command, false) == 0) return {};
  return MessageText(MSG_KPRE_TOOL_MISSING, tool);
}

std::string test_compile_kernel_object() {
  // Skipping counts as a pass and leaves out the build directory check as well.
  if (TheInstallerOptions.skip_prereq_check != 0) return {};
  std::string failure = check_kernel_build_dir();
  if (!failure.empty()) return failure;
  const std::string build = KernelBuildDir();

  const std::string dir = MakeRunTempDir("/tmp/dornick.XXXXXX");
  if (dir.empty()) return CreateFileError("/tmp/dornick.XXXXXX", errno);
  const std::string source = dir + "/test.c";
  const std::string object = dir + "/test.o";
  const std::string log = dir + "/test.log";
  // A directory left half made goes with the run.
  if (std::string error = WriteNewFile(source, kTestSource); !error.empty()) return error;

  // The compiler's two output streams are appended with ">>" because the log already holds the
  // command as its first line; ">" would erase it.
  const std::string command = "gcc -c -I" + ShellQuote(build + "/include") + " -DMODULE -D__KERNEL__ " +
                              ShellQuote(source) + " -o " + ShellQuote(object) + " >>" + ShellQuote(log) + " 2>&1";
  if (std::string error = WriteNewFile(log, command + "\n"); !error.empty()) return error;

  LogInfo("Launching '%s'.", command.c_str());
  const int status = Commands().System(command.c_str());
  // Saved at once, because logging may change errno before the message is made.
  const int runError = errno;
  LogInfo("Launched '%s', exit status %d", command.c_str(), status);
  if (status == -1) return MessageText(MSG_KPRE_GCC_RUN_FAILED, strerror(runError));
  // 127 is the shell's exit code for a command it cannot find, a raw status of 32512. It must be
  // tested before the general failure below, which would otherwise blame the compile.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return MessageText(MSG_KPRE_GCC_MISSING);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The log stays for the user; a later run's sweep takes the directory.
    KeepRunTempDir(dir);
    return MessageText(MSG_KPRE_COMPILE_FAILED, log.c_str());
  }
  // rmdir removes only an empty directory, so the three files go first. The results are not looked
  // at: a leftover file does not turn a good compile into a failure.
  unlink(source.c_str());
  unlink(log.c_str());
  unlink(object.c_str());
  ForgetRunTempDir(dir);
  rmdir(dir.c_str());
  return {};
}
