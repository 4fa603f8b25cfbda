// ElfImage::WriteCopy of a program whose ".zip" section holds 1 GiB (added
// with objcopy), beside cp of the same file. Each side runs in a child of
// its own, so its peak resident size is its own; the copy's stays constant
// whatever the section's size.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "products/pondrel/install/msi/linux_install/elf_image.h"

namespace {

struct Figures {
  double seconds = -1;
  long peakKilobytes = -1;
  bool ok = false;
};

// Runs `work` in a child; its time and peak resident size.
template <typename Work>
Figures InChild(Work work) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return {};
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.peakKilobytes = usage.ru_maxrss;
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return f;
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

int main() {
  char pattern[] = "/var/tmp/bench_elf_copy.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string program = dir + "/program";
  bool ready = Shell("truncate -s 1G " + dir + "/payload") &&
               Shell("objcopy --add-section .zip=" + dir + "/payload /bin/true " + program) &&
               Shell("rm -f " + dir + "/payload");
  if (!ready) {
    std::fprintf(stderr, "bench_elf_copy: cannot build the fixture\n");
    Shell("rm -rf " + dir);
    return 1;
  }
  // Once each to warm the page cache, then measured.
  Figures copy, cp;
  for (int round = 0; round < 2; ++round) {
    cp = InChild([&] { return Shell("cp " + program + " " + dir + "/by-cp"); });
    copy = InChild([&] {
      std::unique_ptr<ElfImage> image = ElfImage::Open(program.c_str());
      return image != nullptr && image->WriteCopy((dir + "/by-writecopy").c_str());
    });
  }
  Shell("rm -rf " + dir);
  if (!copy.ok || !cp.ok) {
    std::fprintf(stderr, "bench_elf_copy: a copy failed\n");
    return 1;
  }
  // cp's figure is that of the shell and cp together (the deepest child counts).
  std::printf(
      "ElfImage::WriteCopy 1 GiB .zip: %.2f s, peak RSS %ld KiB | cp: %.2f s, peak RSS %ld KiB | time ratio %.2f\n",
      copy.seconds, copy.peakKilobytes, cp.seconds, cp.peakKilobytes, copy.seconds / cp.seconds);
  return 0;
}
