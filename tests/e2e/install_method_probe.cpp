// The YUM and APT installs of required packages and the virtualization
// checks, one operation per run, for tests inside the throw-away root with
// the package tools' stand-ins. Progress goes to standard output as
// "progress DONE/TOTAL", the outcome as the last line; the installer log
// goes to standard error. Test-only program.
#include <cstdio>
#include <string>

#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/install_method_apt.h"
#include "products/pondrel/install/msi/linux_install/install_method_yum.h"
#include "products/pondrel/install/msi/linux_install/virtualization.h"

int main(int argc, char** argv) {
  SetUnbufferedStream(TheInstallerLog, stderr);
  std::string what = argc > 1 ? argv[1] : "";
  const char* name = argc > 2 ? argv[2] : "";
  PackageProgress progress = [](std::uint64_t done, std::uint64_t total) {
    printf("progress %llu/%llu\n", static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
  };
  setvbuf(stdout, nullptr, _IONBF, 0);
  try {
    if (what == "yum-install") {
      InstallPackageWithYum(name, progress);
    } else if (what == "apt-install") {
      InstallPackageWithApt(name, progress);
    } else if (what == "ensure-yum") {
      printf("%s\n", EnsurePackageWithYum(name) ? "present" : "missing");
    } else if (what == "ensure-apt") {
      printf("%s\n", EnsurePackageWithApt(name) ? "present" : "missing");
    } else if (what == "dpkg-installed") {
      printf("%s\n", IsInstalledByDpkg(name) ? "installed" : "not installed");
    } else if (what == "sdk-outdated") {
      printf("%s\n", IsParallelsSdkOutdated() ? "outdated" : "not outdated");
    } else {
      fprintf(stderr, "install_method_probe: unknown case '%s'\n", what.c_str());
      return 99;
    }
  } catch (const YumError& error) {
    printf("YumError: %s\n", error.descr);
    return 1;
  } catch (const AptError& error) {
    printf("AptError: %s\n", error.descr);
    return 1;
  } catch (const ExitError& error) {
    printf("ExitError %d\n", error.code);
    return 1;
  }
  printf("done\n");
  return 0;
}
