#pragma once
// The uninstall flow. Installer::Uninstall (declared with the installer
// object) is defined in uninstall_flow.cpp: it says so when nothing of the
// product is left, else offers to delete the protected backup partition,
// confirms, unregisters the agent and stops its services, removes the
// packages that are still installed and the registry values, deletes the
// brand's directories when no other product of the brand is left, and
// removes the uninstaller itself last, so that a run stopped before that
// can be run again.
#include <string>
#include <vector>

class Installer;

// The directories that an uninstall removes when it is the brand's last
// product, in removal order: "<HOME>/.<brand>" ("/.<brand>" without HOME),
// "/usr/lib/<brand>", "/var/lib/<brand>", "/var/log/<brand>",
// "/var/run/<brand>", with purge "/etc/<brand>", then "/opt/zorvani" and
// "/var/log/zorvani". Unquoted: the command runner quotes each one. A brand
// that is empty or holds "/" or ".." gives none at all, since it would name
// directories that are not the brand's.
std::vector<std::string> ProductDirectoriesToRemove(const std::string& brand, const char* home, bool purge);

// Whether anything of the product is on the machine, asking no package
// tool: its uninstall record, or one of its directories (with purge; the
// one below /etc only when it holds more than empty directories). Its
// packages live in its directories' database or own files below them.
bool HasTraceOfProduct(const std::string& uninstallDir);

// The uninstall step of the program entry: sorts the installer's
// transaction into removal order, runs Installer::Uninstall and leaves with
// ExitError 0 (no report, no closing log line). The flow's own exceptions
// pass on.
[[noreturn]] void RunUninstallAndExit(Installer& installer);
