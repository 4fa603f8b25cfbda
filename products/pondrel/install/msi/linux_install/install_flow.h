#pragma once
// The install and upgrade run (Installer::Install, declared in installer.h)
// and the pieces of it that are worth naming on their own.
#include <string>

// The text of the uninstall script that the run leaves in the uninstall
// directory: it replaces itself with the program's copy, with the product's
// libraries.
std::string UninstallScriptText(const std::string& systemLibsDir, const std::string& productDir,
                                const std::string& uninstallDir);

// The registration step: a helper that throws (Error or Common::Error) has
// failed to register, which the report names; the run goes on. ExitError
// passes.
class RegisterHelper;
bool RegisterAndLogFailure(RegisterHelper& helper);

// Set once the install run starts changing the system (the uninstall
// directory is written first): a failure from then on ends with the failure
// report and the closing log line.
extern bool InstallChangedSystem;

// Removes from the uninstall directory the temporary copies of its files
// that an interrupted run left.
void RemoveLeftoverUninstallerCopies(const std::string& dir);
