#pragma once
// Network mounts live in directories below the run directory whose names
// start with a fixed prefix; the file-lock registry treats them apart.
#include <string>

// realpath("/var/run") + "/.mnt_net_", computed once.
const char* NetworkMountRoot();
// True when `path` (absolute) lies inside a directory named by the root.
bool IsUnderNetworkMount(const std::string& path);
