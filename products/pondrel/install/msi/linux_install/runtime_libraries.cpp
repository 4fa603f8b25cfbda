#include "products/pondrel/install/msi/linux_install/runtime_libraries.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/common/resource/message_table.h"
#include "core/common/resource/resource_archive.h"
#include "core/include/file/file.h"
#include "products/pondrel/install/msi/linux_install/bundle.h"
#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/dornick.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"

void* LoadedLibraries[kLoadedLibrarySlots] = {};

namespace {

const char* const kPoptNames[] = {"libpopt.so", "libpopt.so.0", nullptr};
const char* const kNewtNames[] = {"libnewt.so", "libnewt.so.0.52", nullptr};

// OpenSSL is the system's one copy, the same that libcurl uses.
constexpr const char kSystemCrypto[] = "libcrypto.so.3";
constexpr const char kSystemSsl[] = "libssl.so.3";

void KeepHandle(void* handle) {
  for (int i = 0; i + 1 < kLoadedLibrarySlots; ++i) {
    if (LoadedLibraries[i] == nullptr) {
      LoadedLibraries[i] = handle;
      return;
    }
  }
  // A full table keeps the library loaded, only its symbols go unsearched.
  LogError("Too many run-time libraries; not searching the last one.");
}

bool IsFilePath(const char* path) { return strchr(path, '/') != nullptr; }

// Files of the installed copy are loaded only when nobody but root (or the
// program's owner) can have put them there.
void RequireTrustedInstalledCopy(const char* path) {
  if (!InstalledCopyMode || !IsFilePath(path)) return;
  struct stat info;
  if (lstat(path, &info) != 0) return;  // dlopen reports a missing file
  if (IsTrustedLibraryFile(path)) return;
  fprintf(stderr, GetMessageText(MSG_RUNTIME_UNTRUSTED_LIBRARY), path);
  fputc('\n', stderr);
  exit(-1);
}

// The owner of the program file; root when it cannot be examined.
uid_t ProgramOwner() {
  struct stat self;
  return stat("/proc/self/exe", &self) == 0 ? self.st_uid : 0;
}

bool TrustedOwner(const struct stat& info) { return info.st_uid == 0 || info.st_uid == ProgramOwner(); }
bool WritableByOthers(const struct stat& info) { return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

void DeleteUnlessKept(const char* path, bool keep) {
  if (!keep) unlink(path);
}

// Archive names are plain ASCII.
bool ArchiveHasEntry(const char* name) {
  std::vector<unsigned short> wide(name, name + strlen(name));
  wide.push_back(0);
  std::unique_ptr<si_file> entry(OpenResourceFileUtf16(wide.data()));
  return entry != nullptr;
}

bool AlreadyInProcess(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);  // drops only the reference taken here
  return true;
}

struct SupportLibrary {
  const char* entry;   // the archive's file name
  const char* soname;  // how the process knows it once loaded
};

// Loaded with RTLD_LAZY from the private directory, so that the libraries
// loaded later find them; a soname the process already has (the program is
// linked against libgcc_s and libstdc++) is never loaded a second time.
void LoadSupportLibrary(const SupportLibrary& library) {
  if (AlreadyInProcess(library.soname)) {
    LogVerbose("%s is already loaded.", library.soname);
    return;
  }
  if (!ArchiveHasEntry(library.entry)) {
    LogInfo("%s is not in the archive; skipped.", library.entry);
    return;
  }
  free(ExtractResourceFile(library.entry, nullptr, true));
}

// A library file of this run (extracted, or the installed copy's).
std::string InstallSO(const char* name, const char* entry = nullptr) {
  char* path = GetInstallSO(name, InstalledCopyMode, entry);
  std::string result = path != nullptr ? path : "";
  free(path);
  return result;
}

}  // namespace

bool LoadLibraryNow(const char* path) {
  RequireTrustedInstalledCopy(path);
  void* handle = dlopen(path, RTLD_NOW);
  if (handle == nullptr) return false;
  KeepHandle(handle);
  return true;
}

bool LoadFirstLibrary(const char* const* names) {
  for (; *names != nullptr; ++names) {
    if (LoadLibraryNow(*names)) return true;
  }
  return false;
}

void LoadLibraryOrExit(const char* path) {
  RequireTrustedInstalledCopy(path);
  void* handle = dlopen(path, RTLD_LAZY);
  if (handle == nullptr) {
    const char* reason = dlerror();
    fprintf(stderr, "%s\n", reason != nullptr ? reason : "");
    exit(-1);
  }
  KeepHandle(handle);
}

void LoadSystemOrExtractedLibrary(const char* const* names, const char* path, bool keep) {
  if (TheInstallerOptions.disable_native_shared || !LoadFirstLibrary(names)) LoadLibraryOrExit(path);
  DeleteUnlessKept(path, keep);
}

void LoadSystemOrExtractedLibraryPair(const char* const* names, const char* path, const char* dependencyPath,
                                      bool keep) {
  const bool loaded = !TheInstallerOptions.disable_native_shared && (LoadFirstLibrary(names) || LoadLibraryNow(path));
  if (!loaded) {
    LoadLibraryOrExit(dependencyPath);
    LoadLibraryOrExit(path);
  }
  DeleteUnlessKept(path, keep);
  DeleteUnlessKept(dependencyPath, keep);
}

void LoadExtractedLibrary(const char* path, bool keep) {
  LoadLibraryOrExit(path);
  DeleteUnlessKept(path, keep);
}

void LoadExtractedSslLibrary(const char* path, bool keep) { LoadExtractedLibrary(path, keep); }

void* FindSymbol(const char* name) {
  for (int i = 0; i < kLoadedLibrarySlots && LoadedLibraries[i] != nullptr; ++i) {
    if (void* address = dlsym(LoadedLibraries[i], name)) return address;
    dlerror();
  }
  return nullptr;
}

void* ResolveSymbol(const char* name) {
  if (void* address = FindSymbol(name)) return address;
  fprintf(stderr, "Symbol not found: %s\n", name);
  exit(1);
}

bool IsTrustedLibraryFile(const char* path) {
  struct stat file;
  if (lstat(path, &file) != 0 || !S_ISREG(file.st_mode) || !TrustedOwner(file) || WritableByOthers(file)) return false;
  std::string directory = path;
  const size_t slash = directory.rfind('/');
  directory = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
  struct stat dir;
  return stat(directory.c_str(), &dir) == 0 && S_ISDIR(dir.st_mode) && TrustedOwner(dir) && !WritableByOthers(dir);
}

void LoadSupportLibraries() {
  InstalledCopyMode = !ArchiveHasEntry("libgcc_s.so.1");
  if (InstalledCopyMode) return;
  static const SupportLibrary kLibraries[] = {
      {"libgcc_s.so.1", "libgcc_s.so.1"},
      {"libstdc++.so.6.0.25", "libstdc++.so.6"},
      {"libssp.so.0", "libssp.so.0"},
  };
  for (const SupportLibrary& library : kLibraries) LoadSupportLibrary(library);
  // Only a system whose passwd finds no libcrypt gets the archive's copy.
  if (FindLinkedLibraryPath("/bin/passwd", "libcrypt.so.1").empty())
    LoadSupportLibrary({"libcrypt.so.1", "libcrypt.so.1"});
}

void LoadPoptAndOpenSslLibraries() {
  const std::string popt = InstallSO("libpopt.so");
  LoadSystemOrExtractedLibrary(kPoptNames, popt.c_str(), InstalledCopyMode);
  // By soname: no file of the program's own is ever loaded for OpenSSL.
  LoadExtractedLibrary(kSystemCrypto, true);
  LoadExtractedSslLibrary(kSystemSsl, true);
}

void LoadTextInterfaceLibraries() {
  const std::string slang = InstallSO("libslang.so");
  const std::string newt = InstallSO("libnewt.so");
  LoadSystemOrExtractedLibraryPair(kNewtNames, newt.c_str(), slang.c_str(), InstalledCopyMode);
}
