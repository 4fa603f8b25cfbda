#include "products/pondrel/install/msi/linux_install/run_temp_dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/file/write_all.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/run_end.h"

namespace {

// A fixed table: the signal handler reads it without allocating.
constexpr int kMaxDirs = 16;
struct MarkedDir {
  char path[PATH_MAX];
  int markerFd;  // -1: unused slot
};
MarkedDir marked[kMaxDirs] = {};
volatile sig_atomic_t tableReady = 0;
// The process that installed the handler: a child between fork and exec
// inherits it, and must neither tell the stop nor remove the run's dirs.
pid_t handlerOwner = 0;

void PrepareTable() {
  if (tableReady) return;
  for (MarkedDir& entry : marked) entry.markerFd = -1;
  tableReady = 1;
}

// The head of a getdents64 record; the name follows d_type.
struct LinuxDirent64Head {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
};
constexpr size_t kDirentNameOffset = offsetof(LinuxDirent64Head, d_type) + 1;

// Empties the directory open at `fd` and its subdirectories, only through
// system calls (safe in a signal handler); `depth` bounds the recursion.
void EmptyDirectory(int fd, int depth) {
  alignas(8) char buffer[4096];
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got <= 0) return;
    bool removed = false;
    for (long at = 0; at < got;) {
      const LinuxDirent64Head* entry = reinterpret_cast<const LinuxDirent64Head*>(buffer + at);
      const char* name = buffer + at + kDirentNameOffset;
      at += entry->d_reclen;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      if (unlinkat(fd, name, 0) == 0) {
        removed = true;
        continue;
      }
      if (depth <= 0) continue;
      const int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      EmptyDirectory(child, depth - 1);
      close(child);
      if (unlinkat(fd, name, AT_REMOVEDIR) == 0) removed = true;
    }
    // Entries went while the directory was read: read it again from the start.
    if (removed) lseek(fd, 0, SEEK_SET);
  }
}

void RemoveTree(int parentFd, const char* name) {
  const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  EmptyDirectory(fd, 4);
  close(fd);
  unlinkat(parentFd, name, AT_REMOVEDIR);
}

void RemoveMarkedDirs() {
  if (!tableReady) return;
  for (MarkedDir& entry : marked) {
    if (entry.markerFd < 0) continue;
    RemoveTree(AT_FDCWD, entry.path);
    close(entry.markerFd);
    entry.markerFd = -1;
  }
}

void OnTerminatingSignal(int signal) {
  const int saved = errno;
  if (getpid() == handlerOwner) {
    AnnounceStopBySignal(signal);
    RemoveMarkedDirs();
  }
  errno = saved;
  // The default action ends the process, so its parent sees the signal.
  ::signal(signal, SIG_DFL);
  raise(signal);
}

bool IsHexText(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (!isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

bool IsGuidName(const char* name) {
  if (strlen(name) != 36) return false;
  for (int at : {8, 13, 18, 23})
    if (name[at] != '-') return false;
  return IsHexText(name, 8) && IsHexText(name + 9, 4) && IsHexText(name + 14, 4) && IsHexText(name + 19, 4) &&
         IsHexText(name + 24, 12);
}

// PREFIX followed by the six characters of a mkstemp/mkdtemp name.
bool HasTempSuffix(const char* name, const char* prefix) {
  const size_t length = strlen(prefix);
  if (strncmp(name, prefix, length) != 0 || strlen(name) != length + 6) return false;
  for (const char* c = name + length; *c != 0; ++c)
    if (!isalnum(static_cast<unsigned char>(*c))) return false;
  return true;
}

bool IsRunTempName(const char* name) {
  return HasTempSuffix(name, "RPMS.") || HasTempSuffix(name, "dornick.") || IsGuidName(name);
}

// The directory `name` in `baseFd` is a root-owned run directory whose
// marker nobody holds; the marker's process id goes to `pid`.
bool IsAbandoned(int baseFd, const char* name, long& pid) {
  struct stat st;
  if (fstatat(baseFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) return false;
  const int dirFd = openat(baseFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return false;
  const int marker = openat(dirFd, kRunTempMarkerName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  close(dirFd);
  if (marker < 0) return false;
  bool abandoned =
      fstat(marker, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && flock(marker, LOCK_EX | LOCK_NB) == 0;
  char text[32] = {};
  if (abandoned && pread(marker, text, sizeof text - 1, 0) > 0) pid = strtol(text, nullptr, 10);
  close(marker);
  return abandoned;
}

}  // namespace

bool MarkRunTempDir(const std::string& dir) {
  PrepareTable();
  MarkedDir* slot = nullptr;
  for (MarkedDir& entry : marked) {
    if (entry.markerFd < 0) {
      slot = &entry;
      break;
    }
  }
  if (slot == nullptr || dir.size() >= sizeof slot->path) {
    const int error = slot == nullptr ? EMFILE : ENAMETOOLONG;
    LogError("Cannot keep track of the temporary directory %s", dir.c_str());
    errno = error;
    return false;
  }
  // The marker is locked under another name and only then renamed into
  // place: a sweeping run never sees it unheld while this run lives.
  const std::string path = dir + "/" + kRunTempMarkerName;
  const std::string unlocked = path + ".new";
  const int fd = open(unlocked.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    LogError("Cannot create %s: %s", unlocked.c_str(), strerror(error));
    errno = error;
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || rename(unlocked.c_str(), path.c_str()) != 0) {
    const int error = errno;
    LogError("Cannot create %s: %s", path.c_str(), strerror(error));
    unlink(unlocked.c_str());
    close(fd);
    errno = error;
    return false;
  }
  // The process id only informs the log of the sweeping run.
  const std::string pid = std::to_string(static_cast<long>(getpid())) + "\n";
  if (const int error = WriteAll(fd, pid.data(), pid.size()); error != 0)
    LogError("Cannot write %s: %s", path.c_str(), strerror(error));
  memcpy(slot->path, dir.c_str(), dir.size() + 1);
  slot->markerFd = fd;
  return true;
}

void ForgetRunTempDir(const std::string& dir) {
  PrepareTable();
  for (MarkedDir& entry : marked) {
    if (entry.markerFd < 0 || dir != entry.path) continue;
    unlink((dir + "/" + kRunTempMarkerName).c_str());
    close(entry.markerFd);
    entry.markerFd = -1;
  }
}

void KeepRunTempDir(const std::string& dir) {
  PrepareTable();
  for (MarkedDir& entry : marked) {
    if (entry.markerFd < 0 || dir != entry.path) continue;
    close(entry.markerFd);
    entry.markerFd = -1;
  }
}

std::string MakeRunTempDir(const std::string& path) {
  std::string dir = path;
  const bool pattern = dir.size() >= 6 && dir.compare(dir.size() - 6, 6, "XXXXXX") == 0;
  if (pattern ? mkdtemp(dir.data()) == nullptr : mkdir(dir.c_str(), 0700) != 0) return {};
  if (MarkRunTempDir(dir)) return dir;
  const int error = errno;
  RemoveTree(AT_FDCWD, dir.c_str());
  errno = error != 0 ? error : EMFILE;
  return {};
}

void RemoveRunTempDirsOnExit() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  handlerOwner = getpid();
  PrepareTable();
  atexit(RemoveMarkedDirs);
  struct sigaction action = {};
  action.sa_handler = OnTerminatingSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the run was started to ignore (nohup) stays ignored.
    struct sigaction current = {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

void RemoveLeftoverTempDirs(const char* const* bases, int count) {
  for (int i = 0; i < count; ++i) {
    const int baseFd = open(bases[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0) continue;
    DIR* listing = fdopendir(dup(baseFd));
    if (listing == nullptr) {
      close(baseFd);
      continue;
    }
    while (dirent* entry = readdir(listing)) {
      long pid = 0;
      if (!IsRunTempName(entry->d_name) || !IsAbandoned(baseFd, entry->d_name, pid)) continue;
      RemoveTree(baseFd, entry->d_name);
      LogInfo("Removed %s/%s, left by an earlier run (process %ld).", bases[i], entry->d_name, pid);
    }
    closedir(listing);
    close(baseFd);
  }
}

void RemoveLeftoverCopies(const std::string& dir, const char* const* names, int count) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return;
  while (dirent* entry = readdir(listing)) {
    for (int i = 0; i < count; ++i) {
      if (!HasTempSuffix(entry->d_name, (std::string(names[i]) + ".").c_str())) continue;
      const std::string path = dir + "/" + entry->d_name;
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && unlink(path.c_str()) == 0)
        LogInfo("Removed %s, left by an interrupted run.", path.c_str());
    }
  }
  closedir(listing);
}
