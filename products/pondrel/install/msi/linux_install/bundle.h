#pragma once
// The packages bundle and the installer's own data files: the check of a
// shell-script bundle against the digest in its head, data files taken from
// the program's archive or else from the bundle, resources extracted to a
// file (and loaded when they are libraries), and the choice of the run-time
// library files.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class ri_file;
class o_file;
class si_file;
class zip_file_impl;

inline constexpr std::size_t kBundleHeadSize = 4096;
inline constexpr std::size_t kBundleHashBlock = 131072;

// A bundle whose head begins "#!/bin/bash" must hold the sizes of its two
// parts and the MD5 of its data part, and the file must hold both parts and
// nothing after them.
// Checked once per path; other bundles only have their head read. Afterwards
// a checked file is at its start again. Throws FatalError.
void VerifyPackagesBundle(ri_file* bundle, const char* path);

// The packages bundle at `path` as an archive, checked: it opens (else the
// system's reason), a shell bundle passes VerifyPackagesBundle, has nothing
// after its data part and its archive lies wholly inside that part, it holds
// an archive, and every entry reads whole with a matching checksum (read
// once per path). Throws FatalError naming the file and the cause.
std::unique_ptr<zip_file_impl> OpenPackagesBundle(const char* path);

// INSTALLER_SIZE (kind 0) or INSTALLER_DATA_SIZE (kind 1) of the head. A
// missing key, or a value that is not a positive number, throws FatalError
// "File %s has invalid content.".
std::int64_t ReadInstallerSizeField(const char* head, const char* path, int kind);

// Writes the data file `entry` (from the program's archive, else from the
// packages bundle) into `directory` as `target` (the entry's name when null),
// as a new file of mode 0600; returns its path. An existing name is never
// followed or overwritten. For the run's temporary directories: the file is
// not synced. Throws FatalError, or NoResourceError when the entry is found
// nowhere.
std::string ExtractDataFile(const char* directory, const char* entry, const char* target);

// The whole data file, found as ExtractDataFile finds it, when it holds at
// most `limit` bytes. Throws NoResourceError or FatalError.
std::string ReadDataFile(const char* entry, std::size_t limit);

// Copies the whole entry into the file; throws FatalError naming the
// temporary directory when that fails.
void CopyResourceToFile(o_file* file, si_file* entry);

// Extracts the archive entry to `target` (the entry's name when null): an
// absolute target where it says, a relative one into a private directory of
// this run. Sets 0644 (".txt" entries) or 0755 unless the target names a
// ".so"; with `load`, a ".so" is loaded from there and deleted. A missing
// entry, or a target not created or not written whole, ends the process with
// status 255. Returns the full path (malloc'ed).
char* ExtractResourceFile(const char* entry, const char* target, bool load);

// The path of a run-time library file: the product's installed copy when
// `installedCopy`, else ExtractResourceFile(entry or name, name, no load).
// malloc'ed.
char* GetInstallSO(const char* name, bool installedCopy, const char* entry);
