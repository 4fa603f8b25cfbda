// The peer of the child-process tests. Runs its arguments as commands, in order:
//   out TEXT | err TEXT   write TEXT to standard output / error (unbuffered)
//   big N                 write N bytes (i % 251) to standard output
//   echo                  copy standard input to standard output until its end
//   closeout              close standard output
//   sleep MS              sleep
//   touch PATH            create the file PATH
//   links PATH            write what descriptors 0, 1 and 2 are, one per line, into PATH
//   fds PATH              write the open descriptors above 2 into PATH
//   cwd | env NAME        write the working directory / the variable to standard output
//   blocked PATH          write the blocked-signal mask of the process into PATH
//   wait                  wait until killed
//   exit N                exit with N
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) std::exit(100);
    data += n;
    size -= std::size_t(n);
  }
}

void WriteFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::exit(101);
  WriteAll(fd, text.data(), text.size());
  close(fd);
}

std::string Link(int fd) {
  char path[64], target[4096];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(path, target, sizeof target - 1);
  if (n < 0) return "closed";
  return std::string(target, std::size_t(n));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string c = argv[i];
    const char* arg = i + 1 < argc ? argv[i + 1] : "";
    if (c == "out" || c == "err") {
      WriteAll(c == "out" ? 1 : 2, arg, std::strlen(arg));
      ++i;
    } else if (c == "big") {
      std::size_t n = std::strtoul(arg, nullptr, 10);
      std::string chunk;
      for (std::size_t k = 0; k < n; ++k) chunk += char(k % 251);
      WriteAll(1, chunk.data(), chunk.size());
      ++i;
    } else if (c == "echo") {
      char buffer[4096];
      ssize_t n;
      while ((n = read(0, buffer, sizeof buffer)) > 0) WriteAll(1, buffer, std::size_t(n));
    } else if (c == "closeout") {
      close(1);
    } else if (c == "sleep") {
      usleep(useconds_t(std::atoi(arg)) * 1000);
      ++i;
    } else if (c == "touch") {
      WriteFile(arg, "");
      ++i;
    } else if (c == "links") {
      WriteFile(arg, Link(0) + "\n" + Link(1) + "\n" + Link(2) + "\n");
      ++i;
    } else if (c == "fds") {
      std::string list;
      DIR* d = opendir("/proc/self/fd");
      int own = dirfd(d);
      while (dirent* e = readdir(d)) {
        int fd = std::atoi(e->d_name);
        if (e->d_name[0] != '.' && fd > 2 && fd != own) list += std::to_string(fd) + " ";
      }
      closedir(d);
      WriteFile(arg, list);
      ++i;
    } else if (c == "cwd") {
      char buffer[4096];
      if (!getcwd(buffer, sizeof buffer)) return 102;
      WriteAll(1, buffer, std::strlen(buffer));
    } else if (c == "env") {
      const char* value = std::getenv(arg);
      WriteAll(1, value ? value : "<unset>", std::strlen(value ? value : "<unset>"));
      ++i;
    } else if (c == "blocked") {
      sigset_t mask;
      sigprocmask(SIG_BLOCK, nullptr, &mask);
      std::string text;
      for (int s = 1; s < 32; ++s)
        if (sigismember(&mask, s)) text += std::to_string(s) + " ";
      WriteFile(arg, text);
      ++i;
    } else if (c == "wait") {
      for (;;) pause();
    } else if (c == "exit") {
      return std::atoi(arg);
    } else {
      return 103;
    }
  }
  return 0;
}
