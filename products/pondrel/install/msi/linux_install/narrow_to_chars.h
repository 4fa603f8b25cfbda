#pragma once
// UTF-16 text as 8-bit characters for the places that want plain bytes
// (package names, paths): each code unit keeps only its low byte, so text
// outside Latin-1 comes out garbled. Use Utf16ToUtf8 for anything a person
// reads.
#include <memory>

#include "core/common/ustring.h"

// A null text gives a null result; otherwise a new array of the text's length
// plus one, holding each unit's low 8 bits and ending with NUL.
void NarrowToChars(std::unique_ptr<char[]>& result, const Common::UChar16* text);
