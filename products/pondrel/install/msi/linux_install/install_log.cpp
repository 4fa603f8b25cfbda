#include "products/pondrel/install/msi/linux_install/install_log.h"

#include <ctime>
#include <string>

#include "core/common/error.h"
#include "core/common/error_text.h"
#include "core/file/unix/native_name.h"

InstallerLog TheInstallerLog;

namespace {

bool Enabled(int level) { return TheInstallerLog.file != nullptr && TheInstallerLog.level >= level; }

}  // namespace

void SetUnbufferedStream(InstallerLog& log, FILE* stream) {
  log.file = stream;
  setvbuf(stream, nullptr, _IONBF, 0);
}

void WriteLogLine(const char* format, va_list args) {
  FILE* out = TheInstallerLog.file;
  time_t now = time(nullptr);
  struct tm local = {};
  char stamp[128] = "";
  if (localtime_r(&now, &local) != nullptr) strftime(stamp, sizeof stamp, "%FT%T%z", &local);
  // Three writes and a flush: lines of other threads may fall between the
  // pieces, never inside one. Write errors are ignored.
  fprintf(out, "%s:", stamp);
  vfprintf(out, format, args);
  fputc('\n', out);
  fflush(out);
}

void LogVa(int level, const char* format, va_list args) {
  if (Enabled(level)) WriteLogLine(format, args);
}

#define DEFINE_LOG_ENTRY(name, level)  \
  void name(const char* format, ...) { \
    va_list args;                      \
    va_start(args, format);            \
    LogVa(level, format, args);        \
    va_end(args);                      \
  }

DEFINE_LOG_ENTRY(LogVerbose, kLogVerbose)
DEFINE_LOG_ENTRY(LogInfo, kLogInfo)
DEFINE_LOG_ENTRY(LogNotice, kLogNotice)
DEFINE_LOG_ENTRY(LogError, kLogError)

#undef DEFINE_LOG_ENTRY

void LogRaw(int level, const void* bytes, size_t length) {
  if (Enabled(level)) {
    fwrite(bytes, 1, length, TheInstallerLog.file);
    fflush(TheInstallerLog.file);
  }
}

void LogFileContents(FILE* stream) {
  if (stream == nullptr) return;
  rewind(stream);
  char block[4096];
  size_t got;
  while ((got = fread(block, 1, sizeof block, stream)) > 0) {
    if (Enabled(kLogInfo)) fwrite(block, 1, got, TheInstallerLog.file);
  }
  if (Enabled(kLogInfo)) fflush(TheInstallerLog.file);
}

void LogCommonError(const Common::Error& error) {
  if (!Enabled(kLogError)) return;
  std::string text = ConvertToNative(FormatErrorChain(error).c_str());
  LogError("Error:\n%s\n", text.c_str());
}
