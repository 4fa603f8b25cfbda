#include "products/pondrel/install/msi/linux_install/newt.h"

#include <cstdarg>
#include <cstdlib>

#include "products/pondrel/install/msi/linux_install/temp_files.h"

int TextUiActive = 0;

namespace {

// In every run of line feeds all but the last become blanks.
void JoinParagraphs(char* text) {
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == '\n' && p[1] == '\n') *p = ' ';
  }
}

}  // namespace

void ShowFatalError(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  fprintf(stderr, "%s\n", text);
}

void* CreateMessageTextbox(char* text) {
  JoinParagraphs(text);
  fputs(text, stdout);
  fflush(stdout);
  free(text);
  return nullptr;
}

void* ReadFileAsMessageText(FILE* stream) {
  char* text = ReadWholeFile(stream);
  if (text == nullptr || text[0] == '\0') {
    free(text);
    return nullptr;
  }
  return CreateMessageTextbox(text);
}

void ShowFileInErrorBox(FILE* stream) { ReadFileAsMessageText(stream); }
