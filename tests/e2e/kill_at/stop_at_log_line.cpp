// Preloaded into the program that kill_at starts: after each write() of a
// line end and each fflush() of that process (every log line of the
// installer goes out through one of them) it reads what the log gained, and
// once the log holds the awaited text on the awaited number of lines it stops
// itself with SIGSTOP, so that the parent sees the stop and signals it at
// exactly that point, however slow the machine.
// Built without sanitizers: it is loaded into every program of the run.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Awaited {
  bool armed = false;
  pid_t pid = 0;  // the program kill_at started; its forked children are not awaited
  const char* text = nullptr;
  const char* log = nullptr;
  long wanted = 0;
  long seen = 0;
  off_t scanned = 0;  // the log's bytes up to the end of its last whole line read
  char partial[8192];
  size_t partialLength = 0;
};

Awaited& TheAwaited() {
  static Awaited awaited = [] {
    Awaited a;
    const char* pid = getenv("STOP_AT_LOG_PID");
    a.text = getenv("STOP_AT_LOG_TEXT");
    a.log = getenv("STOP_AT_LOG_FILE");
    const char* count = getenv("STOP_AT_LOG_COUNT");
    a.armed = pid != nullptr && a.text != nullptr && a.log != nullptr && count != nullptr;
    if (a.armed) a.pid = static_cast<pid_t>(atol(pid)), a.wanted = atol(count);
    return a;
  }();
  return awaited;
}

// Counts the whole lines holding the text (as grep -c would) that the log
// gained since the last call; a line longer than the buffer counts by its
// start.
void CountNewLines(Awaited& a) {
  const int fd = open(a.log, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (lseek(fd, 0, SEEK_END) < a.scanned) a.scanned = 0, a.seen = 0, a.partialLength = 0;
  char block[4096];
  ssize_t got;
  while ((got = pread(fd, block, sizeof block, a.scanned + static_cast<off_t>(a.partialLength))) > 0) {
    for (ssize_t i = 0; i < got; ++i) {
      if (block[i] != '\n') {
        if (a.partialLength < sizeof a.partial - 1) a.partial[a.partialLength] = block[i];
        ++a.partialLength;
        continue;
      }
      const size_t kept = a.partialLength < sizeof a.partial - 1 ? a.partialLength : sizeof a.partial - 1;
      a.partial[kept] = '\0';
      if (strstr(a.partial, a.text) != nullptr) ++a.seen;
      a.scanned += static_cast<off_t>(a.partialLength) + 1;
      a.partialLength = 0;
    }
  }
  // A line without its end yet is read again next time.
  a.partialLength = 0;
  close(fd);
}

// A write from a signal handler that interrupted this thread inside the
// check (the installer logs from its handlers) must not take the lock again.
thread_local bool insideCheck = false;
pthread_mutex_t checkLock = PTHREAD_MUTEX_INITIALIZER;

// After a write or flush of the awaited program: stops it once the log holds
// what it awaits.
void CheckLog() {
  Awaited& a = TheAwaited();
  if (!a.armed || a.pid != getpid() || insideCheck) return;
  insideCheck = true;
  pthread_mutex_lock(&checkLock);
  bool stop = false;
  if (a.armed) {
    CountNewLines(a);
    stop = a.seen >= a.wanted;
    if (stop) a.armed = false;
  }
  pthread_mutex_unlock(&checkLock);
  insideCheck = false;
  if (stop) raise(SIGSTOP);
}

}  // namespace

extern "C" int fflush(FILE* stream) {
  using Fflush = int (*)(FILE*);
  static const Fflush real = reinterpret_cast<Fflush>(dlsym(RTLD_NEXT, "fflush"));
  const int result = real(stream);
  const int saved = errno;
  CheckLog();
  errno = saved;
  return result;
}

extern "C" ssize_t write(int fd, const void* bytes, size_t length) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const Write real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  const ssize_t result = real(fd, bytes, length);
  const int saved = errno;
  if (result > 0 && memchr(bytes, '\n', static_cast<size_t>(result)) != nullptr) CheckLog();
  errno = saved;
  return result;
}
