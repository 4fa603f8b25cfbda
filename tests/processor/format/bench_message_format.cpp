// 100,000 one-argument messages, each through a new engine as the installer
// formats them, beside ICU's own MessageFormat doing the same with a new
// formatter each time; the two sides alternate, and every text of ours is
// compared with ICU's.
#include <unicode/locid.h>
#include <unicode/msgfmt.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "processor/format/message_format.h"
#include "tests/core/common/bench_support.h"

namespace {

constexpr int kCalls = 100000;

// One pattern for both sides.
constexpr char kPattern[] = "{0, choice, 0#|1#1 day|1<{0} days}";

const Processor::String& Pattern() {
  static const Processor::String pattern = Processor::String().AppendAscii(kPattern);
  return pattern;
}

const icu::UnicodeString kIcuPattern(kPattern, -1, icu::UnicodeString::kInvariant);

Processor::String Ours(int call) {
  Processor::Variant days;
  days.SetLong(call % 40);
  return Processor::FormatMessageWithArgument(Pattern().Terminated(), days);
}

icu::UnicodeString Icu(int call) {
  UErrorCode status = U_ZERO_ERROR;
  icu::MessageFormat format(kIcuPattern, status);
  const icu::Formattable days(static_cast<std::int32_t>(call % 40));
  icu::UnicodeString text;
  icu::FieldPosition position(icu::FieldPosition::DONT_CARE);
  format.format(&days, 1, text, position, status);
  return U_SUCCESS(status) ? text : icu::UnicodeString(u"<failed>");
}

// Both sides' texts of every call, unit by unit; the first that differs.
int FirstDifference() {
  for (int i = 0; i < kCalls; ++i) {
    const Processor::String ours = Ours(i);
    const icu::UnicodeString icu = Icu(i);
    if (icu != icu::UnicodeString(reinterpret_cast<const char16_t*>(ours.Terminated()),
                                  static_cast<std::int32_t>(ours.Length())))
      return i;
  }
  return -1;
}

}  // namespace

int main() {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);

  std::vector<double> ours, icu;
  std::size_t sink = 0;
  for (int round = 0; round < Bench::kMinimumRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) sink += Ours(i).Length();
    ours.push_back(Bench::Seconds(start));
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) sink += static_cast<std::size_t>(Icu(i).length());
    icu.push_back(Bench::Seconds(start));
  }
  const int differs = FirstDifference();
  char what[160];
  std::snprintf(what, sizeof what, "message format, %d one-argument choice messages, a new engine each (%s)", kCalls,
                differs < 0 ? "every text equal" : "TEXTS DIFFER");
  Bench::PrintTimes(what, "ICU MessageFormat", ours, icu);
  if (differs >= 0) std::fprintf(stderr, "bench_message_format: call %d gives another text than ICU's\n", differs);
  return sink > 0 && differs < 0 ? 0 : 1;
}
