#pragma once
// Taking loaded snapshot modules out of the running kernel before new ones
// are installed.

// Device through which the snapshot module's users hold it.
inline constexpr const char kTrelmodControlDevice[] = "/dev/trelctl";
// rmmod attempts of one unload_module call.
inline constexpr int kUnloadAttempts = 5;

// True and the use count when a line of "/proc/modules" names a module
// whose name begins with `name`; false when none does or the table cannot be
// read.
bool read_module_use_count(const char* name, unsigned& useCount);

// True when the module is not (or no longer) loaded; false after a holder of
// the control device was sent `signalNumber`, or when rmmod failed every
// attempt.
bool unload_module(const char* name, int signalNumber);

// True when "vorbek26" is not loaded or was removed; false when rmmod
// failed. Throws FatalError while the module is in use: its users are mounts
// only the administrator can undo.
bool unload_numbered_block_module();
