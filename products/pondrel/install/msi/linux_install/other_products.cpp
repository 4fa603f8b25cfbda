/*
 * Walks the brand directory once and collects each product folder that holds an executable
 * uninstall script. The check for the last product runs the same scan and compares the resulting
 * paths as plain text.
 */
#include "products/pondrel/install/msi/linux_install/other_products.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "products/pondrel/install/msi/linux_install/product_paths.h"

void FindOtherProductUninstallers(std::vector<std::string>& out) { FindProductUninstallersIn(GetBrandLibDir(), out); }

// `ownUninstallDir` must be spelled just as the scan builds it, "<brand dir>/<product>/uninstall";
// with a trailing slash the product would count as a different one. When the scan finds nothing,
// the answer is true.
bool IsLastProductOfBrand(const std::string& ownUninstallDir) {
  std::vector<std::string> found;
  FindOtherProductUninstallers(found);
  for (const std::string& dir : found)
    if (dir != ownUninstallDir) return false;
  return true;
}

void FindProductUninstallersIn(const std::string& brandDir, std::vector<std::string>& out) {
  DIR* brand = opendir(brandDir.c_str());
  if (brand == nullptr) return;
  while (dirent* entry = readdir(brand)) {
    if (entry->d_name[0] == '.') continue;
    std::string path = brandDir + "/" + entry->d_name;
    if (path.size() > 4095) path.resize(4095);
    struct stat st;
    // stat follows symbolic links, so a link to a product directory counts too.
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    dirent** names = nullptr;
    int count = scandir(path.c_str(), &names, nullptr, alphasort);
    if (count < 0) break;
    for (int i = count - 1; i >= 0; --i) {
      if (strcmp(names[i]->d_name, "uninstall") == 0 && access((path + "/uninstall/uninstall").c_str(), X_OK) == 0)
        out.push_back(path + "/uninstall");
      free(names[i]);
    }
    free(names);
  }
  closedir(brand);
}
