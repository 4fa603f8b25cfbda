#pragma once
// The one rule for files that root reads and that can change what runs as
// root (the options file, popt's configuration): the file is owned by root,
// or by the user running, and nobody else can write it; for configuration
// that is found rather than named, its folder likewise.
#include <sys/stat.h>

#include <string>

// Owned by root or by the user running.
bool HasTrustedOwner(const struct stat& info);
// Writable by the file's group or by others.
bool WritableByOthers(const struct stat& info);

// Whether the file at `path` may be read: a regular file (reached through
// links, `resolved` is its path without them) that passes the rule, in a
// folder that passes it too. False with `reason` in words for the log, or
// with an empty reason when there is no such file.
bool IsTrustedRootFile(const std::string& path, std::string& resolved, std::string& reason);
