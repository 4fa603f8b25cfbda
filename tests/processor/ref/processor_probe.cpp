// Runs the library's start and stop in a process of its own, so that what
// happens at exit can be watched from outside.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/common/log_dispatch.h"
#include "processor/ref/library_start.h"
#include "processor/ref/shutdown_chain.h"
#include "processor/ref/singleton.h"

namespace {

void Say(const char* text) {
  std::string line = std::string(text) + "\n";
  if (write(1, line.data(), line.size()) < 0) std::_Exit(4);
}

struct ProbeA : Processor::RefObject {
  ProbeA() { Say("created A"); }
  ~ProbeA() override { Say("destroyed A"); }
};
struct ProbeB : Processor::RefObject {
  ProbeB() { Say("created B"); }
  ~ProbeB() override { Say("destroyed B"); }
};

struct Churned : Processor::RefObject {
  Churned() { ++created; }
  ~Churned() override { ++destroyed; }
  static inline std::atomic<int> created{0};
  static inline std::atomic<int> destroyed{0};
};

using SingletonA = Processor::Singleton<ProbeA, true>;
using SingletonB = Processor::Singleton<ProbeB, true>;

void UseBLate() {
  Say("late begin");
  SingletonB::Get().Reset();
  Say("late end");
}

bool g_reportThreshold = false;

// Runs from the loader's finalisers, after every exit hook.
__attribute__((destructor)) void ReportThreshold() {
  if (!g_reportThreshold) return;
  char line[32];
  std::snprintf(line, sizeof line, "threshold %d", GetLogThreshold());
  Say(line);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string what = argv[1];
  if (what == "order") {
    SingletonA::Get().Reset();
    SingletonB::Get().Reset();
    Say("end");
    return 0;
  }
  if (what == "late") {
    // Registered before the chain's own hook, so it runs after it.
    std::atexit(UseBLate);
    SingletonA::Get().Reset();
    Say("end");
    return 0;
  }
  if (what == "threshold" || what == "threshold-unstarted") {
    g_reportThreshold = true;
    if (what == "threshold") Processor::Initialize();
    return 0;
  }
  if (what == "churn") {
    // Unregistered instances die with their last user, so threads that take
    // and drop references at once keep creating, reviving and destroying them.
    Processor::ShutDownChain();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([] {
        for (int i = 0; i < 20000; ++i) Processor::Singleton<Churned, true>::Get().Reset();
      });
    for (std::thread& thread : threads) thread.join();
    if (Churned::created.load() == Churned::destroyed.load()) Say("churned");
    return 0;
  }
  return 2;
}
