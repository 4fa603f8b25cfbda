/*
 * Passes log records to a test receiver, if one is set, and to the dispatch functions; 8-bit
 * messages are widened and then take the 16-bit path.
 */
#include "core/common/log_dispatch.h"

#include <atomic>

#include "core/common/ustring.h"

namespace {
constinit std::atomic<int> g_threshold{2};
// Stays null: nothing in this program registers a sink.
constinit LogContext* g_sinks = nullptr;
// Stored with release and loaded with acquire, so what a thread wrote before setting the receiver
// is visible to the thread that calls it.
constinit std::atomic<LogMessageReceiver> g_testReceiver{nullptr};
}  // namespace

void SetLogThreshold(int level) { g_threshold.store(level, std::memory_order_relaxed); }

int GetLogThreshold() { return g_threshold.load(std::memory_order_relaxed); }

void DispatchLogMessage(LogContext* context, int, int, std::uint32_t, const unsigned short*) {
  if (!context) return;
}

void DispatchLogError(LogContext* context, int, const Common::Error&) {
  if (!context) return;
}

void SetLogMessageReceiverForTesting(LogMessageReceiver receiver) {
  g_testReceiver.store(receiver, std::memory_order_release);
}

void LogMessageA(int level, int module, std::uint32_t messageId, const char* text) {
  // Skips the widening when nobody would get the record.
  if (!g_sinks && !g_testReceiver.load(std::memory_order_acquire)) return;
  Common::UString wide;
  // Each byte becomes one unit of the same value, with no UTF-8 decoding: 0xE9 gives 0x00E9. A
  // null text gives an empty one.
  for (const char* p = text; p && *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
  LogMessageW(level, module, messageId, wide.c_str());
}

void LogMessageW(int level, int module, std::uint32_t messageId, const unsigned short* text) {
  // Loaded once into a local, so a reset to null between test and call cannot lead to a call
  // through null.
  if (LogMessageReceiver receiver = g_testReceiver.load(std::memory_order_acquire))
    receiver(level, module, messageId, text);
  DispatchLogMessage(g_sinks, level, module, messageId, text);
}

void LogErrorObject(int level, const Common::Error& error) { DispatchLogError(g_sinks, level, error); }
