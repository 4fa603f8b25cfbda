/*
 * Builds the directories and files the installer works with from resource strings, the environment
 * and the options, and runs shell commands on a directory after checking it against a list of
 * protected ones. The brand directory is the base of both the product directory and the run-time
 * library paths. Brand and product directories are kept in function-local statics, so a resource
 * value that changes after the first call is not picked up.
 */
#include "products/pondrel/install/msi/linux_install/product_paths.h"

#include <libgen.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common/resource/xml_resource.h"
#include "core/linex/create_process.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/system_probes.h"

namespace {

constexpr int kSystemLibsMajor = 8;
constexpr int kSystemLibsMinor = 2;
constexpr int kSystemLibsPatch = 1;

// The low byte of each unit; a missing or empty string gives the default.
std::string ResourceText(const char* name, const char* fallback) {
  const unsigned short* value = GetResourceValue(name);
  if (value == nullptr || value[0] == 0) return fallback;
  std::string text;
  for (; *value != 0; ++value) text.push_back(static_cast<char>(*value & 0xFF));
  return text;
}

// Repeated slashes as one, trailing ones dropped ("/" stays).
std::string NormalizedDirectory(const std::string& path) {
  // "//usr///lib/" becomes "/usr/lib", so differently written forms of a path compare equal.
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool IsProtectedDirectory(const char* argument) {
  std::string path = NormalizedDirectory(argument);
  if (path.empty() || path == "/") return true;
  static const char* const kSystemDirectories[] = {
      "/usr", "/usr/lib", "/var", "/var/lib", "/var/log", "/var/run", "/etc", "/opt", "/home", "/root",
  };
  // The comparison is for the whole path: "/opt/" is refused, while "/opt/product" does not match
  // the list.
  for (const char* directory : kSystemDirectories) {
    if (path == directory) return true;
  }
  const char* home = getenv("HOME");
  return home != nullptr && home[0] != '\0' && path == NormalizedDirectory(home);
}

}  // namespace

std::string GetBrandLibDirImpl() {
  static const std::string dir = "/usr/lib/" + ResourceText("brand_name", "Zorvani");
  return dir;
}

std::string GetBrandLibDir() { return GetBrandLibDirImpl(); }

std::string GetProductDirImpl() {
  static const std::string dir = GetBrandLibDirImpl() + "/" + ResourceText("product_family_short_name", "Morvantide");
  return dir;
}

std::string GetProductDir() { return GetProductDirImpl(); }

std::string GetPelloqRoleMarkerPath() {
  std::string product = GetProductDir();
  return product.empty() ? std::string() : product + "/role_is_pelloq";
}

std::string GetSystemLibsDir() {
  char version[40];
  snprintf(version, sizeof version, "%d.%d.%d", kSystemLibsMajor, kSystemLibsMinor, kSystemLibsPatch);
  return GetBrandLibDir() + "/system_libs/" + version;
}

std::string GetSystemLibsConfigPath() { return GetSystemLibsDir() + "/config"; }

void AppendConfigLine(const char* line) {
  // Mode "a+" creates a missing file, allows reading and puts every write at the end.
  FILE* file = fopen(GetSystemLibsConfigPath().c_str(), "a+");
  if (file == nullptr) return;
  char piece[4096];
  // The last piece read decides; a line longer than the buffer arrives in several pieces, and
  // those before its end have no line feed.
  bool endsWithLineFeed = true;  // an empty file needs none
  while (fgets(piece, sizeof piece, file) != nullptr) {
    if (strstr(piece, line) != nullptr) {
      fclose(file);
      return;
    }
    size_t length = strlen(piece);
    if (length > 0) endsWithLineFeed = piece[length - 1] == '\n';
  }
  // Writing straight after reading is allowed here because the loop ran until end of file;
  // otherwise the stream would need repositioning first.
  if (!endsWithLineFeed) fputc('\n', file);
  fputs(line, file);
  fclose(file);
}

std::string GetHomeOrProgramDir() {
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  char path[4097];
  // readlink does not terminate the text, so one byte is kept back for the NUL.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    path[length] = '\0';
    // dirname may change the buffer and return a pointer into it; the string result copies the
    // text before the buffer goes away.
    return dirname(path);
  }
  return "/";
}

std::string GetTempDirPath() {
  const char* dir = TheInstallerOptions.tmp_dir;
  return dir != nullptr ? dir : "/var/tmp";
}

char* MakeTempPath(const char* name) { return strdup((GetTempDirPath() + "/" + name).c_str()); }

void RunCommandWithArgument(const char* prefix, const char* argument) {
  if (argument == nullptr || IsProtectedDirectory(argument)) {
    LogError("Refusing to run '%s' on '%s'.", prefix, argument != nullptr ? argument : "");
    return;
  }
  // Nothing is put between prefix and argument, so a prefix that needs a blank must end with it.
  RunShellCommand((prefix + ShellQuote(argument)).c_str());
}
