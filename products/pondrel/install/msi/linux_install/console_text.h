#pragma once
// Catalogue messages in the console's character set. Converted texts are
// cached by the address of the message text, so a returned pointer stays valid
// for the rest of the process and is never freed by the caller.

#include "core/common/ustring.h"
#include "processor/utils/string16.h"

// Creates the console converter once. False when it fell back to UTF-8.
bool InitTextConverter();

// The console text of a message; width 0 means no cut. While the text
// interface is active a text wider than the width comes back cut, ending in
// "...", as a new buffer of its own (not cached) of at most that many
// columns; -1 is the screen's width and -2 six columns less; a width is at
// least 3. While the text interface is not active the text is never cut.
const char* ConsoleText(const unsigned short* message, int width);
const char* ConvertMessageText(const unsigned short* message, int width);

// The message's length in UTF-16 units, caching it as ConsoleText does; 0 for
// an empty text.
unsigned MessageTextLength(const unsigned short* message);

// A string in the console character set, not cached; the caller frees it.
char* ToConsoleText(const Processor::String& text);
char* ToConsoleText(const Common::UString& text);

// How many characters of a console text fit into `width` columns, when the
// text is wider; -1 for an empty text or a negative width.
int CharsFittingWidth(const char* text, int width);
