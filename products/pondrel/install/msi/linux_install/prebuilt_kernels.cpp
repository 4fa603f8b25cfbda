#include "products/pondrel/install/msi/linux_install/prebuilt_kernels.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "products/pondrel/install/msi/linux_install/bundle.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/product_paths.h"
#include "products/pondrel/install/msi/linux_install/run_temp_dirs.h"

namespace {

constexpr char kPrebuiltKernelsList[] = "trelmod26_modules.lst";
constexpr size_t kLineBuffer = 4096;

}  // namespace

void read_prebuilt_kernels_list(std::vector<std::string>& releases) {
  // The temporary directory may be writable by every user: the list goes
  // into a private directory below it.
  const std::string directory = MakeRunTempDir(GetTempDirPath() + "/dornick.XXXXXX");
  if (directory.empty()) {
    LogError("Cannot create a directory in %s: %s", GetTempDirPath().c_str(), strerror(errno));
    return;
  }
  const std::string path = directory + "/" + kPrebuiltKernelsList;
  // Nobody else writes here: the list, whole or cut short, is all there is.
  auto removeDirectory = [&] {
    unlink(path.c_str());
    ForgetRunTempDir(directory);
    rmdir(directory.c_str());
  };
  try {
    ExtractDataFile(directory.c_str(), kPrebuiltKernelsList, nullptr);
  } catch (const NoResourceError& error) {
    LogError("%s", error.descr != nullptr ? error.descr : "Fatal error");
    removeDirectory();
    return;
  } catch (const FatalError&) {
    // A bad bundle ends the run.
    removeDirectory();
    throw;
  }
  if (FILE* file = fopen(path.c_str(), "r")) {
    char line[kLineBuffer];
    while (fgets(line, sizeof line, file) != nullptr) {
      line[strcspn(line, "\n")] = '\0';
      line[strcspn(line, "\r")] = '\0';
      releases.emplace_back(line);
    }
    fclose(file);
  } else {
    LogError("Cannot open %s: %s", path.c_str(), strerror(errno));
  }
  removeDirectory();
}
