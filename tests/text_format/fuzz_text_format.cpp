// Any pattern through the TextFormat engine, over arguments of every kind:
// it must neither read outside its input nor fail other than by reports.
// "~" stands for U+F800, the quote mark.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/common/assert.h"
#include "tests/text_format/text_format_helpers.h"
#include "text_format/message_format.h"

namespace {

void IgnoreReport(int, int, std::uint32_t, const char*) {}

const TextFormat::FormatArgument* Arguments() {
  static const TextFormat::FormatArgument* arguments = [] {
    setenv("ZORVANI_SAFE_ASSERT", "event", 1);
    SetAssertLogHook(IgnoreReport);
    UseEnglishLocaleAndUtc();
    DateTime date;
    date.Init(DateTime::KindUtc, 2024, 3, 5, 14, 7, 9, 0, 0);
    Common::Error error(0x40011, "Not found.", Common::MakeErrorLocation("core/file/dir", "Open", 7));
    error.AddReason(Common::Error(0xE60001, "Empty tokens are not allowed.", DORNICK_ERROR_HERE));
    return new TextFormat::FormatArgument[6]{1536.5,
                                             std::int64_t{-1},
                                             std::uint64_t{18446744073709551615ull},
                                             W("hello wonderful world /usr/lib/one/two/file.txt"),
                                             date,
                                             TextFormat::ErrorArgument(error)};
  }();
  return arguments;
}

// A width of millions pads the output to millions of units: that is an
// allocation the catalogue asked for, not a fault of the scanner.
bool HugeNumber(const std::uint8_t* data, std::size_t size) {
  std::size_t digits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    digits = data[i] >= '0' && data[i] <= '9' ? digits + 1 : 0;
    if (digits > 6) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TextFormat::FormatArgument* arguments = Arguments();
  if (HugeNumber(data, size)) return 0;
  TextFormat::UString pattern;
  for (std::size_t i = 0; i < size; ++i) pattern.push_back(data[i] == '~' ? 0xF800 : data[i]);
  std::unique_ptr<TextFormat::MessageFormat> format;
  TextFormat::CreateMessageFormat(format);
  format->Format(pattern, arguments, 6);
  return 0;
}
