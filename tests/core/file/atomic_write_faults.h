// The failing system calls a whole-file write must survive, as a table, and
// a runner that makes one of them fail in a forked child around a write.
// Shared by the writer's own test and by the tests of its callers, whose
// content must be written in pieces of 32 bytes or more.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/core/common/syscall_filter.h"

struct WriteFault {
  const char* name;
  int error;  // the errno the failing call ends with, as the caller should report it
};

inline const std::vector<WriteFault>& WriteFaults() {
  static const std::vector<WriteFault> faults = {
      {"open", EACCES}, {"short write", EFBIG}, {"write of 0", ENOSPC},
      {"fsync", EIO},   {"rename", EXDEV},      {"directory fsync", EROFS},
  };
  return faults;
}

// Makes the fault's call fail from now on. `directoryFd` and `temporaryFd`
// are the numbers the writer's directory and temporary will get.
inline bool ArmWriteFault(const WriteFault& fault, int directoryFd, int temporaryFd) {
  const std::string name = fault.name;
  if (name == "open") return DenySyscalls({{__NR_openat, EACCES, O_CREAT, 2}, {__NR_open, EACCES, O_CREAT, 1}});
  if (name == "short write") {
    // Past the limit a write stores what fits, the next one fails.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1, 1};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  // Only the temporary's writes (the descriptor after the directory's): a
  // stream such as the log would retry a write of 0 for ever. And only those
  // of 32 bytes or more: a sanitizer's runtime tests memory with small writes
  // to a pipe of its own, which may have had the temporary's number.
  const auto temporary = static_cast<std::uint32_t>(temporaryFd);
  constexpr std::uint32_t kNotSmall = ~std::uint32_t{31};
  if (name == "write of 0")
    return DenySyscalls(
        {{__NR_write, 0, temporary, 0, true, kNotSmall, 2}, {__NR_pwrite64, 0, temporary, 0, true, kNotSmall, 2}});
  if (name == "fsync") return DenySyscalls({{__NR_fsync, EIO}, {__NR_fdatasync, EIO}});
  if (name == "rename") return DenySyscalls({{__NR_rename, EXDEV}, {__NR_renameat, EXDEV}, {__NR_renameat2, EXDEV}});
  if (name == "directory fsync")
    return DenySyscalls({{__NR_fsync, EROFS, static_cast<std::uint32_t>(directoryFd), 0, true}});
  return false;
}

// The `count` lowest descriptor numbers not in use: what the next opens get.
inline std::vector<int> NextDescriptors(int count) {
  std::vector<int> free;
  for (int i = 0; i < count; ++i) free.push_back(dup(0));
  for (int fd : free)
    if (fd >= 0) close(fd);
  return free;
}

struct FaultedWrite {
  bool exited = false;  // the child ran to the end
  bool failed = false;  // the write reported a failure
  std::string message;  // what it reported
};

// Runs `write` (returns the failure's text, empty on success) in a child with
// `fault` armed; the writer's descriptors are the next free ones after
// `opensBefore` that the caller opens first.
inline FaultedWrite RunWithWriteFault(const WriteFault& fault, int opensBefore,
                                      const std::function<std::string()>& write) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    const std::vector<int> next = NextDescriptors(opensBefore + 2);
    if (!ArmWriteFault(fault, next[opensBefore], next[opensBefore + 1])) _exit(3);
    std::string text = write();
    const char tag = text.empty() ? '0' : '1';
    iovec parts[2] = {{const_cast<char*>(&tag), 1}, {text.data(), text.size()}};
    _exit(writev(pipeFds[1], parts, 2) < 1 ? 4 : 0);
  }
  close(pipeFds[1]);
  std::string out;
  char block[4096];
  for (ssize_t got; (got = read(pipeFds[0], block, sizeof block)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    out.append(block, static_cast<size_t>(got));
  }
  close(pipeFds[0]);
  int status = 0;
  FaultedWrite result;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty())
    return result;
  result.exited = true;
  result.failed = out[0] == '1';
  result.message = out.substr(1);
  return result;
}

// The names in a directory, "." and ".." left out.
inline std::set<std::string> DirectoryNames(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* listing = opendir(dir.c_str())) {
    while (dirent* entry = readdir(listing))
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.insert(entry->d_name);
    closedir(listing);
  }
  return names;
}
