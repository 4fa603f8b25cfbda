/*
 * Installs distribution packages by running apt-get through the shell, and asks dpkg whether a
 * package is present. Both ways of installing go through AskInstallWithApt, whose stored answer
 * holds for later packages as well. EnsurePackageWithApt checks dpkg first, captures the whole
 * output and reports failure as false. InstallPackageWithApt reads the output while apt-get runs
 * to drive the progress, and turns failure into exceptions through FailAptInstall.
 * InstallMethodAPT::Install adapts that second path to the package and progress objects of the
 * transaction.
 */
#include "products/pondrel/install/msi/linux_install/install_method_apt.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common/resource/message_table.h"
#include "core/linex/child_output.h"
#include "core/linex/create_process.h"
#include "core/linex/linux_misc.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/format_with_argument.h"
#include "products/pondrel/install/msi/linux_install/install_answers.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/package.h"
#include "products/pondrel/install/msi/linux_install/progress_window.h"

namespace {

// The text comes from the message table and goes through ConsoleText before it is shown.
const char* Text(MessageId message) { return ConsoleText(GetMessageText(message), 0); }

[[noreturn]] void ThrowAptError(const char* name) {
  AptError error;
  error.FormatMessage(MSG_PKGI_APT_INSTALL_ERROR, name);
  throw error;
}

// "Exit" leaves the run, anything else is an AptError.
[[noreturn]] void FailAptInstall(const char* name) {
  // Without the text UI ShowAptInstallFailure returns false, so unattended runs end in AptError
  // here.
  if (ShowAptInstallFailure(name)) throw ExitError(1);
  ThrowAptError(name);
}

// dpkg -s prints "Status: <want> <error> <state>"; only "install ok
// installed" is a package in place.
bool StatusSaysInstalled(const std::string& output) {
  // The whole line has to match: "Status: deinstall ok config-files", which a removed package can
  // leave behind, is not accepted.
  static const char kInstalled[] = "Status: install ok installed";
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    // The last line may lack a newline; start then moves past the size and the loop ends.
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    if (line == kInstalled) return true;
    start = end + 1;
  }
  return false;
}

// What "dpkg -s" says of the package, logged when it is not installed.
bool DpkgSaysInstalled(const char* name) {
  // LANG=C asks for untranslated output, which the comparison with the English status line needs.
  // Standard error is merged in so that the log shows why dpkg failed.
  std::string command = "LANG=C dpkg -s " + ShellQuote(name) + " 2>&1";
  std::string output;
  int code = Commands().RunProcessCaptureOutput(output, command.c_str(), false, nullptr);
  if (code != 0) {
    LogInfo("Assume that package %s is not installed due to error after executing %s:\n%sReturn value: %d", name,
            command.c_str(), output.c_str(), code);
    return false;
  }
  // A zero exit code is not enough, as dpkg also knows packages that are no longer installed, so
  // the status line decides.
  if (!StatusSaysInstalled(output)) {
    LogInfo("Assume that package %s is not installed: %s does not report it installed:\n%s", name, command.c_str(),
            output.c_str());
    return false;
  }
  return true;
}

// apt-get prints "Reading database ... NN%" while dpkg unpacks: the number
// is the progress. The scan buffer keeps what may hold a split marker.
class AptProgressScanner {
 public:
  // Keeps a reference, so the callback has to outlive the scanner.
  explicit AptProgressScanner(const PackageProgress& progress) : progress_(progress) {}

  void Feed(const char* data, size_t size) {
    static const std::string kMarker = "Reading database ... ";
    buffer_.append(data, size);
    // One block may hold several markers. Each is erased together with the text before it, which
    // leaves its number at the front for strtol.
    for (size_t at; (at = buffer_.find(kMarker)) != std::string::npos;) {
      buffer_.erase(0, at + kMarker.size());
      long number = strtol(buffer_.c_str(), nullptr, 10);
      // Maps 6..99 to 1..94 of 100, so "Reading database ... 45%" reports 40. The range also drops
      // the 0 that strtol returns when no digits follow, and larger numbers such as a file count.
      // The full 100 is left to the caller.
      if (number >= 6 && number <= 99 && progress_) progress_(static_cast<std::uint64_t>(number - 5), 100);
    }
    // Keeps the last 21 characters, the marker's length, so a marker split between two blocks is
    // found once the rest arrives.
    if (buffer_.size() > kMarker.size()) buffer_.erase(0, buffer_.size() - kMarker.size());
  }

 private:
  const PackageProgress& progress_;
  std::string buffer_;
};

}  // namespace

bool AskInstallWithApt(const char* packageName) {
  // The reference is to the stored answer: -1 means not asked yet, 0 declined, 1 accepted.
  // Assigning to it settles the question for later calls.
  int& answer = AptInstallAnswer();
  if (answer != -1) return answer != 0;
  if (!TextUiActive) {
    fprintf(stderr, "%s\n", Text(MSG_PKGI_APT_TRYING));
    answer = 1;
    return true;
  }
  std::string question = packageName != nullptr ? FormatWithArgument(Text(MSG_PKGI_REQUIRED_ONE), packageName)
                                                : std::string(Text(MSG_PKGI_REQUIRED_SOME));
  const char* hint = Text(packageName != nullptr ? MSG_PKGI_APT_HINT_ONE : MSG_PKGI_APT_HINT_SOME);
  // AskUser returns true for the second button, here "skip", so the result is inverted before it
  // is stored.
  bool skip = AskUser(Text(MSG_DLG_MESSAGE), question.c_str(), hint, nullptr, Text(MSG_PKGI_CONTINUE),
                      Text(MSG_PKGI_SKIP), false);
  answer = skip ? 0 : 1;
  return answer != 0;
}

// False also while the question has not been asked, since the answer is then -1.
bool IsAptInstallAccepted() { return AptInstallAnswer() > 0; }

bool IsInstalledByDpkg(const char* name) {
  if (name == nullptr) {
    LogError("Cannot know is package installed by empty name");
    InternalError error(__FILE__, __LINE__);
    throw error;
  }
  return DpkgSaysInstalled(name);
}

bool EnsurePackageWithApt(const char* name) {
  if (name == nullptr) name = "";
  if (DpkgSaysInstalled(name)) {
    LogInfo("%s package detected", name);
    return true;
  }
  if (!AskInstallWithApt(name)) {
    LogNotice("Canceled by user installing %s package using APT", name);
    return false;
  }
  std::string install = "LANG=C apt-get --assume-yes install " + ShellQuote(name) + " 2>&1";
  std::string output;
  // Output arrives in one piece after the command ends, so this path shows no progress.
  int code = Commands().RunProcessCaptureOutput(output, install.c_str(), false, nullptr);
  if (code != 0) {
    LogError("Error after executing %s while installing %s using APT:\n%sReturn value: %d", install.c_str(), name,
             output.c_str(), code);
    return false;
  }
  // A zero exit from apt-get is taken as success; dpkg is not asked again.
  return true;
}

void EnsureRpmWithApt() {
  if (!EnsurePackageWithApt("rpm")) ThrowAptError("rpm");
}

bool ShowAptInstallFailure(const char* name) {
  std::string text = FormatWithArgument(Text(MSG_PKGI_APT_FAILED), name);
  if (!TextUiActive) {
    fprintf(stderr, "%s\n", text.c_str());
    return false;
  }
  // "Exit" is the first button here, for which AskUser returns false; the negation makes true mean
  // that the user wants to leave.
  return !AskUser(Text(MSG_DLG_MESSAGE), text.c_str(), Text(MSG_PKGI_FAILURE_HINT), nullptr, Text(MSG_DLG_EXIT),
                  Text(MSG_PKGI_SKIP), false);
}

void InstallPackageWithApt(const std::string& installName, const PackageProgress& progress) {
  const char* name = installName.c_str();
  // Moves the progress to its end, also when the package is skipped or apt-get cannot be started.
  // An empty callback is allowed.
  auto done = [&progress] {
    if (progress) progress(100, 100);
  };
  // Null selects the question about required packages in general, without a name. A refusal
  // returns normally, so callers that must tell it from success can ask IsAptInstallAccepted.
  if (!AskInstallWithApt(nullptr)) {
    done();
    LogNotice("Canceled by user installing required APT package %s", name);
    return;
  }
  std::string command = "LANG=C apt-get --assume-yes install " + ShellQuote(installName) + " 2>&1";
  int output = 1;  // the child's standard output; replaced by our end of the pipe
  int pid = Commands().RunProcess(command.c_str(), false, nullptr, &output, nullptr);
  if (pid < 0) {
    done();
    LogError("Failed to run %s", command.c_str());
    FailAptInstall(name);
  }

  std::string all;
  AptProgressScanner scanner(progress);
  // Until apt-get has exited: a daemon a package script starts keeps the
  // pipe open for ever.
  ReadChildOutput(pid, output, [&](std::string_view block) {
    // The full text is kept for the error log, while the scanner holds just a short tail.
    all.append(block);
    scanner.Feed(block.data(), block.size());
  });
  SafeClose(output);
  int code = Commands().WaitProcess(pid);
  // -1 means there is no exit code to report, so the log line leaves it out; other non-zero codes
  // are logged with their value.
  if (code == -1) {
    LogError("Error after executing %s while installing %s using APT:\n%s", command.c_str(), name, all.c_str());
    FailAptInstall(name);
  }
  if (code != 0) {
    LogError("Error after executing %s while installing %s using APT:\n%sReturn value: %d", command.c_str(), name,
             all.c_str(), code);
    FailAptInstall(name);
  }
  done();
}

// The dependency flag is ignored, since apt-get resolves dependencies itself.
void InstallMethodAPT::Install(PackageImpl* package, rpmProgress* progress, const bool*) {
  // The wrapper makes a null `progress` harmless, so the code below can report without checking.
  PackageProgress report = [progress](std::uint64_t done, std::uint64_t total) {
    if (progress != nullptr) progress->Progress(done, total);
  };
  // Package files are refused because this method installs by name from the distribution's
  // repositories.
  if (package == nullptr || package->IsPackageFile()) {
    report(100, 100);
    InternalError error(__FILE__, __LINE__);
    error.Format("Trying to install rpm package by APT install method");
    throw error;
  }
  const char* name = package->GetInstallName();
  InstallPackageWithApt(name != nullptr ? name : "", report);
}
