#pragma once
// Temporary files and small utilities.

#include <cstdio>

// The stream's text from its start, each line without its leading blanks and
// tabs and followed by one more line feed. Null for a null stream; the caller
// frees the result.
char* ReadWholeFile(FILE* stream);
