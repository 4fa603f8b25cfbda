/*
 * Loops because one write may take only part of the data: if 6 of 10 bytes go out, the next call
 * sends 4.
 */
#include "core/file/write_all.h"

#include <unistd.h>

#include <cerrno>

int WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = write(fd, bytes + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    if (put == 0) return errno = ENOSPC;
    done += static_cast<std::size_t>(put);
  }
  return 0;
}
