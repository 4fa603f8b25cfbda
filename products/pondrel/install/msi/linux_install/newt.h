#pragma once
// Dialogs. Every operation tests TextUiActive first; while it is 0 (unattended
// runs, and everything before the text interface starts) the same call prints
// to standard output (fatal errors to standard error) and returns its preset
// answer, so callers never test the mode themselves. Texts passed in are
// console texts.

#include <newt.h>

#include <cstdio>

#include "products/pondrel/install/msi/linux_install/install_log.h"

// 1 once the newt screen is initialised; never goes back to 0.
extern int TextUiActive;

// Message texts are reflowed to 60 columns, 5 either way, and a message box
// shows at most this many rows before it scrolls.
inline constexpr int kMessageWidth = 60;
inline constexpr int kMessageFlex = 5;
inline constexpr int kMessageRows = 6;

// A window titled `title` holding the text, then `component` or `subgrid`
// (not both), the bottom text and the buttons. Runs until a button is chosen;
// true for the second one. `form` is used when given, else one is made and
// destroyed here. Newt only.
bool RunMessageBox(const char* title, const char* text, const char* bottomText, newtComponent component,
                   newtGrid subgrid, const char* firstLabel, const char* secondLabel, bool defaultSecond,
                   newtComponent focus, newtComponent form);
bool MessageBox(const char* title, const char* text, const char* bottomText, newtComponent component,
                const char* firstLabel, const char* secondLabel, bool defaultSecond);

// True when the second button is chosen; in text mode `defaultSecond`.
bool AskUser(const char* title, const char* text, const char* bottomText, newtComponent component,
             const char* firstLabel, const char* secondLabel, bool defaultSecond);
bool AskUserWithGrid(const char* title, const char* text, const char* bottomText, newtGrid subgrid,
                     const char* firstLabel, const char* secondLabel, bool defaultSecond, newtComponent focus,
                     newtComponent form);

// "Error" box with the text, the details below it and one button. Text mode:
// "%s\n%s\n" on standard output, or the text and a line feed.
void ShowErrorBox(const char* text, const char* details, const char* label);
// As ShowErrorBox; the label defaults to "Close".
void ShowErrorWithDetails(const char* text, const char* details, const char* label);
// A fatal message (cut to 4095 bytes) with the button "Exit"; in text mode
// "%s\n" on standard error.
void ShowFatalError(const char* format, ...) INSTALLER_PRINTF(1, 2);
// The captured output of a failed command; in text mode its text on
// standard output.
void ShowFileInErrorBox(FILE* stream);

// A message with one button; text mode: the text and a line feed on
// standard output. ShowInfo is titled "Message", ShowWarning "Warning".
void ShowMessage(const char* text, const char* label, const char* title);
void ShowInfo(const char* text, const char* label);
void ShowWarning(const char* text, const char* label);
// A warning that needs no answer: with the screen as ShowWarning; text
// mode: an open status line ended, then the text and a line feed on
// standard error.
void ShowWarningLine(const char* text, const char* label);

// A long text in a scrolling box sized from the screen; 1 for the first
// button, 0 for the second. `deleteLabels` names them "Delete" and
// "Do not delete" instead of "Next >" and "Cancel". Text mode: 1.
int AskWithLongText(const char* title, const char* text, int focusFirst, int deleteLabels);

// A window that stays on the screen until CloseStatusWindow; text mode: the
// text without a line feed, and "Done" with one.
void ShowStatusWindow(int width, int height, const char* title, const char* format, ...) INSTALLER_PRINTF(4, 5);
void CloseStatusWindow();
// Text mode: a status line is on the console, waiting for its "Done".
bool ConsoleStatusLineOpen();

// Takes over a malloc'ed text; blank lines between paragraphs become a blank
// at the end of the line. In text mode the text is printed and null returned.
newtComponent CreateMessageTextbox(char* text);
// The stream's whole text as a message; null when the stream gives no text.
newtComponent ReadFileAsMessageText(FILE* stream);

// Layout pieces for the dialogs built elsewhere; newt only.
// The buttons at the right edge; labels default to "Next >" and "Cancel".
newtGrid CreateButtonBar(newtComponent* first, newtComponent* second, const char* firstLabel, const char* secondLabel);
// A box of at most (width - 2, maxWidth) columns: the reflowed text when it
// fits `height` rows, else the text wrapped and scrolling.
newtComponent CreateScrollingTextbox(const char* text, int width, int height, int maxWidth, int maxHeight);
// A checkbox and the text beside it.
newtGrid CreateCheckboxRow(const char* text, int textWidth, bool marked, newtComponent* checkbox);

int GetScreenWidth();
int GetScreenHeight();

// Columns of the first `bytes` bytes of a console text, up to its end or a
// sequence that does not decode; both modes.
int TextWidthOfBytes(const char* text, size_t bytes);
// The same; 0 for a null text or no bytes.
int TextDisplayWidth(const char* text, size_t bytes);
