#include "products/pondrel/install/msi/linux_install/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common/resource/message_table.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"

namespace {

// The process id the holder wrote, or 0 when it cannot be read.
long ReadHolder(int fd) {
  char text[32] = {};
  const ssize_t got = pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  return strtol(text, nullptr, 10);
}

}  // namespace

void AcquireRunLock() {
  // Kept open for the whole process; not inherited by the programs it runs,
  // so a service started by the run never holds it.
  const int fd = open(kRunLockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    LogError("Cannot open the lock file %s: %s", kRunLockPath, strerror(errno));
    return;
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int failure = errno;
    if (failure != EWOULDBLOCK) {
      LogError("Cannot lock %s: %s", kRunLockPath, strerror(failure));
      close(fd);
      return;
    }
    const long holder = ReadHolder(fd);
    close(fd);
    FatalError error;
    error.FormatMessage(MSG_ENTRY_ANOTHER_RUN, holder);
    throw error;
  }
  const std::string pid = std::to_string(static_cast<long>(getpid())) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    LogError("Cannot write %s: %s", kRunLockPath, strerror(errno));
}
