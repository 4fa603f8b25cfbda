#pragma once
// Fills the one placeholder of a catalogue text that the dialogs of the
// install methods, the entry and the kernel-module code show.
#include <string>

// The format with every "{0}" replaced by the argument (null counts as empty).
std::string FormatWithArgument(const char* format, const char* argument);
