/*
 * Each call asks a factory for a format, lets it write into an empty local string and returns that
 * string.
 */
#include "processor/utils/variant_formatting.h"

#include "processor/format/date_format.h"
#include "processor/format/message_format.h"

namespace Processor {

String FormatVariantMessage(const UChar16* pattern, const Variant* arguments, int count) {
  String out;
  CreateMessageFormat()->Format(out, String(pattern), arguments, count);
  return out;
}

String FormatVariantDate(double date) {
  String out;
  CreateDateFormat(0)->Format(out, &date);
  return out;
}

}  // namespace Processor
