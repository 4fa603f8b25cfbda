#pragma once
// The libraries that dornick loads at run time instead of linking them: the
// support libraries its archive carries, popt, the system's OpenSSL 3, and
// slang with newt for the text interface. Calls into them go through the
// stubs of lazy_binding.h, which look names up here.

// Handles in load order, always ended by a null entry (so at most six);
// never closed. Written only while the program starts, before any thread.
inline constexpr int kLoadedLibrarySlots = 7;
extern void* LoadedLibraries[kLoadedLibrarySlots];

// dlopen with RTLD_NOW; the handle is kept on success. Silent on failure.
bool LoadLibraryNow(const char* path);
// LoadLibraryNow on each name of a null-ended list until one loads.
bool LoadFirstLibrary(const char* const* names);
// dlopen with RTLD_LAZY; on failure the dlerror text and a line feed go to
// standard error and the process exits with status 255.
void LoadLibraryOrExit(const char* path);

// A system copy from `names` (unless disable-native-shared is set), else the
// file at `path`; then, unless `keep`, the file is deleted.
void LoadSystemOrExtractedLibrary(const char* const* names, const char* path, bool keep);
// As above for a library that needs another: the system copy, else the file
// at `path` alone (its dependency found on the system), else the dependency
// and then the library from their files. Unless `keep`, both files go.
void LoadSystemOrExtractedLibraryPair(const char* const* names, const char* path, const char* dependencyPath,
                                      bool keep);
// LoadLibraryOrExit, then unless `keep` the file is deleted.
void LoadExtractedLibrary(const char* path, bool keep);
void LoadExtractedSslLibrary(const char* path, bool keep);

// The first loaded library's symbol `name`, or null when none has it.
void* FindSymbol(const char* name);
// The first loaded library's symbol `name`; when none has it,
// "Symbol not found: <name>" on standard error and exit status 1.
void* ResolveSymbol(const char* name);

// What a file loaded from the installed copy must be: a regular file owned by
// root or the program file's owner that neither group nor others can write,
// in a directory likewise.
bool IsTrustedLibraryFile(const char* path);

// Start-up, in this order. The first decides InstalledCopyMode: false when
// the program's archive carries "libgcc_s.so.1", and then extracts and loads
// the support libraries the process lacks. The second loads popt and the
// system's libcrypto.so.3 and libssl.so.3; the third slang and newt.
void LoadSupportLibraries();
void LoadPoptAndOpenSslLibraries();
void LoadTextInterfaceLibraries();
