/*
 * Wraps the shared converters so that their failure results become thrown errors, which leaves a
 * caller with either the converted text or an exception.
 */
#include "enterprise/common/strings/utf8.h"

#include "core/common/error.h"
#include "core/common/resource/message_table.h"
#include "core/common/text_conversion.h"

namespace {
constexpr const char kSource[] = "enterprise/common/strings/utf8";
}

std::string ConvertToUtf8(const unsigned short* text) {
  std::string out;
  // The first member of the returned pair tells success; kUpToNul replaces a length the bare
  // pointer cannot supply.
  if (!Utf16ToUtf8(out, text, kUpToNul).first)
    throw Common::Error(0xE60003, GetMessageText(MSG_UTF16_TO_UTF8_FAILED),
                        Common::MakeErrorLocation(kSource, "ConvertToUtf8", 21));
  return out;
}

Common::UString ConvertFromUtf8(const std::string& text) {
  Common::UString out;
  if (!Utf8ToUtf16(out, text.data(), text.size()))
    throw Common::Error(0xE60004, GetMessageText(MSG_UTF8_TO_UTF16_FAILED),
                        Common::MakeErrorLocation(kSource, "ConvertFromUtf8", 32));
  return out;
}
