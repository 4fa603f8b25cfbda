#pragma once
// What the kernel-module steps use of the build prerequisite checks and of
// the YUM and APT install methods.
#include <string>

std::string kernel_headers_package_name();
std::string check_tool_version(const char* tool);
std::string test_compile_kernel_object();
bool EnsurePackageWithYum(const char* name);
bool EnsurePackageWithApt(const char* name);
bool IsYumInstallAccepted();
bool IsAptInstallAccepted();
