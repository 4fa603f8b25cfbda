#pragma once
// The program's resource archive: the ".zip" section of its own file, or the
// companion file with the extension ".dat" beside it. Opened once per process
// and published atomically; callers never own it.
//
// Every lookup goes through the language list: the entry in the folder of
// each language in turn ("en" meaning the root), then the root entry.
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/ustring.h"

class zip_file_impl;
class si_file;

// The process-wide archive, opened on first use (by the resources' start-up,
// resource_start.h, where a program installs it); null when none can be
// opened (a later call tries again).
zip_file_impl* OpenSelfArchive();

// The entry as a sequential file owned by the caller; null when missing or
// when there is no archive.
si_file* OpenResourceFile(const char* name);
// As OpenResourceFile, the name narrowed unit by unit to its low 8 bits.
si_file* OpenResourceFileUtf16(const unsigned short* name);
// The whole entry in a new buffer (array new, owned by the caller); null when
// missing, empty, larger than `limit` bytes or not intact.
uint8_t* ReadResourceFile(const char* name, uint32_t& size, uint32_t limit);

// The language whose folder holds the message catalogue, "en" when none does.
std::string GetCatalogueLanguage();
// The "locales" entry split at every ",", empty pieces kept.
std::vector<std::string> GetAvailableLanguages();

// The archive of the program at `path` (UTF-16): the companion ".dat" when it
// opens and may be trusted, else the program file itself. A companion that
// opens but holds no archive gives null; the program file is not tried then.
// The companion is trusted when it is a regular file owned by root or by the
// program's owner, writable by neither group nor others, in a directory
// likewise (or in root's sticky directory), and when the file opened is the
// one examined; an untrusted one is ignored with a log line.
zip_file_impl* OpenResourceContainer(const unsigned short* path);
// The companion name: from the last "." of the last component (when it is
// not the path's first character) replaced by ".dat", else ".dat" appended.
Common::UString ResourceCompanionName(const unsigned short* path);
