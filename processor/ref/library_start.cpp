#include "processor/ref/library_start.h"

#include <atomic>
#include <cstdlib>

#include "core/common/log_dispatch.h"
#include "processor/ref/shutdown_chain.h"

namespace Processor {
namespace {

constinit std::atomic<bool> g_started{false};

// The first static initialiser of the program installs the exit hook, so
// the hook runs after every other exit hook and static destructor. It
// touches nothing but the C library's exit list.
struct ShutdownHookInstaller {
  ShutdownHookInstaller() { std::atexit(ShutdownAtExit); }
};
__attribute__((init_priority(101))) ShutdownHookInstaller g_shutdownHookInstaller;

}  // namespace

void Initialize() { g_started.store(true, std::memory_order_release); }

bool IsInitialized() { return g_started.load(std::memory_order_acquire); }

void ShutdownAtExit() {
  if (!g_started.load(std::memory_order_acquire)) return;
  SetLogThreshold(6);
  ShutDownChain();
  g_started.store(false, std::memory_order_release);
}

}  // namespace Processor
