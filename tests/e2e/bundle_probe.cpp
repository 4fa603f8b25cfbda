// Resource extraction, data files, distribution detection and library
// versions, one operation per run, for tests inside the throw-away root.
// Built twice: with dornick's own archive and with a test archive. The
// installer log goes to standard error. Test-only program.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "products/pondrel/install/msi/linux_install/bundle.h"
#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/dornick.h"
#include "products/pondrel/install/msi/linux_install/entry_test_seam.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/resource_temp_dir.h"

namespace {

// Runs the operation named by the first argument and prints its result to standard output, where a
// calling test can compare it. An Error thrown on the way is printed instead and gives exit status
// 1. Most operations call one installer function directly; main-extract runs the whole entry and
// extracts from a step hook. The hook receives only the step, so this variable carries the file
// name to it and must be set before DornickMain starts.
const char* g_mainEntry = nullptr;

void ExtractAtCreateInstaller(EntryStep step) {
  if (step == EntryStep::CreateInstaller) ExtractDataFile("/tmp", g_mainEntry, nullptr);
}

// Uses lstat, so a symbolic link is reported itself, not its target. The mask keeps the
// permission, set-id and sticky bits: mode 0100644 prints as 0644.
void PrintMode(const char* path) {
  struct stat info;
  if (lstat(path, &info) != 0)
    printf("gone\n");
  else
    printf("%04o\n", static_cast<unsigned>(info.st_mode & 07777));
}

}  // namespace

int main(int argc, char** argv) {
  SetUnbufferedStream(TheInstallerLog, stderr);
  std::string what = argc > 1 ? argv[1] : "";
  // An argument that was not given reads as null.
  auto arg = [&](int i) { return argc > i ? argv[i] : nullptr; };
  try {
    if (what == "detect") {
      TheInstallerOptions.packages_bundle = arg(2);
      HasDistributionFlag(LV_USE_YUM_INSTALL);
      const DistributionRule* rule = DetectDistribution();
      if (rule == nullptr)
        printf("none\n");
      else
        printf("%s 0x%x\n", rule->name.c_str(), static_cast<unsigned>(rule->flags));
    } else if (what == "extract-data") {
      TheInstallerOptions.packages_bundle = arg(4);
      printf("%s\n", ExtractDataFile(arg(2), arg(3), nullptr).c_str());
    } else if (what == "resource") {
      // An empty target counts as none, so a caller can leave it out and still pass the fourth
      // argument.
      const char* target = arg(3) != nullptr && arg(3)[0] != '\0' ? arg(3) : nullptr;
      char* path = ExtractResourceFile(arg(2), target, arg(4) != nullptr && strcmp(arg(4), "1") == 0);
      printf("%s\n", path);
      // Shows whether the file is still on disk. The dlopen after it uses RTLD_NOLOAD, which loads
      // nothing and succeeds only for a library already in the process.
      PrintMode(path);
      // The file is gone; the loader still knows the library by its path.
      if (dlopen(path, RTLD_LAZY | RTLD_NOLOAD) != nullptr) printf("loaded\n");
      free(path);
    } else if (what == "install-so") {
      char* path = GetInstallSO(arg(2), strcmp(arg(3), "1") == 0, nullptr);
      printf("%s\n", path);
      free(path);
    } else if (what == "cert") {
      CertificateSet set(0);
      std::string path = set.GetPath();
      printf("%s\n", path.c_str());
      // The set is still in scope here, so the mode is read before its destructor runs.
      PrintMode(path.c_str());
    } else if (what == "glibc") {
      char* version = GetGlibcVersion();
      printf("%s\n", version != nullptr ? version : "null");
      // The version may be null, which free accepts.
      free(version);
    } else if (what == "ldd") {
      // The brackets make an empty result visible as "<>".
      printf("<%s>\n", FindLinkedLibraryPath(arg(2), arg(3)).c_str());
    } else if (what == "main-extract") {
      g_mainEntry = arg(2);
      EntryStepHook = ExtractAtCreateInstaller;
      // The argument list ends in a null pointer, which the count of 2 leaves out.
      char* args[] = {argv[0], const_cast<char*>("-a"), nullptr};
      return DornickMain(2, args);
    } else {
      fprintf(stderr, "bundle_probe: unknown case '%s'\n", what.c_str());
      // 99 keeps a mistyped operation apart from the 1 of a caught Error.
      return 99;
    }
  } catch (const Error& error) {
    // An Error can carry no text, and printing a null string is undefined.
    printf("%s\n", error.descr != nullptr ? error.descr : "(error)");
    return 1;
  }
  return 0;
}
