/*
 * Writes a span of milliseconds as hours, minutes and seconds joined by colons, with the
 * milliseconds on request.
 */
#include "text_format/formatters.h"
#include "text_format/text_functions.h"

namespace TextFormat {
namespace {

class TimeSpanFormatImpl final : public TimeSpanFormat {
 public:
  UString Format(std::uint32_t milliseconds, bool withMilliseconds) override {
    // Each remainder drops the larger units before dividing: 45296789 gives 12, 34, 56 and 789.
    // Hours are not carried into days and can reach 1193.
    UString out = FormatUnsignedDecimal(milliseconds / 3600000);
    out.push_back(':');
    out += FormatUnsignedDecimal(milliseconds % 3600000 / 60000);
    out.push_back(':');
    out += FormatUnsignedDecimal(milliseconds % 60000 / 1000);
    if (withMilliseconds) {
      out.push_back('.');
      out += FormatUnsignedDecimal(milliseconds % 1000);
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<TimeSpanFormat>& CreateTimeSpanFormat(std::unique_ptr<TimeSpanFormat>& out) {
  out = std::make_unique<TimeSpanFormatImpl>();
  return out;
}

}  // namespace TextFormat
