// 2,000 runs of RunProcess("true") beside a bash loop starting "/bin/bash -c
// true" as often and beside the floor, posix_spawn of /bin/true; alternating
// rounds, medians. Then once from a process holding a 1 GiB touched heap:
// fork copies the caller's page tables, so its cost grows with the caller's
// memory (posix_spawn shares the memory and does not).
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/linex/create_process.h"
#include "tests/core/common/bench_support.h"

extern char** environ;

namespace {

constexpr int kRuns = 2000;
// With the large heap each start costs tens of milliseconds; fewer runs say as much.
constexpr int kHeapRuns = 100;

// Seconds for `runs` runs; negative when one fails.
double Ours(int runs = kRuns) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i)
    if (RunProcessAndWait("true", false, nullptr) != 0) return -1;
  return Bench::Seconds(start);
}

double Floor(int runs = kRuns) {
  char name[] = "true";
  char* argv[] = {name, nullptr};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        status != 0)
      return -1;
  }
  return Bench::Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (int rc = Bench::MeasureMode(argc, argv); rc >= 0) return rc;
  std::vector<double> ours, loop, floor;
  bool ok = true;
  for (int round = 0; round < Bench::kMinimumRounds; ++round) {
    ours.push_back(Ours());
    const Bench::Run bash =
        Bench::Spawn({"/bin/bash", "-c", "for ((i = 0; i < 2000; i++)); do /bin/bash -c true; done"});
    loop.push_back(bash.seconds);
    floor.push_back(Floor());
    ok = ok && ours.back() > 0 && bash.ok && floor.back() > 0;
  }
  Bench::PrintTimes("RunProcess(\"true\") x2000", "bash loop of \"bash -c true\"", ours, loop);
  Bench::PrintTimes("RunProcess(\"true\") x2000", "posix_spawn of /bin/true", ours, floor);

  // A 1 GiB heap with every page touched, as a caller holding a large package would.
  const std::size_t kHeap = std::size_t(1) << 30;
  char* heap = static_cast<char*>(std::malloc(kHeap));
  if (!heap) return 1;
  std::memset(heap, 1, kHeap);
  const double big = Ours(kHeapRuns) * 1e3 / kHeapRuns;
  const double bigFloor = Floor(kHeapRuns) * 1e3 / kHeapRuns;
  ok = ok && big > 0 && bigFloor > 0;
  std::printf(
      "RunProcess(\"true\") holding a 1 GiB touched heap, per start (%d runs): ours %.2f ms, with a small heap "
      "%.2f ms, ratio %.1f; posix_spawn of /bin/true with the same heap %.2f ms\n",
      kHeapRuns, big, Bench::Median(ours) * 1e3 / kRuns, big / (Bench::Median(ours) * 1e3 / kRuns), bigFloor);
  volatile char keep = heap[kHeap - 1];
  (void)keep;
  std::free(heap);
  if (!ok) std::fprintf(stderr, "bench_run_process: a process failed\n");
  return ok ? 0 : 1;
}
