/*
 * Pins down the text that FormatErrorChain makes of an error chain, compared as UTF-8 so that the
 * expected values can be plain literals. The first node starts with "Error", its reasons with "|
 * error" after a line holding only a bar, and the last line has no line break. Codes, ids and
 * number properties are printed in hexadecimal.
 */
#include "core/common/error_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/common/error.h"
#include "core/common/text_conversion.h"
#include "enterprise/common/strings/utf8.h"

namespace {

using Common::Error;
using Common::ErrorLocation;

std::string Utf8(const Common::UString& text) { return ConvertToUtf8(text.c_str()); }

const std::string kModule = "| $module: dornick_Fennwave_lxa64_22750";

TEST(FormatErrorChain, EmptyErrorIsSuccess) {
  EXPECT_EQ(Utf8(FormatErrorChain(Error())), "Success");
  // Code 0 means success even when a text and a location are given.
  EXPECT_EQ(Utf8(FormatErrorChain(Error(0, "ignored", ErrorLocation{1, "f", "g", 2}))), "Success");
}

TEST(FormatErrorChain, OneNode) {
  const unsigned short text[] = {'b', 'a', 'd', '\n', 't', 'e', 'x', 't', 0};
  const Error error(0xE60004, text, ErrorLocation{0xabc, "enterprise/common/strings/utf8", "ConvertFromUtf8", 32});
  EXPECT_EQ(Utf8(FormatErrorChain(error)),
            "Error 0xe60004: bad\n| text\n"
            "| line: 0xabc\n"
            "| file: enterprise/common/strings/utf8:32\n"
            "| function: ConvertFromUtf8\n" +
                kModule);
}

TEST(FormatErrorChain, ChainWithReason) {
  Error error(0x40011, "Not found", ErrorLocation{0x10, "core/file/unix/posix_file", "Open", 5});
  error.AddPosixErrorAt(2, ErrorLocation{0, nullptr, nullptr, 0});
  EXPECT_EQ(Utf8(FormatErrorChain(error)),
            "Error 0x40011: Not found\n"
            "| line: 0x10\n"
            "| file: core/file/unix/posix_file:5\n"
            "| function: Open\n" +
                kModule +
                "\n|\n"
                "| error 0xfff1: No such file or directory\n"
                "| line: 0x0\n"
                "| code: 0x2\n" +
                kModule);
}

TEST(FormatErrorChain, OutOfMemoryNodeHasNoText) {
  // A reference is taken first, so that the Error which adopts the node has one of its own.
  Common::AddRefErrorInfo(Common::ErrorInfo::OutOfMemory());
  const Error error = Error::Adopt(Common::ErrorInfo::OutOfMemory());
  EXPECT_EQ(Utf8(FormatErrorChain(error)), "Error 0xfff2\n| line: 0x0\n" + kModule);
}

TEST(FormatErrorChain, PropertiesOfEveryType) {
  // A read-back node carries 8-bit, UTF-16 and number properties.
  const std::string blob = std::string("\x01\x05\x00\x00\x00", 5) + std::string(8, '\0') + "t" + '\0' + "a" + '\0' +
                           "A" + "x\ny" + '\0' +                   //
                           "w" + '\0' + "W" + "\xC3\xA9" + '\0' +  //
                           "n" + '\0' + "N" + std::string("\xff\0\0\0\0\0\0\0", 8) + '\0';
  const Error error = Common::DeserializeErrorChain(reinterpret_cast<const unsigned char*>(blob.data()),
                                                    static_cast<std::uint32_t>(blob.size()));
  // No $module or file line is expected, since a read-back node has only what its blob holds. The
  // eight bytes starting with FF are the number 255.
  EXPECT_EQ(Utf8(FormatErrorChain(error)), "Error 0x5: t\n| line: 0x0\n| a: x\n| y\n| w: \xC3\xA9\n| n: 0xff");
}

}  // namespace
