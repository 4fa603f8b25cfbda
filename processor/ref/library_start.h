#pragma once
// Start and stop of the text library. The library's singletons register in
// a shutdown chain and are released newest first when the process exits.

namespace Processor {

// Marks the library as started (idempotent). main calls it first thing.
void Initialize();
bool IsInitialized();
// The exit hook, installed ahead of every other static object so that it
// runs after every other exit hook: when the library was started, raises
// the log threshold to 6, shuts the chain down and clears the started flag.
void ShutdownAtExit();

}  // namespace Processor
