#pragma once
// For test programs only: the shipped program never calls this, and nothing
// it reads (arguments, files, environment) can make it.
#include <string>

// Writes the uninstall script into `dir` as the install does; throws
// FileError when it cannot.
void WriteUninstallScriptInto(const std::string& dir);
