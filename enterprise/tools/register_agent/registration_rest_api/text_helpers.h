#pragma once
// Text helpers of the registration code, also used by the installer's runtime.
#include <cstdint>
#include <string>

// The UTF-16 text (NUL-terminated) as UTF-8; empty for null.
std::string Utf16ToUtf8String(const unsigned short* text);

// The pattern with "{0}" replaced by the number in decimal.
std::string FormatWithNumber(const std::string& pattern, std::uint32_t number);
