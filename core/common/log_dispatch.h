#pragma once
// Library log records: levelled messages of a module, or errors, handed to
// the registered sinks. This program registers none, so they go nowhere; the
// installer writes its own log through its own log object.
#include <cstdint>

#include "core/common/error.h"

struct LogContext;  // the sink registry; never created in this program

void LogMessageA(int level, int module, std::uint32_t messageId, const char* text);
void LogMessageW(int level, int module, std::uint32_t messageId, const unsigned short* text);
void LogErrorObject(int level, const Common::Error& error);

void DispatchLogMessage(LogContext* context, int level, int module, std::uint32_t messageId,
                        const unsigned short* text);
void DispatchLogError(LogContext* context, int level, const Common::Error& error);

// For tests only: receives every message record handed to the dispatch,
// beside the sinks (null: none). The program never sets it.
using LogMessageReceiver = void (*)(int level, int module, std::uint32_t messageId, const unsigned short* text);
void SetLogMessageReceiverForTesting(LogMessageReceiver receiver);

// Records below the threshold (initially 2) are not dispatched.
void SetLogThreshold(int level);
int GetLogThreshold();
