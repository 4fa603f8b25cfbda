#pragma once
// Trace front end of the libraries. The tracer in place is a do-nothing
// tracer, so traces cost a call and produce nothing.
#include <atomic>
#include <cstdarg>
#include <cstdint>

namespace Logging {

struct TraceLocation {
  const char* file;
  const char* function;
  std::uint32_t line;
};

class Tracer {
 public:
  virtual ~Tracer() = default;
  virtual void Trace(int level, int module, const char* text, const TraceLocation& location) = 0;
  virtual void TraceFormatted(int level, int module, const char* format, const TraceLocation& location,
                              std::va_list args) = 0;
  virtual bool IsEnabled(int module, int level) = 0;
};

class DummyTracer final : public Tracer {
 public:
  void Trace(int, int, const char*, const TraceLocation&) override {}
  void TraceFormatted(int, int, const char*, const TraceLocation&, std::va_list) override {}
  bool IsEnabled(int, int) override { return false; }
};

// A tracer exposed through plain function pointers, for code that does not
// share the class interface.
struct TracerBlock {
  void (*AddRef)(TracerBlock* block);
  void (*Release)(TracerBlock* block);
  void (*Trace)(TracerBlock* block, int level, int module, const char* text, const TraceLocation& location);
  void (*TraceFormatted)(TracerBlock* block, int level, int module, const char* format, const TraceLocation& location,
                         std::va_list args);
  bool (*IsEnabled)(TracerBlock* block, int module, int level);
  std::uint32_t magic;              // kTracerBlockMagic
  std::atomic<std::int64_t> count;  // holders minus one
  Tracer* tracer;
  bool ownsTracer;
};

inline constexpr std::uint32_t kTracerBlockMagic = 0x62737274;  // "trsb"

// The process-wide block around the DummyTracer; never freed before exit.
TracerBlock* GetDefaultTracer();

// Hands a formatted trace to the tracer; a null format is reported as an
// assertion first.
void LogFormatted(int level, int module, const char* format, TraceLocation location, ...);
void NullTrace(int module, int level);
bool IsTraceEnabled(int module, int level);
void MakeLocation(TraceLocation& out, const char* file, const char* function, std::uint32_t line);

}  // namespace Logging
