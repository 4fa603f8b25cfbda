// The package tools' stand-ins (tests/e2e/standins) inside the throw-away
// root: shell lines that put them at the real tools' paths and write their
// scenario files. Only for scripts run by ShellInThrowawayRoot.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace E2e {

inline constexpr const char kStandinState[] = "/var/lib/standins";

// Puts yum, apt-get, apt-cache and dpkg in place and wraps rpm (the real
// one moves to /usr/bin/rpm.real); `dir` is the stand-ins' source folder.
inline std::string StageStandins(const std::string& dir) {
  std::string lines = "set -e; mkdir -p /var/lib/standins; mv /usr/bin/rpm /usr/bin/rpm.real; ";
  for (const char* tool : {"yum", "apt-get", "apt-cache", "dpkg", "rpm"})
    lines += "cp " + ShellQuote(dir + "/" + tool) + " /usr/bin/" + tool + "; ";
  return lines + "set +e; ";
}

// A scenario file of the stand-ins, or any file of the root.
inline std::string StageFile(const std::string& path, const std::string& content) {
  return "printf '%s' " + ShellQuote(content) + " >" + ShellQuote(path) + "; ";
}

inline std::string Scenario(const std::string& name, const std::string& content) {
  return StageFile(std::string(kStandinState) + "/" + name, content);
}

// Puts the systemctl stand-in at /usr/bin/systemctl; `dir` as above.
inline std::string StageSystemctl(const std::string& dir) {
  return "mkdir -p /var/lib/standins && cp " + ShellQuote(dir + "/systemctl") + " /usr/bin/systemctl; ";
}

// The kernel-module tools' stand-ins (`tools` of depmod, modprobe, rmmod,
// chkconfig, weak-modules, mokutil) at their paths in /usr/sbin (/sbin is
// the same directory), and the sample agent's dkms stand-in `dkms` at
// /usr/sbin/dkms.
inline std::string StageKernelModuleTools(const std::string& dir, const std::vector<std::string>& tools,
                                          const std::string& dkms) {
  std::string lines = "set -e; mkdir -p /var/lib/standins; ";
  for (const std::string& tool : tools) lines += "cp " + ShellQuote(dir + "/" + tool) + " /usr/sbin/" + tool + "; ";
  return lines + "cp " + ShellQuote(dkms) + " /usr/sbin/dkms; set +e; ";
}

}  // namespace E2e
