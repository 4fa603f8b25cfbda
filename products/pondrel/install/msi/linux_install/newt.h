#pragma once
// Dialogs. Every operation tests TextUiActive first; while it is 0 (unattended
// runs, and everything before the text interface starts) the same call prints
// to standard output or standard error instead.

#include <cstdio>

#include "products/pondrel/install/msi/linux_install/install_log.h"

// 1 once the newt screen is initialised; never goes back to 0.
extern int TextUiActive;

// A fatal message (cut to 4095 bytes); in text mode "%s\n" on standard error.
void ShowFatalError(const char* format, ...) INSTALLER_PRINTF(1, 2);

// The captured output of a failed command; in text mode its text on
// standard output.
void ShowFileInErrorBox(FILE* stream);

// Takes over a malloc'ed text; blank lines between paragraphs become a blank
// at the end of the line. In text mode the text is printed and null returned.
void* CreateMessageTextbox(char* text);

// The stream's whole text as a message; null when the stream gives no text.
void* ReadFileAsMessageText(FILE* stream);
