// ElfImage::WriteCopy of a program whose ".zip" section holds 512 MiB of
// random bytes (added with objcopy; a file with data in every block, as the
// installer's own is), beside cp of the same file, alternating, and beside cp
// followed by a sync of the copy: WriteCopy syncs what it wrote before it
// renames it into place, so that is the same work. Each side
// runs in a child of its own, so its peak resident size is its own; the
// copy's stays constant whatever the section's size.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "products/pondrel/install/msi/linux_install/elf_image.h"
#include "tests/core/common/bench_support.h"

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
  bool ready = Shell("head -c 536870912 /dev/urandom >" + dir + "/payload") &&
               Shell("objcopy --add-section .zip=" + dir + "/payload /bin/true " + program) &&
               Shell("rm -f " + dir + "/payload");
  if (!ready) {
    std::fprintf(stderr, "bench_elf_copy: cannot build the fixture\n");
    Shell("rm -rf " + dir);
    return 1;
  }
  // Once each to warm the page cache, then measured. Each copy replaces the
  // last one, as the install does.
  std::vector<double> copySeconds, cpSeconds, cpSyncSeconds;
  long copyPeak = 0, cpPeak = 0;
  bool ok = true;
  for (int round = 0; round <= Bench::kMinimumRounds; ++round) {
    const Figures cp = InChild([&] { return Shell("cp " + program + " " + dir + "/by-cp"); });
    const Figures cpSync =
        InChild([&] { return Shell("cp " + program + " " + dir + "/by-cp-sync && sync " + dir + "/by-cp-sync"); });
    const Figures copy = InChild([&] {
      std::unique_ptr<ElfImage> image = ElfImage::Open(program.c_str());
      return image != nullptr && image->WriteCopy((dir + "/by-writecopy").c_str());
    });
    ok = ok && copy.ok && cp.ok && cpSync.ok;
    if (round == 0) continue;
    copySeconds.push_back(copy.seconds);
    cpSeconds.push_back(cp.seconds);
    cpSyncSeconds.push_back(cpSync.seconds);
    copyPeak = std::max(copyPeak, copy.peakKilobytes);
    cpPeak = std::max(cpPeak, cp.peakKilobytes);
  }
  Shell("rm -rf " + dir);
  if (!ok) {
    std::fprintf(stderr, "bench_elf_copy: a copy failed\n");
    return 1;
  }
  Bench::PrintTimes("ElfImage::WriteCopy of a program with a 512 MiB random .zip", "cp", copySeconds, cpSeconds);
  Bench::PrintTimes("ElfImage::WriteCopy of a program with a 512 MiB random .zip", "cp and sync of the copy",
                    copySeconds, cpSyncSeconds);
  // cp's figure is that of the shell and cp together (the deepest child counts).
  std::printf("ElfImage::WriteCopy peak RSS %ld KiB, cp %ld KiB\n", copyPeak, cpPeak);
  return 0;
}
