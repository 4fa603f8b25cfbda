/*
 * Forwards to Installer::Uninstall without sorting the packages first; exceptions pass through.
 */
#include "products/pondrel/install/msi/linux_install/uninstall_flow_call.h"

#include "products/pondrel/install/msi/linux_install/installer.h"

void RunUninstallFlow(Installer& installer) { installer.Uninstall(); }
