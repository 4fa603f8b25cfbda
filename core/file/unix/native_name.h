// File names between UTF-16 and the system's code page.
//
// A byte that the code page cannot decode travels through UTF-16 as U+F800
// plus the byte (U+F880 to U+F8FF for 0x80 to 0xFF); on the way back every
// unit of that range becomes its byte again, so names read from the system
// come back unchanged.
#pragma once

#include <string>

#include "core/common/ustring.h"

// Both give an empty string when the conversion fails.
std::string ConvertToNative(const unsigned short* name);
Common::UString ConvertFromNative(const char* name);
