#include "core/common/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "core/common/assert.h"
#include "core/linex/linux_misc.h"

namespace {

const char kFile[] = "core/common/random";

struct RandomDevice {
  explicit RandomDevice(const char* devicePath) : path(devicePath) {}
  const char* path;
  int fd = -1;
  std::once_flag opened;

  int Get() {
    std::call_once(opened, [this] {
      fd = open(path, O_RDONLY | O_CLOEXEC);
      if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    });
    return fd;
  }
  // A use by a later exit hook finds no descriptor rather than a reused one.
  ~RandomDevice() {
    if (fd >= 0) SafeClose(fd);
    fd = -1;
  }
};

RandomDevice g_urandom("/dev/urandom");
RandomDevice g_random("/dev/random");

// The kernel's generator; false when it is not available (old kernel, filter)
// and, for the non-blocking source, while the kernel's pool is not yet ready:
// "/dev/urandom" answers then, as it always did.
bool ReadKernelRandom(std::uint8_t* out, std::uint32_t size, bool blocking) {
  while (size) {
    ssize_t n = getrandom(out, size, blocking ? 0 : GRND_NONBLOCK);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += n;
    size -= std::uint32_t(n);
  }
  return true;
}

bool ReadDevice(RandomDevice& device, std::uint8_t* out, std::uint32_t size) {
  int fd = device.Get();
  if (fd < 0) {
    AssertFailed("!\"Can't open random device\"", kFile, 224);
    return false;
  }
  while (size) {
    ssize_t n = read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      AssertFailed("!\"Can't read from random device\"", kFile, 214);
      return false;
    }
    out += n;
    size -= std::uint32_t(n);
  }
  return true;
}

// Last resort: the C library's generator, seeded once with the time, the
// process and the clock's fine part so that two runs in one second differ.
void FillFromRand(std::uint8_t* out, std::uint32_t size) {
  static std::once_flag seeded;
  std::call_once(seeded, [] {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct timespec mono {};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    unsigned seed = unsigned(ts.tv_sec) ^ unsigned(ts.tv_nsec) ^ (unsigned(getpid()) << 16) ^ unsigned(mono.tv_nsec) ^
                    unsigned(reinterpret_cast<std::uintptr_t>(&seeded));
    std::srand(seed);
  });
  for (std::uint32_t i = 0; i < size; ++i) out[i] = std::uint8_t(std::rand());
}

}  // namespace

bool ReadRandomBytes(void* buffer, std::uint32_t size, bool blocking) {
  if (size == 0) return true;
  auto* out = static_cast<std::uint8_t*>(buffer);
  if (ReadKernelRandom(out, size, blocking)) return true;
  if (ReadDevice(blocking ? g_random : g_urandom, out, size)) return true;
  if (blocking) return false;
  FillFromRand(out, size);
  return true;
}
