// Start-up of `dornick --version` beside `rpm --version` and a program that
// only links ICU and asks it for its data, alternating. dornick writes its
// log and settings as it starts, so scripts/bench.sh runs this program inside
// the throw-away root.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/core/common/bench_support.h"

extern char** environ;

namespace {

constexpr int kRounds = 20;

// Wall time of one run in milliseconds, or -1 when it failed.
double RunOnce(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return Bench::Seconds(start) * 1e3;
}

}  // namespace

int main() {
  const std::vector<std::vector<std::string>> commands = {
      {DORNICK_PROGRAM, "--version"}, {"rpm", "--version"}, {ICU_ONLY_PROGRAM}};
  std::vector<std::vector<double>> times(commands.size());
  for (int round = 0; round <= kRounds; ++round) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const double ms = RunOnce(commands[i]);
      if (ms < 0) {
        std::fprintf(stderr, "bench_startup: %s failed\n", commands[i][0].c_str());
        return 1;
      }
      if (round > 0) times[i].push_back(ms);  // the first round warms the caches
    }
  }
  Bench::PrintTimes("start-up, dornick --version", "rpm --version", times[0], times[1], "ms");
  Bench::PrintTimes("start-up, dornick --version", "a program that only links ICU", times[0], times[2], "ms");
  return 0;
}
