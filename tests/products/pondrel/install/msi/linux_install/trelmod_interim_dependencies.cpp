// The prerequisite checks and the YUM / APT package installs as the kernel-
// module tests see them until those libraries land: nothing missing,
// nothing installed.
#include "products/pondrel/install/msi/linux_install/trelmod_dependencies.h"

std::string kernel_headers_package_name() { return ""; }
std::string check_tool_version(const char*) { return ""; }
std::string test_compile_kernel_object() { return ""; }
bool EnsurePackageWithYum(const char*) { return true; }
bool EnsurePackageWithApt(const char*) { return true; }
bool IsYumInstallAccepted() { return false; }
bool IsAptInstallAccepted() { return false; }
