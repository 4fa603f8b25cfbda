// Start-up time of the probe (archive opened, catalogue loaded and ICU's
// data handed over before main) beside a program that only links ICU.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>

extern char** environ;

namespace {

double Run(const char* program, char* const* argv, int times) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < times; ++i) {
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / times;
}

}  // namespace

int main() {
  const int times = 50;
  char probe[] = RESOURCE_PROBE;
  char icu_only[] = ICU_ONLY;
  char nothing[] = "nothing";
  char* probe_argv[] = {probe, nothing, nullptr};
  char* icu_argv[] = {icu_only, nullptr};
  const double ours = Run(probe, probe_argv, times);
  const double peer = Run(icu_only, icu_argv, times);
  std::printf("start-up: probe with its archive %.1f ms, a program that only links ICU %.1f ms, ratio %.2f\n", ours,
              peer, ours / peer);
  return 0;
}
