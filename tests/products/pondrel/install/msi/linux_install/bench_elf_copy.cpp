// ElfImage::WriteCopy beside cp followed by a sync of the copy (WriteCopy
// syncs what it wrote before it renames it into place, so that is the same
// work) and beside plain cp: of the stripped installer as built, and of a
// program whose ".zip" section holds 512 MiB of random bytes (a file with
// data in every block, as the installer's own is). Every side is a whole
// process of its own (its peak resident size is its own; the copy's stays
// constant whatever the section's size), the sides alternate, and the file
// system is settled before each timed step, so no side pays for another's
// dirty pages. Every copy must hold its source's bytes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "products/pondrel/install/msi/linux_install/elf_image.h"
#include "tests/core/common/bench_support.h"

namespace {

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

int Copy(const char* source, const char* target) {
  std::unique_ptr<ElfImage> image = ElfImage::Open(source);
  return image != nullptr && image->WriteCopy(target) ? 0 : 1;
}

// The three sides over one program, alternating; false when a side failed
// or a copy differs from its source.
bool Compare(const std::string& what, const std::string& program, const std::string& dir) {
  const std::string self = Bench::SelfPath(), target = dir + "/copy";
  Bench::Side copy, cpSync, cp;
  bool same = true;
  auto step = [&](auto run) {
    Shell("rm -f '" + target + "'");
    Bench::Settle(dir);
    Bench::Run r = run();
    same = same && r.ok && Bench::SameBytes(program, target);
    return r;
  };
  // One untimed round warms the page cache with the source.
  for (int round = 0; round <= Bench::kMinimumRounds; ++round) {
    Bench::Run a = step([&] { return Bench::Spawn({self, "--copy", program, target}); });
    Bench::Run b = step([&] {
      Bench::Run r = Bench::Spawn({"cp", program, target});
      const Bench::Run s = Bench::Spawn({"sync", target});
      r.seconds += s.seconds;
      r.ok = r.ok && s.ok;
      return r;
    });
    Bench::Run c = step([&] { return Bench::Spawn({"cp", program, target}); });
    if (round == 0) continue;
    copy.Add(a);
    cpSync.Add(b);
    cp.Add(c);
  }
  const std::string title = "ElfImage::WriteCopy of " + what + (same ? " (bytes equal, settled)" : " (COPIES DIFFER)");
  Bench::PrintTimes(title.c_str(), "cp and sync of the copy", copy, cpSync);
  Bench::PrintTimes(title.c_str(), "plain cp", copy, cp);
  Bench::PrintMemory(title.c_str(), "cp", copy, cp);
  if (!same) std::fprintf(stderr, "bench_elf_copy: a side failed or a copy of %s differs\n", program.c_str());
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  if (int rc = Bench::MeasureMode(argc, argv); rc >= 0) return rc;
  if (argc == 4 && std::strcmp(argv[1], "--copy") == 0) return Copy(argv[2], argv[3]);

  char pattern[] = "/var/tmp/bench_elf_copy.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string program = dir + "/program";
  bool ok = Shell("head -c 536870912 /dev/urandom >" + dir + "/payload") &&
            Shell("objcopy --add-section .zip=" + dir + "/payload /bin/true " + program) &&
            Shell("rm -f " + dir + "/payload");
  if (!ok) std::fprintf(stderr, "bench_elf_copy: cannot build the fixture\n");
  ok = ok && Compare("the stripped installer", DORNICK_PROGRAM, dir);
  ok = Compare("a program with a 512 MiB random .zip", program, dir) && ok;
  Shell("rm -rf " + dir);
  return ok ? 0 : 1;
}
