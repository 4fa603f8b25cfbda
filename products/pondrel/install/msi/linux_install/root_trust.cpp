/*
 * Resolves a path to the real file behind its links, then checks that file's type, owner and write
 * bits, and the owner and write bits of the folder holding it.
 */
#include "products/pondrel/install/msi/linux_install/root_trust.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

bool HasTrustedOwner(const struct stat& info) { return info.st_uid == 0 || info.st_uid == getuid(); }

bool WritableByOthers(const struct stat& info) { return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

bool IsTrustedRootFile(const std::string& path, std::string& resolved, std::string& reason) {
  reason.clear();
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) {
    if (errno != ENOENT) reason = strerror(errno);
    return false;
  }
  // Set before the checks, so a refused file also leaves its real path here.
  resolved = buffer;
  struct stat info;
  if (stat(resolved.c_str(), &info) != 0) {
    reason = strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    reason = "it is not a regular file";
    return false;
  }
  if (!HasTrustedOwner(info) || WritableByOthers(info)) {
    reason = !HasTrustedOwner(info) ? "it is not owned by root" : "it can be written by its group or by others";
    return false;
  }
  // Cuts at the last slash but keeps at least one character: "/etc/popt" gives "/etc", and "/popt"
  // gives "/" instead of an empty path.
  const std::string folder = resolved.substr(0, std::max<std::size_t>(resolved.rfind('/'), 1));
  if (stat(folder.c_str(), &info) != 0 || !HasTrustedOwner(info) || WritableByOthers(info)) {
    reason = "its folder " + folder + " is not root's alone";
    return false;
  }
  return true;
}
