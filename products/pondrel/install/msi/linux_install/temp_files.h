#pragma once
// Temporary files and small utilities.

#include <sys/types.h>

#include <cstdio>

// A new, empty "w+" stream on a file of the pattern "dornick.XXXXXX" in the
// installer's temporary directory (mode 0600). Its name is removed at once,
// so the file goes with its last descriptor. Throws FatalError.
FILE* CreateTempFile();

// A new, empty "w+" stream in memory (memfd), for a command's output that
// must survive a full disk; CreateTempFile where the kernel has none.
FILE* CreateCaptureFile();

// As "mkdir -p": 0 when the directory exists afterwards, 1 on failure.
int MakeDirectories(const char* path, mode_t mode);

// The stream's text from its start, each line without its leading blanks and
// tabs and followed by one more line feed. Null for a null stream; the caller
// frees the result.
char* ReadWholeFile(FILE* stream);

// Exchanges what the two descriptors refer to.
void SwapDescriptors(int a, int b);

// The user named by SUDO_UID when that user exists, else 0.
unsigned GetSudoUid();

// DISPLAY is set (to any value).
bool IsDisplaySet();
