// Any pattern through the message-format engine, over arguments of every
// kind: it must neither read outside its input nor fail other than by the
// conversion errors of its subformats. "~" stands for U+F800, the quote mark.
#include <cstdint>
#include <cstdlib>

#include "core/common/assert.h"
#include "core/common/log_dispatch.h"
#include "processor/format/message_format.h"
#include "tests/processor/text_helpers.h"

namespace {

void IgnoreReport(int, int, std::uint32_t, const char*) {}

Processor::Variant* Arguments() {
  static Processor::Variant* arguments = [] {
    setenv("ZORVANI_SAFE_ASSERT", "event", 1);
    SetAssertLogHook(IgnoreReport);
    UseEnglishLocaleAndUtc();
    auto* a = new Processor::Variant[8];
    a[0].SetString(U("hello world /usr/lib/x/y"));
    a[1].SetLong(-1);
    a[2].SetDouble(1536.5);
    a[3].SetDate(86400000);
    a[4].SetULong64(18446744073709551615ull);
    a[5].SetBool(true);
    a[6].SetError(Common::Error(0x40011, "", Common::MakeErrorLocation("a", "f", 1)));
    return a;
  }();
  return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Processor::Variant* arguments = Arguments();
  Processor::String pattern;
  for (size_t i = 0; i < size; ++i)
    pattern.Append(data[i] == '~' ? static_cast<Processor::UChar16>(0xF800) : static_cast<Processor::UChar16>(data[i]));
  Processor::String out;
  try {
    Processor::CreateMessageFormat()->Format(out, pattern, arguments, 8);
  } catch (const Processor::Variant::Error&) {
  }
  return 0;
}
