// What an install that did not end well leaves, read inside the same
// throw-away root: whether the uninstaller is complete, what an unattended
// purge then does, the packages of the private database, the product's
// directories and the run's temporary directories.
#pragma once

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/install_run.h"

namespace InstallRecovery {

using E2e::ShellQuote;

// A shell function for Request::setup: `kill_at TEXT N SIGNAL CMD...` runs
// CMD as a background job (SIGINT ignored unless CMD resets it) and sends it
// SIGNAL right after its log line that makes the log hold TEXT N times: the
// program stops itself there and is signalled while stopped
// (tests/e2e/kill_at).
inline const char kKillAt[] = "kill_at() { '" KILL_AT_PROGRAM "' \"$@\"; }\n";

// A shell function for Request::setup: `run_at TEXT N SHELL CMD...` runs CMD
// as kill_at does and, at the same point, runs the shell line SHELL to its
// end while CMD stays stopped (KILL_AT_PID holds CMD's process id); then CMD
// goes on.
inline const char kRunAt[] =
    "run_at() { t=$1; n=$2; r=$3; shift 3; '" KILL_AT_PROGRAM "' --run \"$r\" \"$t\" \"$n\" CONT \"$@\"; }\n";

// Shell lines for Request::after: "uninstaller=yes|no" (the script, the
// program copy and the record all there), then an unattended purge through
// the installed script, or through dornick when there is none
// ("uninstall=<status>"), then "package <name>" for each package left in
// the private database and "present <dir>" for each product directory left.
inline std::string PurgeAndList(const std::string& launcher) {
  const std::string u = InstallRun::kUninstallDir;
  return "if [ -x " + u + "/uninstall ] && [ -x " + u + "/uninstall-bin ] && [ -f " + u +
         "/uninstall.xml ]; then echo uninstaller=yes; else echo uninstaller=no; fi\n"
         "if [ -x " +
         u + "/uninstall ]; then " + launcher + " /bin/bash " + u + "/uninstall --auto --purge; else " + launcher +
         " " + ShellQuote(DORNICK_PROGRAM) + " -B " + ShellQuote(PELLHAUS_PROGRAM) +
         " --auto --uninstall --purge; fi </dev/null >/root/uninstall.out 2>&1\n"
         "echo uninstall=$?\n"
         "for p in /usr/lib/Zorvani /var/lib/Zorvani /var/log/Zorvani /var/run/Zorvani /opt/zorvani /etc/Zorvani; do "
         "[ -e \"$p\" ] && echo \"present $p\"; done\n"
         // A query would make the database it asks.
         "[ -d /var/lib/Zorvani/.rpmdb ] && /usr/bin/rpm.real -qa --dbpath /var/lib/Zorvani/.rpmdb | "
         "sed 's/^/package /'\n"
         "sed 's/^/uninstall: /' /root/uninstall.out\n";
}

// The directories of the program's temporary patterns that the root's runs
// left in /tmp and /var/tmp (read from the upper directory: only what the
// runs made).
inline std::vector<std::string> LeftTempDirs(const InstallRun::Outcome& o) {
  static const std::regex pattern("(RPMS|dornick)\\.[A-Za-z0-9]{6}|[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}");
  std::vector<std::string> left;
  for (const char* base : {"/tmp", "/var/tmp"}) {
    const std::string dir = o.upper + base;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.is_directory() || entry.is_symlink()) continue;
      if (std::regex_match(entry.path().filename().string(), pattern)) left.push_back(entry.path().string());
    }
  }
  return left;
}

}  // namespace InstallRecovery
