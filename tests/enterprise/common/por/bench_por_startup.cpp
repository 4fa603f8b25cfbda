// dornick's start-up with the property-object library against the same
// program without it, each started a few hundred times (alternating, so
// drift hits both) and ended at the first step.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

extern char** environ;

namespace {

constexpr int kRuns = 300;

// Wall time of one start in microseconds, or -1 when it failed.
double RunOnce(const char* program) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  std::vector<double> with, without;
  for (int i = 0; i < kRuns; ++i) {
    const double a = RunOnce(PROBE_WITH);
    const double b = RunOnce(PROBE_WITHOUT);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "bench_por_startup: a probe did not exit cleanly\n");
      return 1;
    }
    with.push_back(a);
    without.push_back(b);
  }
  const double medianWith = Median(with);
  const double medianWithout = Median(without);
  std::printf(
      "property-object start-up: dornick %.0f us (%.0f-%.0f), without the library %.0f us (%.0f-%.0f) (median of %d "
      "runs each), ratio %.3f\n",
      medianWith, *std::min_element(with.begin(), with.end()), *std::max_element(with.begin(), with.end()),
      medianWithout, *std::min_element(without.begin(), without.end()),
      *std::max_element(without.begin(), without.end()), kRuns, medianWith / medianWithout);
  return 0;
}
