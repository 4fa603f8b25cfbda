#include "core/common/log_dispatch.h"

#include <atomic>

#include "core/common/ustring.h"

namespace {
constinit std::atomic<int> g_threshold{2};
// Stays null: nothing in this program registers a sink.
constinit LogContext* g_sinks = nullptr;
}  // namespace

void SetLogThreshold(int level) { g_threshold.store(level, std::memory_order_relaxed); }

int GetLogThreshold() { return g_threshold.load(std::memory_order_relaxed); }

void DispatchLogMessage(LogContext* context, int, int, std::uint32_t, const unsigned short*) {
  if (!context) return;
}

void DispatchLogError(LogContext* context, int, const Common::Error&) {
  if (!context) return;
}

void LogMessageA(int level, int module, std::uint32_t messageId, const char* text) {
  if (!g_sinks) return;
  Common::UString wide;
  for (const char* p = text; p && *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
  DispatchLogMessage(g_sinks, level, module, messageId, wide.c_str());
}

void LogMessageW(int level, int module, std::uint32_t messageId, const unsigned short* text) {
  DispatchLogMessage(g_sinks, level, module, messageId, text);
}

void LogErrorObject(int level, const Common::Error& error) { DispatchLogError(g_sinks, level, error); }
