#pragma once
// Where the entry hands an uninstalling run to the uninstall flow.
class Installer;

// Runs the uninstall flow (Installer::Uninstall) over the installer.
void RunUninstallFlow(Installer& installer);
