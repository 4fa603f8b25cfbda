#pragma once
// What the `make bench` programs share: whole processes run and measured one
// at a time (wall time and the child's own peak memory), our side and the
// peer's in alternating runs, and one printed line per comparison.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/core/common/temp_base.h"

namespace Bench {

inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Run {
  double seconds = 0;
  double peakMiB = 0;  // the child's own peak resident memory
  bool ok = false;     // exited with status 0
};

// This program's own path, for running one of its helper modes as a child.
inline std::string SelfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, std::size_t(n)) : std::string();
}

// The measuring mode every bench program answers first in main:
//   if (int rc = Bench::MeasureMode(argc, argv); rc >= 0) return rc;
// A child's peak memory counts the memory of the process it was started
// from, so a bench holding a large document would report its own size for
// every child. The measurement therefore runs in a fresh, small copy of this
// program, which starts the command, waits for it and prints
// "SECONDS PEAK_KIB STATUS". The command's output goes to /dev/null, or with
// "--bench-stdout PATH" first, its standard output to that file.
inline int MeasureMode(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "--bench-measure") return -1;
  int first = 2;
  const char* output = "/dev/null";
  if (argc >= 5 && std::string(argv[2]) == "--bench-stdout") {
    output = argv[3];
    first = 4;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || out < 0) _exit(127);
    dup2(out, 1);
    dup2(null, 2);
    execvp(argv[first], argv + first);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 1;
  const double seconds = Seconds(start);
  std::printf("%.6f %ld %d\n", seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
  return 0;
}

// Runs `argv` (looked up in PATH) with its output thrown away, or its
// standard output into the file `stdoutPath`, measured by this program's
// measuring mode.
inline Run Spawn(const std::vector<std::string>& argv, const std::string& stdoutPath = {}) {
  std::vector<std::string> words = {SelfPath(), "--bench-measure"};
  if (!stdoutPath.empty()) words.insert(words.end(), {"--bench-stdout", stdoutPath});
  words.insert(words.end(), argv.begin(), argv.end());
  std::string command;
  for (const std::string& a : words) {
    command += command.empty() ? "'" : " '";
    for (char c : a) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
  }
  Run run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  double seconds = 0;
  long peakKiB = 0;
  int status = -1;
  const bool read = std::fscanf(pipe, "%lf %ld %d", &seconds, &peakKiB, &status) == 3;
  pclose(pipe);
  if (read) {
    run.seconds = seconds;
    run.peakMiB = double(peakKiB) / 1024;
    run.ok = status == 0;
  }
  return run;
}

// Medians of several runs of one side.
struct Side {
  std::vector<double> seconds, peaks;
  bool ok = true;
  void Add(const Run& run) {
    seconds.push_back(run.seconds);
    peaks.push_back(run.peakMiB);
    ok = ok && run.ok;
  }
  double time() const { return Median(seconds); }
  double peak() const { return Median(peaks); }
};

// Runs both command lines `rounds` times each, alternating, so that both see
// the same machine load.
inline void Alternate(int rounds, const std::vector<std::string>& ours, const std::vector<std::string>& peer,
                      Side& oursSide, Side& peerSide) {
  for (int i = 0; i < rounds; ++i) {
    oursSide.Add(Spawn(ours));
    peerSide.Add(Spawn(peer));
  }
}

// Every pair is run at least this many times, alternating.
constexpr int kMinimumRounds = 5;

inline double Least(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}
inline double Most(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Median and range of each side's times, in `unit` ("s" or "ms", the
// values given in that unit), and the ratio of the medians.
inline void PrintTimes(const char* what, const char* peerName, const std::vector<double>& ours,
                       const std::vector<double>& peer, const char* unit = "s") {
  const double a = Median(ours), b = Median(peer);
  const int digits = std::string(unit) == "s" ? 3 : 1;
  std::printf("%s: ours %.*f %s (%.*f-%.*f), %s %.*f %s (%.*f-%.*f), ratio %.2f (medians of %zu and %zu runs)\n", what,
              digits, a, unit, digits, Least(ours), digits, Most(ours), peerName, digits, b, unit, digits, Least(peer),
              digits, Most(peer), b > 0 ? a / b : 0.0, ours.size(), peer.size());
  std::fflush(stdout);
}

inline void PrintTimes(const char* what, const char* peerName, const Side& ours, const Side& peer) {
  PrintTimes(what, peerName, ours.seconds, peer.seconds);
}

inline void PrintMemory(const char* what, const char* peerName, const Side& ours, const Side& peer) {
  const double a = ours.peak(), b = peer.peak();
  std::printf("%s: peak memory ours %.0f MiB (%.0f-%.0f), %s %.0f MiB (%.0f-%.0f), ratio %.2f\n", what, a,
              Least(ours.peaks), Most(ours.peaks), peerName, b, Least(peer.peaks), Most(peer.peaks),
              b > 0 ? a / b : 0.0);
  std::fflush(stdout);
}

inline void PrintTime(const char* what, const char* peerName, double ours, double peer) {
  std::printf("%s: ours %.3f s, %s %.3f s, ratio %.2f\n", what, ours, peerName, peer, peer > 0 ? ours / peer : 0.0);
  std::fflush(stdout);
}

inline void PrintMemory(const char* what, const char* peerName, double ours, double peer) {
  std::printf("%s: peak memory ours %.0f MiB, %s %.0f MiB, ratio %.2f\n", what, ours, peerName, peer,
              peer > 0 ? ours / peer : 0.0);
  std::fflush(stdout);
}

// Writes back every dirty page of the file system holding `path`, so that
// the next timed step pays for no earlier step's writes.
inline void Settle(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  syncfs(fd);
  close(fd);
}

// Whether the two files hold the same bytes.
inline bool SameBytes(const std::string& a, const std::string& b) { return Spawn({"cmp", "-s", a, b}).ok; }

// A scratch directory removed with everything in it when the bench ends.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = TempBase() + "/dornick_bench.XXXXXX";
    if (mkdtemp(pattern.data())) m_path = pattern;
  }
  ~ScratchDir() {
    if (!m_path.empty()) Spawn({"rm", "-rf", m_path});
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  bool ok() const { return !m_path.empty(); }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

}  // namespace Bench
