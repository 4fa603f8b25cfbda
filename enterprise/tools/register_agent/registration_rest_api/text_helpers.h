#pragma once
// Text helpers of the registration code, also used by the installer's runtime.
#include <cstdint>
#include <string>

#include "core/common/error.h"

// The UTF-16 text (NUL-terminated) as UTF-8; empty for null.
std::string Utf16ToUtf8String(const unsigned short* text);

// The error chain as rendered for logs, in UTF-8.
std::string ErrorToUtf8String(const Common::Error& error);

// Patterns with "{0}" (and "{1}") replaced by the arguments; numbers are
// decimal, null texts count as empty.
std::string FormatWithNumber(const std::string& pattern, std::uint32_t number);
std::string FormatWithStringAndNumber(const std::string& pattern, const char* text, std::uint64_t number);
std::string FormatWithUtf16AndNumber(const std::string& pattern, const unsigned short* text, std::uint64_t number);
std::string FormatWithSignedAndUnsigned(const char* pattern, std::int64_t first, std::uint32_t second);

// Standard Base64 with "=" padding and no line breaks.
std::string EncodeBase64(const std::string& bytes);
