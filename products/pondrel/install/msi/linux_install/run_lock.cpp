#include "products/pondrel/install/msi/linux_install/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/common/resource/message_table.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"

namespace {

[[noreturn]] void ThrowLockFailure(const char* reason) {
  FatalError error;
  error.FormatMessage(MSG_ENTRY_RUN_LOCK_FAILED, kRunLockPath, reason);
  throw error;
}

// The folder of the lock must be root's and writable by nobody else, or
// another user could put a file of their own in the lock's place.
void CheckLockFolder() {
  std::string folder = kRunLockPath;
  folder.erase(folder.rfind('/'));
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) ThrowLockFailure(strerror(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    FatalError error;
    error.FormatMessage(MSG_ENTRY_RUN_LOCK_FOLDER_UNSAFE, kRunLockPath, folder.c_str());
    throw error;
  }
}

// The process that holds a flock on the file now, from the kernel's list
// ("1: FLOCK  ADVISORY  WRITE 86 08:01:1234 0 EOF"); 0 when none is listed.
long CurrentHolder(const struct stat& file) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, device;
    long pid = 0;
    if (!(fields >> number >> kind)) continue;
    if (kind == "->") fields >> kind;  // a waiting lock
    if (kind != "FLOCK" || !(fields >> mode >> access >> pid >> device)) continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (inode == file.st_ino && makedev(major, minor) == file.st_dev && pid > 0) return pid;
  }
  return 0;
}

[[noreturn]] void ThrowHeldByAnotherRun(const struct stat& file) {
  const long holder = CurrentHolder(file);
  FatalError error;
  if (holder > 0)
    error.FormatMessage(MSG_ENTRY_ANOTHER_RUN, holder);
  else
    error.FormatMessage(MSG_ENTRY_ANOTHER_RUN_UNKNOWN);
  throw error;
}

}  // namespace

void AcquireRunLock() {
  CheckLockFolder();
  // Kept open for the whole process; not inherited by the programs it runs,
  // so a service started by the run never holds it. Non-blocking, so that a
  // FIFO in its place cannot hold the run.
  const int fd = open(kRunLockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) ThrowLockFailure(strerror(errno));
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int failure = errno;
    close(fd);
    ThrowLockFailure(strerror(failure));
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    ThrowLockFailure(ConsoleText(GetMessageText(MSG_FILE_NOT_REGULAR_REASON), 0));
  }
  // An older file may be another's or readable by all: made root's and
  // private through the descriptor, which names the file itself.
  if ((info.st_uid != 0 || info.st_gid != 0 || (info.st_mode & 07777) != 0600) &&
      (fchown(fd, 0, 0) != 0 || fchmod(fd, 0600) != 0)) {
    const int failure = errno;
    close(fd);
    ThrowLockFailure(strerror(failure));
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int failure = errno;
    close(fd);
    if (failure == EWOULDBLOCK) ThrowHeldByAnotherRun(info);
    ThrowLockFailure(strerror(failure));
  }
  const std::string pid = std::to_string(static_cast<long>(getpid())) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    LogError("Cannot write %s: %s", kRunLockPath, strerror(errno));
}
