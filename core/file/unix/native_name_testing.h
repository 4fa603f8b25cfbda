// Test seam of the native file-name conversion.
#pragma once

// Names the code page of the converter instead of ICU's default; takes
// effect only before the first conversion of the process. (ICU built with
// U_CHARSET_IS_UTF8 ignores ucnv_setDefaultName, so tests cannot choose the
// default code page themselves.)
void SetNativeCodePageForTesting(const char* codePage);
