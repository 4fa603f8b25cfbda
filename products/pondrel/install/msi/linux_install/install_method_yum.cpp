#include "products/pondrel/install/msi/linux_install/install_method_yum.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common/resource/message_table.h"
#include "core/linex/child_output.h"
#include "core/linex/create_process.h"
#include "core/linex/linux_misc.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/format_with_argument.h"
#include "products/pondrel/install/msi/linux_install/install_answers.h"
#include "products/pondrel/install/msi/linux_install/install_answers_test_seam.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/package.h"
#include "products/pondrel/install/msi/linux_install/progress_window.h"

int& YumInstallAnswer() {
  static int answer = -1;
  return answer;
}

int& AptInstallAnswer() {
  static int answer = -1;
  return answer;
}

void ForgetInstallAnswers() { RememberInstallAnswers(-1, -1); }

void RememberInstallAnswers(int yum, int apt) {
  YumInstallAnswer() = yum;
  AptInstallAnswer() = apt;
}

namespace {

const char* Text(MessageId message) { return ConsoleText(GetMessageText(message), 0); }

[[noreturn]] void ThrowYumError(const std::string& name) {
  YumError error;
  error.FormatMessage(MSG_PKGI_YUM_INSTALL_ERROR, name.c_str());
  throw error;
}

// The pseudo progress of one more output line: quick steps first, then ever
// smaller ones that never reach the total.
unsigned long NextPseudoProgress(unsigned long counter) {
  if (100000 / counter > 1) return counter + 2500;
  return counter + (100000 - counter) / 20;
}

// The host of a URL on the line ("scheme://host/..."); false without one.
bool HostOfUrl(const char* line, std::string& host) {
  const char* scheme = strstr(line, "://");
  if (scheme == nullptr || scheme[3] == '\0') return false;
  const char* slash = strchr(scheme + 4, '/');
  if (slash == nullptr) return false;
  host.assign(scheme + 3, slash);
  return true;
}

// The mirror question; true for "Skip" (always so while unattended).
bool SkipAfterMirrorFailure(const std::string& host) {
  std::string text = FormatWithArgument(Text(MSG_PKGI_MIRROR_FAILED), host.c_str());
  if (!TextUiActive) {
    fprintf(stderr, "%s\n", text.c_str());
    return true;
  }
  return AskUser(Text(MSG_DLG_MESSAGE), text.c_str(), Text(MSG_PKGI_MIRROR_HINT), nullptr, Text(MSG_PKGI_CONTINUE),
                 Text(MSG_PKGI_SKIP), true);
}

// Ends the yum child and everything it started: its own process group.
// Before the child has made its group, the child itself is what to end.
void KillYumGroup(int pid) {
  if (pid <= 0) return;
  if (kill(-pid, SIGKILL) != 0 && errno == ESRCH) kill(pid, SIGKILL);
}

}  // namespace

bool AskInstallWithYum(const char* packageName) {
  int& answer = YumInstallAnswer();
  if (answer != -1) return answer != 0;
  if (!TextUiActive) {
    fprintf(stderr, "%s\n", Text(MSG_PKGI_YUM_TRYING));
    answer = 1;
    return true;
  }
  std::string question = packageName != nullptr ? FormatWithArgument(Text(MSG_PKGI_REQUIRED_ONE), packageName)
                                                : std::string(Text(MSG_PKGI_REQUIRED_SOME));
  const char* hint = Text(packageName != nullptr ? MSG_PKGI_YUM_HINT_ONE : MSG_PKGI_YUM_HINT_SOME);
  bool skip = AskUser(Text(MSG_DLG_MESSAGE), question.c_str(), hint, nullptr, Text(MSG_PKGI_CONTINUE),
                      Text(MSG_PKGI_SKIP), false);
  answer = skip ? 0 : 1;
  return answer != 0;
}

bool IsYumInstallAccepted() { return YumInstallAnswer() > 0; }

bool IsInstalledByRpmQuery(const char* name) {
  std::string command = "rpm -q " + ShellQuote(name != nullptr ? name : "") + " >/dev/null 2>&1";
  return Commands().System(command.c_str()) == 0;
}

bool EnsurePackageWithYum(const char* name) {
  std::string quoted = ShellQuote(name != nullptr ? name : "");
  std::string check = "LANG=C rpm -q " + quoted + " >/dev/null 2>&1";
  if (Commands().RunProcessAndWait(check.c_str(), false, nullptr) == 0) {
    LogInfo("%s package detected", name);
    return true;
  }
  if (!AskInstallWithYum(name)) {
    LogNotice("Canceled by user installing %s package using YUM", name);
    return false;
  }
  std::string install = "LANG=C yum -y install " + quoted + " 2>&1";
  std::string output;
  int code = Commands().RunProcessCaptureOutput(output, install.c_str(), false, nullptr);
  if (code != 0) {
    LogError("Error after executing %s while installing %s using YUM:\n%sReturn value: %d", install.c_str(), name,
             output.c_str(), code);
    return false;
  }
  return true;
}

void InstallPackageWithYum(const std::string& installName, const PackageProgress& progress) {
  const char* name = installName.c_str();
  if (IsInstalledByRpmQuery(name)) {
    LogNotice("InstallMethodYUM: installation of already installed package %s was requested, skipping.", name);
    return;
  }
  if (!AskInstallWithYum(nullptr)) {
    LogNotice("Canceled by user installing required YUM package %s", name);
    ThrowYumError(installName);
  }
  std::string command = "yum -y install " + ShellQuote(installName);
  if (command.size() > 4351) command.resize(4351);
  if (RunYum(command, progress) == 0) return;

  std::string text = FormatWithArgument(Text(MSG_PKGI_YUM_FAILED), name);
  if (TextUiActive) {
    bool skip = AskUser(Text(MSG_DLG_MESSAGE), text.c_str(), Text(MSG_PKGI_FAILURE_HINT), nullptr, Text(MSG_DLG_EXIT),
                        Text(MSG_PKGI_SKIP), false);
    if (!skip) throw ExitError(1);
  } else {
    fprintf(stderr, "%s\n", text.c_str());
  }
  ThrowYumError(installName);
}

int RunYum(const std::string& command, const PackageProgress& progress) {
  LogInfo("Running '%s':", command.c_str());
  // setsid puts yum (and whatever it starts) into a process group of its own
  // whose id is the child's pid, so a cancel ends exactly this run.
  std::string line = "exec setsid " + command + " 2>&1";
  static const char* const kEnvironment[] = {"LANG=C", nullptr};
  int output = 1;  // the child's standard output; replaced by our end of the pipe
  int pid = Commands().RunProcess(line.c_str(), true, nullptr, &output, kEnvironment);
  if (pid < 0) {
    LogError("Error running %s", command.c_str());
    return 1;
  }
  fcntl(output, F_SETFD, FD_CLOEXEC);

  unsigned long counter = 1;
  bool cancelled = false;
  // The host of the last URL seen since the last mirror question.
  std::string host;
  std::string text;
  // One line at a time, cut at 4095 bytes as one fgets of 4096 takes it.
  auto takeLine = [&] {
    counter = NextPseudoProgress(counter);
    if (progress) progress(counter, 100000);
    if (strstr(text.c_str(), "Trying other mirror") != nullptr) {
      if (SkipAfterMirrorFailure(host)) {
        LogInfo("YUM transaction cancelled by user, killing.");
        KillYumGroup(pid);
        cancelled = true;
      }
      host.clear();
    } else {
      HostOfUrl(text.c_str(), host);
    }
    text.clear();
  };
  // Until yum has exited: a daemon a package script starts keeps the pipe
  // open for ever.
  ChildOutputReader reader(pid, {output});
  const ChildOutputReader::Sink take = [&](std::size_t, std::string_view block) {
    for (char c : block) {
      if (cancelled) return;
      text.push_back(c);
      if (c == '\n' || text.size() == 4095) takeLine();
    }
  };
  while (!cancelled && reader.Read(1000, take)) {
  }
  if (!cancelled && !text.empty()) takeLine();
  SafeClose(output);
  // The output has ended (or the group was killed): wait for the child
  // itself instead of polling.
  int code = Commands().WaitProcess(pid);
  if (cancelled) return 1;
  if (code == 0 && progress) progress(100, 100);
  return code;
}

void InstallMethodYUM::Install(PackageImpl* package, rpmProgress* progress, const bool*) {
  PackageProgress report = [progress](std::uint64_t done, std::uint64_t total) {
    if (progress != nullptr) progress->Progress(done, total);
  };
  if (package == nullptr || package->IsPackageFile()) {
    InternalError error(__FILE__, __LINE__);
    error.Format("Trying to install rpm package by YUM install method");
    throw error;
  }
  const char* name = package->GetInstallName();
  InstallPackageWithYum(name != nullptr ? name : "", report);
}
