// 2,000 runs of RunProcess("true") beside a shell loop that starts
// "bash -c true" as often.
#include <chrono>
#include <cstdio>

#include "core/linex/create_process.h"

int main() {
  constexpr int kRuns = 2000;
  using Clock = std::chrono::steady_clock;

  const auto start = Clock::now();
  int failures = 0;
  for (int i = 0; i < kRuns; ++i) failures += RunProcessAndWait("true", false, nullptr) != 0;
  const double ours = std::chrono::duration<double>(Clock::now() - start).count();

  const auto loopStart = Clock::now();
  const int loop = RunProcessAndWait("for ((i = 0; i < 2000; i++)); do /bin/bash -c true; done", false, nullptr);
  const double shell = std::chrono::duration<double>(Clock::now() - loopStart).count();

  std::printf(
      "RunProcess(\"true\") x%d: %.3f s (%d failed); bash loop of \"bash -c true\" x%d: %.3f s (exit %d); "
      "ratio %.2f\n",
      kRuns, ours, failures, kRuns, shell, loop, shell > 0 ? ours / shell : 0.0);
  return failures == 0 && loop == 0 ? 0 : 1;
}
