#pragma once
// What building and signing the snapshot kernel modules needs of the system:
// a kernel that is new enough, the running kernel's build tree and headers
// package, the build tools and a gcc that compiles a kernel object. The
// checks return the user's error text (empty when the check passes); only
// the kernel version check stops the program.
#include <string>

// Throws FatalError when the running kernel is older than 2.4.18 (or its
// release does not begin with three numbers).
void check_kernel_version();

// The package that provides the running kernel's build files: on YUM
// systems kernel_headers_package_rpm_name, on APT systems
// "linux-headers-<release>", else empty.
std::string kernel_headers_package_name();
// "kernel-devel-<release>", or "<owner>-devel-<release>" when the rpm
// database names another owner than "kernel-core" for the release's
// /lib/modules/<release>/kernel; "kernel-devel" when uname fails.
std::string kernel_headers_package_rpm_name();

// "/lib/modules/<release>/build" of the running kernel.
std::string KernelBuildDir();

// The build directory exists and is a directory.
std::string check_kernel_build_dir();
// "<tool> --version" exits with 0.
std::string check_tool_version(const char* tool);
// gcc compiles a small object against the build directory's headers, in a
// private "/tmp/dornick.XXXXXX" directory that is removed on success and
// kept, with its "test.log", after a failure. Nothing runs with the
// skip-prereq-check option.
std::string test_compile_kernel_object();
