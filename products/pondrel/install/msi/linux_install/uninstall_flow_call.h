#pragma once
// Where the entry hands an uninstalling run to the uninstall flow.
class Installer;

// Runs the uninstall flow (Installer::Uninstall) over the installer. Until
// that flow is part of the program, the run logs that nothing was removed
// and leaves as the uninstall step does.
void RunUninstallFlow(Installer& installer);
