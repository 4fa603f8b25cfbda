#pragma once
// The uninstall directories of the products of this brand that are still
// installed (this one included while its script is there).
#include <string>
#include <vector>

// Appends "<brand dir>/<product>/uninstall" for every product directory
// whose "uninstall/uninstall" script is executable; `out` is not cleared.
// A directory that cannot be read yields nothing.
void FindOtherProductUninstallers(std::vector<std::string>& out);
// The same below `brandDir` instead of the brand's library directory.
void FindProductUninstallersIn(const std::string& brandDir, std::vector<std::string>& out);

// No product of the brand but the one whose uninstall directory this is
// still has its uninstall script.
bool IsLastProductOfBrand(const std::string& ownUninstallDir);
