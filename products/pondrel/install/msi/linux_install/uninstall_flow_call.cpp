#include "products/pondrel/install/msi/linux_install/uninstall_flow_call.h"

#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer.h"

void RunUninstallFlow(Installer&) {
  // The uninstall flow's call point: Installer::Uninstall goes here.
  LogError("The uninstall flow is not part of this build: nothing was removed.");
}
