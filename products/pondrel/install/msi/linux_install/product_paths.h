#pragma once
// Where the installed product lives, named from the branded strings of
// "resource.xml" (built-in defaults when a string is missing or empty), the
// configuration of the product's run-time libraries, and the temporary and
// home-or-program directories.
#include <string>

// "/usr/lib/" + brand_name; computed once. The Impl forms share the cache.
std::string GetBrandLibDir();
std::string GetBrandLibDirImpl();
// GetBrandLibDir() + "/" + product_family_short_name; computed once.
std::string GetProductDir();
std::string GetProductDirImpl();
// GetProductDir() + "/role_is_pelloq"; empty when the product dir is.
std::string GetPelloqRoleMarkerPath();
// GetBrandLibDir() + "/system_libs/8.2.1", and its "config" file.
std::string GetSystemLibsDir();
std::string GetSystemLibsConfigPath();

// Appends `line` (with its line feed) to the system-libs config unless a line
// there already contains it. A file whose last line has no line feed gets one
// first. The directory is not created; a file that cannot be opened is
// skipped.
void AppendConfigLine(const char* line);

// HOME when set and not empty; else the directory of the running program;
// else "/".
std::string GetHomeOrProgramDir();

// The `tmp-dir` option, else "/var/tmp".
std::string GetTempDirPath();
// GetTempDirPath() + "/" + name, malloc'ed; the caller frees it.
char* MakeTempPath(const char* name);

// Runs `prefix` followed by the shell-quoted argument. An empty argument, "/"
// and the bare system directories (the home directory among them; trailing
// slashes do not count) are refused with a log line, and nothing runs.
void RunCommandWithArgument(const char* prefix, const char* argument);
