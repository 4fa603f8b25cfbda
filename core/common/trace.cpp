/*
 * Holds the process-wide tracer block and the functions that log through it. A TracerBlock is a
 * table of function pointers around a tracer; LogFormatted calls through the table, and the block
 * functions pass the message on unless the tracer is a dummy.
 */
#include <typeinfo>

#include "core/common/assert.h"
#include "ext/include/logging/log.h"

namespace Logging {
namespace {

// Compares the exact dynamic type, so a class derived from DummyTracer counts as a real tracer.
// Null counts as a dummy.
bool IsDummy(const Tracer* tracer) { return !tracer || typeid(*tracer) == typeid(DummyTracer); }

void BlockAddRef(TracerBlock* block) { block->count.fetch_add(1, std::memory_order_relaxed); }

void BlockTrace(TracerBlock* block, int level, int module, const char* text, const TraceLocation& location) {
  if (!IsDummy(block->tracer)) block->tracer->Trace(level, module, text, location);
}

void BlockTraceFormatted(TracerBlock* block, int level, int module, const char* format, const TraceLocation& location,
                         std::va_list args) {
  // Testing first spares the formatting work when nobody listens.
  if (!IsDummy(block->tracer)) block->tracer->TraceFormatted(level, module, format, location, args);
}

bool BlockIsEnabled(TracerBlock* block, int module, int level) {
  return !IsDummy(block->tracer) && block->tracer->IsEnabled(module, level);
}

void BlockRelease(TracerBlock* block);

DummyTracer g_dummy;
// Starts out with the dummy, which it doesn't own: ownsTracer is false because g_dummy is static.
TracerBlock g_block{BlockAddRef, BlockRelease, BlockTrace, BlockTraceFormatted, BlockIsEnabled, kTracerBlockMagic,
                    {1},         &g_dummy,     false};

void BlockRelease(TracerBlock* block) {
  if (block->count.fetch_sub(1, std::memory_order_acq_rel) != 0) return;
  // The process-wide block lives in static storage until exit.
  if (block == &g_block) {
    block->count.store(0, std::memory_order_relaxed);
    return;
  }
  if (block->ownsTracer) delete block->tracer;
  delete block;
}

}  // namespace

// No reference is added for the caller.
TracerBlock* GetDefaultTracer() { return &g_block; }

// The location is passed by value because va_start must not be given a parameter of reference
// type.
void LogFormatted(int level, int module, const char* format, TraceLocation location, ...) {
  if (!format) AssertFailed("format", "ext/include/logging/log", 251);
  std::va_list args;
  va_start(args, location);
  g_block.TraceFormatted(&g_block, level, module, format, location, args);
  va_end(args);
}

void NullTrace(int, int) {}

bool IsTraceEnabled(int, int) { return false; }

void MakeLocation(TraceLocation& out, const char* file, const char* function, std::uint32_t line) {
  out = TraceLocation{file, function, line};
}

}  // namespace Logging
