#pragma once
// The weak-modules route: modules built for another kernel of the running
// kernel's RHEL release line are linked into the running kernel's
// "weak-updates" directory by the distribution's weak-modules script.
#include <string>

// Tries each kernel directory of the module's DKMS tree that belongs to the
// running kernel's release line; true at the first one whose modules were
// linked (InstallStatus bit 0x2 set).
bool install_modules_via_weak_modules(const std::string& module, const std::string& version);
// One weak-modules run over the modules built for `entry`.
bool do_install_from_weak(const std::string& entry, const std::string& module, const std::string& version,
                          const std::string& release, const std::string& machine);
// Both paths are symbolic links whose targets lie below `moduleDir`, the
// directory weak-modules was just given: sets InstallStatus bit 0x2.
bool check_weak_updates_links(const std::string& first, const std::string& second, const std::string& entry,
                              const std::string& moduleDir);

// The name holds ".el7.", ".el6." or ".el5".
bool is_rhel_kernel(const std::string& name);
// The name up to the first '.' after its first '-' (3.10.0-957.el7.x86_64
// gives 3.10.0-957); empty when there is no such '.'.
std::string rhel_release_part(const std::string& name);
// The target of a symbolic link; empty when the path is not a readable link.
std::string read_link_target(const std::string& path);
