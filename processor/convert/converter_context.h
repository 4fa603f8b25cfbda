#pragma once
// The process-wide ICU converters that converters of types 2 and 3 borrow:
// made on the first request of such a converter, closed by an exit hook.
#include <unicode/ucnv.h>

namespace Processor {

struct ConverterContext {
  // The catalogue's console code-page name when the context was made.
  const char* consoleName = nullptr;
  UConverter* console = nullptr;
  bool consoleTried = false;
  UConverter* defaultConverter = nullptr;
  bool defaultTried = false;
};

// The context, or null before the first request of a shared converter.
ConverterContext* GetNumberContext();
// The context, made on first use (once per process).
ConverterContext* AcquireNumberContext();
// The shared converters, opened on first request and kept; null when ICU
// could not open them.
UConverter* GetConsoleConverter(ConverterContext& context);
UConverter* GetDefaultConverter(ConverterContext& context);

}  // namespace Processor
