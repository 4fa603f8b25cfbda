/*
 * Formats log messages and writes them straight to the descriptor of one process-wide stream, and
 * also provides a separate path for signal handlers. The ordinary entry points check the stream
 * and level, build the stamped line in memory and pass it on to be written. The signal path cannot
 * use the time zone, stdio or the heap, so it relies on a descriptor and UTC offset saved by
 * SetUnbufferedStream, which therefore has to run before a handler can log anything.
 */
#include "products/pondrel/install/msi/linux_install/install_log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "core/common/error.h"
#include "core/common/error_text.h"
#include "core/file/unix/native_name.h"

InstallerLog TheInstallerLog;

namespace {

// The level works as a ceiling: at the default kLogInfo (2), levels 0 to 2 pass and kLogVerbose
// (3) is dropped.
bool Enabled(int level) { return TheInstallerLog.file != nullptr && TheInstallerLog.level >= level; }

// The local time's offset from UTC when the stream was set: the signal
// handler's stamps cannot ask the time zone.
long utcOffsetSeconds = 0;
// The stream's descriptor when it was set: fileno is not safe in a handler.
int signalLogFd = -1;

// One write of the whole piece (again only for what a short write left):
// lines of other runs and threads never fall inside it. Errors are ignored.
void WriteWholeTo(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t put = write(fd, bytes, length);
    // A signal that arrives before any byte is written is no failure, so the same piece is tried
    // again.
    if (put < 0 && errno == EINTR) continue;
    // Zero counts as a failure too; otherwise a descriptor that accepts nothing would keep this
    // loop running for ever.
    if (put <= 0) return;
    bytes += put;
    length -= static_cast<size_t>(put);
  }
}

// Callers check Enabled first, because fileno needs a non-null stream.
void WriteWhole(const char* bytes, size_t length) { WriteWholeTo(fileno(TheInstallerLog.file), bytes, length); }

// The digits of `value`, `width` wide with leading zeros, at `out`.
char* PutDigits(char* out, long value, int width) {
  // Fills from the right, so 7 at width 2 gives "07". No terminator is added; the returned pointer
  // is where the next field starts.
  for (int i = width - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
  return out + width;
}

// "%FT%T%z" of `seconds` since the epoch, shifted by `offset`, by hand.
size_t FormatStampBySignal(char* out, long long seconds, long offset) {
  long long local = seconds + offset;
  // Division truncates toward zero, so negative times are moved down first to get the floor. With
  // seconds 0 and offset -3600, the day is -1 and daySeconds is 82800, which gives
  // 1969-12-31T23:00:00-0100.
  long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  long daySeconds = static_cast<long>(local - days * 86400);
  // Civil date from a day count (1970-01-01 is day 0).
  days += 719468;
  // Years are counted from 1 March in eras of 400 years (146097 days), which puts the leap day at
  // the end of a year.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long dayOfEra = static_cast<long>(days - era * 146097);
  const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long monthIndex = (5 * dayOfYear + 2) / 153;
  const long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  // Month index 0 is March, so 10 and 11 are January and February; these belong to the next
  // calendar year, hence the 1 added below.
  const long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const long year = static_cast<long>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  char* p = out;
  p = PutDigits(p, year, 4);
  *p++ = '-';
  p = PutDigits(p, month, 2);
  *p++ = '-';
  p = PutDigits(p, day, 2);
  *p++ = 'T';
  p = PutDigits(p, daySeconds / 3600, 2);
  *p++ = ':';
  p = PutDigits(p, daySeconds / 60 % 60, 2);
  *p++ = ':';
  p = PutDigits(p, daySeconds % 60, 2);
  *p++ = offset < 0 ? '-' : '+';
  const long absolute = offset < 0 ? -offset : offset;
  p = PutDigits(p, absolute / 3600, 2);
  p = PutDigits(p, absolute / 60 % 60, 2);
  return static_cast<size_t>(p - out);
}

}  // namespace

void SetUnbufferedStream(InstallerLog& log, FILE* stream) {
  log.file = stream;
  // setvbuf has to come before any other operation on the stream.
  setvbuf(stream, nullptr, _IONBF, 0);
  signalLogFd = fileno(stream);
  time_t now = time(nullptr);
  struct tm local = {};
  // If the conversion fails, the offset keeps its earlier value, initially zero.
  if (localtime_r(&now, &local) != nullptr) utcOffsetSeconds = local.tm_gmtoff;
}

void WriteLogLine(const char* format, va_list args) {
  time_t now = time(nullptr);
  struct tm local = {};
  char stamp[128] = "";
  if (localtime_r(&now, &local) != nullptr) strftime(stamp, sizeof stamp, "%FT%T%z", &local);
  std::string line = std::string(stamp) + ":";
  va_list copy;
  // The measuring pass uses up an argument list, so it gets a copy and `args` stays usable for the
  // real pass.
  va_copy(copy, args);
  const int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    const size_t start = line.size();
    // The extra byte is room for vsnprintf's terminator, which the second resize cuts off again.
    line.resize(start + static_cast<size_t>(length) + 1);
    vsnprintf(line.data() + start, static_cast<size_t>(length) + 1, format, args);
    line.resize(start + static_cast<size_t>(length));
  }
  line += '\n';
  WriteWhole(line.data(), line.size());
}

void WriteLogLineBySignal(const char* const* pieces, int count) {
  if (!Enabled(kLogError) || signalLogFd < 0) return;
  char line[2048];
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  size_t used = FormatStampBySignal(line, static_cast<long long>(now.tv_sec), utcOffsetSeconds);
  line[used++] = ':';
  // Text beyond the buffer is cut off, and the last byte stays reserved for the newline.
  for (int i = 0; i < count; ++i)
    for (const char* c = pieces[i]; *c != 0 && used < sizeof line - 1; ++c) line[used++] = *c;
  line[used++] = '\n';
  WriteWholeTo(signalLogFd, line, used);
}

void LogVa(int level, const char* format, va_list args) {
  if (Enabled(level)) WriteLogLine(format, args);
}

// A variadic function cannot hand its "..." to another, so each entry point turns it into a
// va_list for LogVa.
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
  if (Enabled(level)) WriteWhole(static_cast<const char*>(bytes), length);
}

void LogFileContents(FILE* stream) {
  if (stream == nullptr) return;
  rewind(stream);
  char block[4096];
  size_t got;
  while ((got = fread(block, 1, sizeof block, stream)) > 0) {
    // The level is checked per block, so the stream is read to its end even when nothing is
    // logged.
    if (Enabled(kLogInfo)) WriteWhole(block, got);
  }
}

void LogCommonError(const Common::Error& error) {
  if (!Enabled(kLogError)) return;
  std::string text = ConvertToNative(FormatErrorChain(error).c_str());
  // The text goes in as an argument, so a percent sign in it is not taken as a format.
  LogError("Error:\n%s\n", text.c_str());
}
