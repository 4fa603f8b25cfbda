#pragma once
// The kernel releases for which the package bundle carries prebuilt snapshot
// modules ("trelmod26_modules.lst").
#include <string>
#include <vector>

// Appends one release per line of the list (cut at the first line feed and
// the first carriage return). A list found nowhere is logged as an error and
// leaves `releases` as it was; a packages bundle that is not sound throws its
// FatalError.
void read_prebuilt_kernels_list(std::vector<std::string>& releases);
