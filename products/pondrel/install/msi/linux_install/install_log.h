#pragma once
// The installer's log: one process-wide stream and level. Nothing is written
// until main() hands it an open file.

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace Common {
class Error;
}

#define INSTALLER_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

enum LogLevel : int {
  kLogError = 0,
  kLogNotice = 1,
  kLogInfo = 2,
  kLogVerbose = 3,
};

// Where main() opens the log, for appending.
inline constexpr const char kInstallerLogPath[] = "/var/log/ombrast-setup.log";

struct InstallerLog {
  FILE* file = nullptr;  // while null every entry point writes nothing
  int level = kLogInfo;  // the highest level that is written
};

extern InstallerLog TheInstallerLog;

// Stores the stream in the log and switches its stdio buffering off.
void SetUnbufferedStream(InstallerLog& log, FILE* stream);

// One line: "%FT%T%z" local time, a colon, the message, a newline; the
// whole line in one write, so that lines of other runs and threads never
// fall inside it.
void WriteLogLine(const char* format, va_list args);

// The same line from a signal handler (only async-signal-safe calls; the
// stamp uses the time zone's offset as it was when the stream was set):
// the pieces joined, at most 2 KB. Written at any level.
void WriteLogLineBySignal(const char* const* pieces, int count);

void LogVerbose(const char* format, ...) INSTALLER_PRINTF(1, 2);
void LogInfo(const char* format, ...) INSTALLER_PRINTF(1, 2);
void LogNotice(const char* format, ...) INSTALLER_PRINTF(1, 2);
void LogError(const char* format, ...) INSTALLER_PRINTF(1, 2);
void LogVa(int level, const char* format, va_list args);

// The bytes unchanged: no stamp, no line end.
void LogRaw(int level, const void* bytes, size_t length);

// The whole content of the stream (rewound first), at info level.
void LogFileContents(FILE* stream);

// "Error:\n%s\n" with the rendered chain, at error level.
void LogCommonError(const Common::Error& error);
