#pragma once
// Throwing forms of the UTF-8/UTF-16 converters.
#include <string>

#include "core/common/ustring.h"

// Throws Common::Error 0xE60003 when the text cannot be converted.
std::string ConvertToUtf8(const unsigned short* text);
// Converts the string's bytes up to its first 0 byte; throws Common::Error
// 0xE60004 when they are not valid UTF-8.
Common::UString ConvertFromUtf8(const std::string& text);
