#pragma once
// Catalogue messages in the console's character set. Converted texts are
// cached by the address of the message text, so a returned pointer stays valid
// for the rest of the process and is never freed by the caller.

#include "core/common/ustring.h"

// Creates the console converter once. False when it fell back to UTF-8.
bool InitTextConverter();

// The console text of a message; width 0 means no cut. While the text
// interface is not active the text is never cut.
const char* ConsoleText(const unsigned short* message, int width);
const char* ConvertMessageText(const unsigned short* message, int width);

// A string in the console character set, not cached; the caller frees it.
char* ToConsoleText(const Common::UString& text);
