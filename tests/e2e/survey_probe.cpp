// The installer object's survey and component selection, for tests inside
// the throw-away root: builds the installer over the bundle given first,
// selects the comma-separated ids given second (unless "-"), hands them to
// the transaction, with "exclude" drops the packages of other products, and
// prints the transaction's package names. The installer log goes to
// standard error. Test-only program.
#include <cstdio>
#include <string>

#include "core/common/text_conversion.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"

int main(int argc, char** argv) {
  SetUnbufferedStream(TheInstallerLog, stderr);
  std::string bundle = argc > 1 ? argv[1] : "-";
  std::string ids = argc > 2 ? argv[2] : "-";
  bool exclude = argc > 3 && std::string(argv[3]) == "exclude";
  if (bundle != "-") TheInstallerOptions.packages_bundle = argv[1];
  try {
    Installer& installer = GetInstaller(false);
    if (ids != "-") {
      installer.SelectComponents(ids);
      installer.AddSelectedComponents();
    }
    if (exclude) installer.transaction->ExcludePackagesOfOtherProducts(installer.GetUninstallDir());
    std::string names;
    for (PackageImpl* package : installer.transaction->packages.packages) {
      Common::UString name;
      package->GetName(name);
      std::string utf8;
      Utf16ToUtf8(utf8, name.data(), name.size());
      names += utf8 + " ";
    }
    printf("packages: %s\n", names.c_str());
    printf("uninstall dir: %s\n", installer.GetUninstallDir().c_str());
  } catch (const FatalError& error) {
    printf("FatalError: %s\n", error.descr != nullptr ? error.descr : "");
    return 1;
  }
  return 0;
}
