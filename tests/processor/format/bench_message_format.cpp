// 100,000 one-argument messages, each through a new engine as the installer
// formats them, beside ICU's own MessageFormat doing the same with a new
// formatter each time.
#include <unicode/locid.h>
#include <unicode/msgfmt.h>

#include <chrono>
#include <cstdio>

#include "processor/format/message_format.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  constexpr int kCalls = 100000;
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  const Processor::String pattern = Processor::String().AppendAscii("{0, choice, 0#|1#1 day|1<{0} days}");
  const icu::UnicodeString icuPattern(u"{0,choice,0#|1#1 day|1<{0,number,integer} days}");

  std::size_t ourLength = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    Processor::Variant days;
    days.SetLong(i % 40);
    ourLength += Processor::FormatMessageWithArgument(pattern.Terminated(), days).Length();
  }
  const double ours = Seconds(start);

  std::size_t icuLength = 0;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    status = U_ZERO_ERROR;
    icu::MessageFormat format(icuPattern, status);
    const icu::Formattable days(static_cast<std::int32_t>(i % 40));
    icu::UnicodeString text;
    icu::FieldPosition position(icu::FieldPosition::DONT_CARE);
    format.format(&days, 1, text, position, status);
    icuLength += static_cast<std::size_t>(text.length());
  }
  const double icu = Seconds(start);

  std::printf(
      "message format, %d one-argument choice messages, a new engine each: %.3f s, ICU MessageFormat %.3f s, "
      "ratio %.2f (texts %s)\n",
      kCalls, ours, icu, icu > 0 ? ours / icu : 0.0, ourLength == icuLength ? "equal" : "DIFFER");
  return 0;
}
