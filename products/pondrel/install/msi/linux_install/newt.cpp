/*
 * Shows messages, questions and status texts either as newt windows or as plain console output,
 * depending on TextUiActive. The dialogs with buttons are laid out as a grid, moved into a form
 * and run until a button is chosen; the message and question calls end in RunMessageBox, while the
 * long-text question builds its own window. In text mode questions return their preset answer.
 * There an open status line is shared state: messages printed meanwhile end it first, and closing
 * the status completes it with "Done".
 */
#include "products/pondrel/install/msi/linux_install/newt.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "core/common/assert.h"
#include "core/common/resource/message_table.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/temp_files.h"

int TextUiActive = 0;

namespace {

constexpr const char kSourceName[] = "products/pondrel/install/msi/linux_install/newt";

const char* Catalogue(MessageId id) { return ConsoleText(GetMessageText(id), 0); }

// Without the screen a status line stays open until it is closed with
// "Done"; a failure meanwhile ends it first, so that no text joins it.
bool statusLineOpen = false;

void EndOpenStatusLine() {
  if (!statusLineOpen) return;
  statusLineOpen = false;
  fputs("\n", stdout);
  fflush(stdout);
}

// In every run of line feeds all but the last become blanks.
void JoinParagraphs(char* text) {
  // Works in place without changing the length: "a\n\n\nb" becomes "a", two blanks, one line feed,
  // "b".
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == '\n' && p[1] == '\n') *p = ' ';
  }
}

// newt takes texts it does not change as char*.
char* Mutable(const char* text) { return const_cast<char*>(text); }

// A wrapped box of the reflowed text, at most kMessageRows high, scrolling
// beyond that.
newtComponent ReflowedMessageBox(const char* text, int rowLimit) {
  int width = 0;
  int height = 0;
  char* reflowed = newtReflowText(Mutable(text), kMessageWidth, kMessageFlex, kMessageFlex, &width, &height);
  int flags = NEWT_FLAG_WRAP;
  // A limit of 0 means none. With a limit of 6, a text of 9 rows gets a 6-row box that scrolls;
  // one of 4 rows keeps its 4.
  if (rowLimit > 0 && height > rowLimit) {
    height = rowLimit;
    flags |= NEWT_FLAG_SCROLL;
  }
  newtComponent box = newtTextbox(-1, -1, width, height, flags);
  newtTextboxSetText(box, reflowed);
  // newtReflowText allocates its result and the textbox keeps its own copy, so the buffer is
  // released here.
  free(reflowed);
  return box;
}

// Runs the form until one of the buttons is chosen. Hot keys (F12 among
// them) and other components run it again. A form that reports an error
// (its terminal is gone) would only report it again: the dialog then ends
// with `onError`.
newtComponent RunUntilButton(newtComponent form, newtComponent first, newtComponent second, newtComponent onError) {
  for (;;) {
    newtExitStruct exit = {};
    newtFormRun(form, &exit);
    if (exit.reason == newtExitStruct::NEWT_EXIT_ERROR) return onError;
    if (exit.reason != newtExitStruct::NEWT_EXIT_COMPONENT) continue;
    // The null test matters for dialogs with one button, where there is no second component to
    // compare with.
    if (exit.u.co == first || (second != nullptr && exit.u.co == second)) return exit.u.co;
  }
}

std::string FormatText(const char* format, va_list args) {
  // Grows by 1000 bytes until the text fits.
  std::string text(1000, '\0');
  for (;;) {
    va_list copy;
    // vsnprintf uses up the list it is given, so each pass works on a fresh copy.
    va_copy(copy, args);
    int needed = vsnprintf(text.data(), text.size(), format, copy);
    va_end(copy);
    // A formatting error gives an empty text instead of another round.
    if (needed < 0) return {};
    // The result excludes the NUL, so the comparison is strict: 999 bytes fit into 1000, while
    // 1000 bytes need the next size, 2000.
    if (static_cast<size_t>(needed) < text.size()) {
      text.resize(static_cast<size_t>(needed));
      return text;
    }
    text.resize(text.size() + 1000);
  }
}

void PrintMessage(const char* text) {
  EndOpenStatusLine();
  fprintf(stdout, "%s\n", text != nullptr ? text : "");
  fflush(stdout);
}

// A text that is a message of its own: after an open status line, and
// ended with a line end when it has none.
void PrintWholeLines(const char* text) {
  EndOpenStatusLine();
  const size_t length = strlen(text);
  fputs(text, stdout);
  if (length > 0 && text[length - 1] != '\n') fputc('\n', stdout);
  fflush(stdout);
}

}  // namespace

bool RunMessageBox(const char* title, const char* text, const char* bottomText, newtComponent component,
                   newtGrid subgrid, const char* firstLabel, const char* secondLabel, bool defaultSecond,
                   newtComponent focus, newtComponent form) {
  // Both would go into the same grid row, so at most one may be given.
  DORNICK_ASSERT_AT(component == nullptr || subgrid == nullptr, kSourceName, __LINE__);
  // Only a form made here is destroyed here; a caller's form outlives the dialog along with the
  // components added to it, so the caller can still read their state.
  newtComponent ownForm = form == nullptr ? newtForm(nullptr, nullptr, 0) : nullptr;
  newtComponent useForm = form != nullptr ? form : ownForm;
  // Rows from the top: text, component or subgrid, bottom text, buttons. A row whose part is null
  // stays empty.
  newtGrid grid = newtCreateGrid(1, 4);
  if (text != nullptr)
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, ReflowedMessageBox(text, 0), 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  if (component != nullptr)
    newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, component, 0, 1, 0, 0, 0, 0);
  else if (subgrid != nullptr)
    newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, subgrid, 0, 1, 0, 0, NEWT_ANCHOR_LEFT, 0);
  if (bottomText != nullptr)
    newtGridSetField(grid, 0, 2, NEWT_GRID_COMPONENT, ReflowedMessageBox(bottomText, 0), 0, 1, 0, 0, NEWT_ANCHOR_LEFT,
                     0);
  newtComponent first = nullptr;
  newtComponent second = nullptr;
  newtGrid buttons = secondLabel != nullptr
                         ? newtButtonBar(Mutable(firstLabel), &first, Mutable(secondLabel), &second, nullptr)
                         : newtButtonBar(Mutable(firstLabel), &first, nullptr);
  newtGridSetField(grid, 0, 3, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, 0, 0, NEWT_GRID_FLAG_GROWX);
  // Opens the window and places the grid in it; the matching newtPopWindow is at the end.
  newtGridWrappedWindow(grid, Mutable(title));
  newtGridAddComponentsToForm(grid, useForm, 1);
  // Frees the grid and its subgrids, which are layout only. The components now belong to the form.
  newtGridFree(grid, 1);

  // An explicit focus wins over the default button. With one button, defaultSecond has nothing to
  // select and the first gets the focus.
  if (focus != nullptr)
    newtFormSetCurrent(useForm, focus);
  else
    newtFormSetCurrent(useForm, defaultSecond && second != nullptr ? second : first);
  newtComponent chosen = RunUntilButton(useForm, first, second, defaultSecond ? second : first);
  // With one button and defaultSecond set, a form error yields null, which equals the null second;
  // the first test keeps that from counting as the second button.
  bool result = second != nullptr && chosen == second;
  if (ownForm != nullptr) newtFormDestroy(ownForm);
  newtPopWindow();
  return result;
}

bool MessageBox(const char* title, const char* text, const char* bottomText, newtComponent component,
                const char* firstLabel, const char* secondLabel, bool defaultSecond) {
  return RunMessageBox(title, text, bottomText, component, nullptr, firstLabel, secondLabel, defaultSecond, nullptr,
                       nullptr);
}

bool AskUser(const char* title, const char* text, const char* bottomText, newtComponent component,
             const char* firstLabel, const char* secondLabel, bool defaultSecond) {
  // In text mode the question is not printed; only the preset answer comes back.
  if (!TextUiActive) return defaultSecond;
  return MessageBox(title, text, bottomText, component, firstLabel, secondLabel, defaultSecond);
}

bool AskUserWithGrid(const char* title, const char* text, const char* bottomText, newtGrid subgrid,
                     const char* firstLabel, const char* secondLabel, bool defaultSecond, newtComponent focus,
                     newtComponent form) {
  if (!TextUiActive) return defaultSecond;
  return RunMessageBox(title, text, bottomText, nullptr, subgrid, firstLabel, secondLabel, defaultSecond, focus, form);
}

void ShowErrorBox(const char* text, const char* details, const char* label) {
  if (!TextUiActive) {
    // Ends a pending status line so the error starts on a line of its own.
    EndOpenStatusLine();
    if (details != nullptr)
      fprintf(stdout, "%s\n%s\n", text, details);
    else
      fprintf(stdout, "%s\n", text);
    fflush(stdout);
    return;
  }
  // CreateMessageTextbox changes and frees its text, so it gets a copy and the caller's details
  // stay untouched.
  newtComponent box = details != nullptr ? CreateMessageTextbox(strdup(details)) : nullptr;
  MessageBox(Catalogue(MSG_DLG_ERROR), text, nullptr, box, label, nullptr, false);
}

void ShowErrorWithDetails(const char* text, const char* details, const char* label) {
  ShowErrorBox(text, details, label != nullptr ? label : Catalogue(MSG_DLG_CLOSE));
}

void ShowFatalError(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to fit the buffer, always with a closing NUL.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (!TextUiActive) {
    EndOpenStatusLine();
    fprintf(stderr, "%s\n", text);
    return;
  }
  ShowErrorBox(text, nullptr, Catalogue(MSG_DLG_EXIT));
}

// Owns the text from here on: it is edited in place and freed in both modes, so it must come from
// malloc and must not be used by the caller afterwards.
newtComponent CreateMessageTextbox(char* text) {
  JoinParagraphs(text);
  if (!TextUiActive) {
    PrintWholeLines(text);
    fflush(stdout);
    free(text);
    return nullptr;
  }
  newtComponent box = ReflowedMessageBox(text, kMessageRows);
  free(text);
  return box;
}

newtComponent ReadFileAsMessageText(FILE* stream) {
  char* text = ReadWholeFile(stream);
  // An empty text is released here, as nothing takes it over; free accepts the null case.
  if (text == nullptr || text[0] == '\0') {
    free(text);
    return nullptr;
  }
  return CreateMessageTextbox(text);
}

void ShowFileInErrorBox(FILE* stream) {
  // Done before reading, so that an open status line ends even when the stream turns out to be
  // empty.
  if (!TextUiActive) EndOpenStatusLine();
  // In text mode this call already prints the text. With the screen, a null box for an empty
  // stream leaves a dialog with only its title and button.
  newtComponent box = ReadFileAsMessageText(stream);
  if (!TextUiActive) return;
  MessageBox(Catalogue(MSG_DLG_ERROR), nullptr, nullptr, box, Catalogue(MSG_DLG_EXIT), nullptr, false);
}

void ShowMessage(const char* text, const char* label, const char* title) {
  if (!TextUiActive) {
    PrintMessage(text);
    return;
  }
  MessageBox(title, nullptr, nullptr, ReflowedMessageBox(text, kMessageRows), label, nullptr, false);
}

void ShowInfo(const char* text, const char* label) { ShowMessage(text, label, Catalogue(MSG_DLG_MESSAGE)); }

void ShowWarning(const char* text, const char* label) { ShowMessage(text, label, Catalogue(MSG_DLG_WARNING)); }

void ShowWarningLine(const char* text, const char* label) {
  if (TextUiActive) {
    ShowWarning(text, label);
    return;
  }
  // The status line is on standard output and the warning on standard error; ending and flushing
  // the former first keeps them from running together on a terminal.
  EndOpenStatusLine();
  fprintf(stderr, "%s\n", text);
}

int AskWithLongText(const char* title, const char* text, int focusFirst, int deleteLabels) {
  if (!TextUiActive) return 1;
  int cols = 0;
  int rows = 0;
  newtGetScreenSize(&cols, &rows);
  // The space left beside the borders and buttons, then the preferred maximum as a share of the
  // screen. On an 80 by 24 screen this passes 77 and 13, then 60 and 18.
  newtComponent box = CreateScrollingTextbox(text, cols - 3, rows - 11, cols * 60 / 80, rows * 18 / 24);
  newtComponent first = nullptr;
  newtComponent second = nullptr;
  newtGrid buttons = deleteLabels
                         ? CreateButtonBar(&first, &second, Catalogue(MSG_DLG_DELETE), Catalogue(MSG_DLG_DO_NOT_DELETE))
                         : CreateButtonBar(&first, &second, nullptr, nullptr);
  newtGrid grid = newtCreateGrid(1, 2);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, -1, 0, NEWT_GRID_FLAG_GROWX);
  newtComponent form = newtForm(nullptr, nullptr, 0);
  newtGridWrappedWindow(grid, Mutable(title));
  newtGridAddComponentsToForm(grid, form, 1);
  newtGridFree(grid, 1);
  newtFormSetCurrent(form, focusFirst == 1 ? first : second);
  // If the form fails, the focused button counts as chosen: 1 when focusFirst is 1, otherwise 0.
  newtComponent chosen = RunUntilButton(form, first, second, focusFirst == 1 ? first : second);
  newtFormDestroy(form);
  newtPopWindow();
  return chosen == first ? 1 : 0;
}

void ShowStatusWindow(int width, int height, const char* title, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatText(format, args);
  va_end(args);
  if (!TextUiActive) {
    fputs(text.c_str(), stdout);
    fflush(stdout);
    // A text that ends with a line feed, or is empty, leaves no line open for later messages to
    // end.
    statusLineOpen = !text.empty() && text.back() != '\n';
    return;
  }
  newtCenteredWindow(width, height, title);
  // The text starts one cell inside the window and leaves one free on each side; at least one
  // column and row remain for tiny windows.
  newtComponent box = newtTextbox(1, 1, std::max(width - 2, 1), std::max(height - 2, 1), NEWT_FLAG_WRAP);
  newtTextboxSetText(box, text.c_str());
  newtComponent form = newtForm(nullptr, nullptr, 0);
  newtFormAddComponent(form, box);
  // Drawn and refreshed without running the form, so the call returns at once and the work can go
  // on behind the window.
  newtDrawForm(form);
  newtRefresh();
  // Destroying the form leaves the drawn window in place; CloseStatusWindow pops it, so each call
  // needs its counterpart.
  newtFormDestroy(form);
}

bool ConsoleStatusLineOpen() { return statusLineOpen; }

void CloseStatusWindow() {
  if (!TextUiActive) {
    // Cleared without printing a line feed, so "Done" lands right behind the status text. If a
    // message has ended that line meanwhile, "Done" stands on its own line.
    statusLineOpen = false;
    fputs("Done\n", stdout);
    fflush(stdout);
    return;
  }
  newtPopWindow();
}

// The components are returned through the pointers so that the caller can compare them with the
// one that ended the form. Without a place for a second, the bar has one button.
newtGrid CreateButtonBar(newtComponent* first, newtComponent* second, const char* firstLabel, const char* secondLabel) {
  DORNICK_ASSERT_AT(first != nullptr, kSourceName, __LINE__);
  *first = newtButton(0, 0, firstLabel != nullptr ? firstLabel : Catalogue(MSG_DLG_NEXT));
  newtGrid buttons;
  if (second != nullptr) {
    *second = newtButton(0, 0, secondLabel != nullptr ? secondLabel : Catalogue(MSG_DLG_CANCEL));
    buttons = newtCreateGrid(2, 1);
    newtGridSetField(buttons, 0, 0, NEWT_GRID_COMPONENT, *first, 0, 0, 0, 0, 0, 0);
    // Two columns of padding separate the second button from the first.
    newtGridSetField(buttons, 1, 0, NEWT_GRID_COMPONENT, *second, 2, 0, 0, 0, 0, 0);
  } else {
    buttons = newtCreateGrid(1, 1);
    newtGridSetField(buttons, 0, 0, NEWT_GRID_COMPONENT, *first, 0, 0, 0, 0, 0, 0);
  }
  newtGrid bar = newtCreateGrid(2, 1);
  // The empty label takes up all spare width and so pushes the buttons to the right edge.
  newtGridSetField(bar, 0, 0, NEWT_GRID_COMPONENT, newtLabel(-1, -1, ""), 0, 0, 0, 0, NEWT_ANCHOR_RIGHT,
                   NEWT_GRID_FLAG_GROWX);
  newtGridSetField(bar, 1, 0, NEWT_GRID_SUBGRID, buttons, 0, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
  return bar;
}

newtComponent CreateScrollingTextbox(const char* text, int width, int height, int maxWidth, int maxHeight) {
  // With width 77 and maxWidth 60 the box is 60 wide, and the reflow below may go 15 columns
  // narrower. When width - 2 is the smaller bound, that slack is 0.
  int boxWidth = std::min(width - 2, maxWidth);
  int reflowedWidth = 0;
  int reflowedHeight = 0;
  char* reflowed = newtReflowText(Mutable(text), boxWidth, width - 2 - boxWidth, 0, &reflowedWidth, &reflowedHeight);
  newtComponent box;
  // The choice depends on height alone; maxHeight only limits the scrolling box. With 13 and 18, a
  // text of 20 rows scrolls in 13.
  if (reflowedHeight > height) {
    box = newtTextbox(-1, -1, boxWidth, std::min(height, maxHeight), NEWT_FLAG_WRAP | NEWT_FLAG_SCROLL);
    // The original text goes in here, as this box wraps it itself; the other branch needs the line
    // breaks of the reflowed copy.
    newtTextboxSetText(box, text);
  } else {
    box = newtTextbox(-1, -1, reflowedWidth, reflowedHeight, 0);
    newtTextboxSetText(box, reflowed);
  }
  free(reflowed);
  return box;
}

newtGrid CreateCheckboxRow(const char* text, int textWidth, bool marked, newtComponent* checkbox) {
  newtGrid row = newtCreateGrid(2, 1);
  // A "*" marks the box as set and a blank as unset. Its own label is empty because the text
  // beside it can span several lines.
  newtComponent box = newtCheckbox(-1, -1, "", marked ? '*' : ' ', nullptr, nullptr);
  newtGridSetField(row, 0, 0, NEWT_GRID_COMPONENT, box, 0, 1, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtComponent label = newtTextboxReflowed(-1, -1, Mutable(text), textWidth, 0, 0, 0);
  newtGridSetField(row, 1, 0, NEWT_GRID_COMPONENT, label, 0, 1, 0, 0, NEWT_ANCHOR_LEFT, 0);
  if (checkbox != nullptr) *checkbox = box;
  return row;
}

// Asks newt at each call, so it follows the current size and needs the screen to be started.
int GetScreenWidth() {
  int cols = 0;
  int rows = 0;
  newtGetScreenSize(&cols, &rows);
  return cols;
}

int GetScreenHeight() {
  int cols = 0;
  int rows = 0;
  newtGetScreenSize(&cols, &rows);
  return rows;
}

// Decodes by the current locale and counts terminal columns, not characters. In UTF-8, a
// three-byte CJK character adds 2, but with only two of its bytes inside the limit it adds nothing
// and ends the count.
int TextWidthOfBytes(const char* text, size_t bytes) {
  std::mbstate_t state{};
  size_t offset = 0;
  int columns = 0;
  while (offset < bytes && text[offset] != '\0') {
    wchar_t wide = 0;
    const size_t used = std::mbrtowc(&wide, text + offset, bytes - offset, &state);
    // These are the NUL, an invalid sequence and one cut off by the limit; the columns counted so
    // far are returned.
    if (used == 0 || used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) break;
    offset += used;
    const int width = wcwidth(wide);
    // wcwidth gives -1 for control characters and 0 for combining ones; neither may reduce or
    // widen the sum.
    if (width > 0) columns += width;
  }
  return columns;
}

int TextDisplayWidth(const char* text, size_t bytes) {
  if (text == nullptr || bytes == 0) return 0;
  return TextWidthOfBytes(text, bytes);
}
