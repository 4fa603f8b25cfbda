/*
 * Provides throw-away streams, directory creation and a few descriptor and environment helpers. A
 * capture stream is tried in memory first and falls back to the disk file, whose failures end in a
 * FatalError made of the path and the system's error text. The other functions throw no FatalError
 * of their own: they answer with a return value, or leave things as they were.
 */
#include "products/pondrel/install/msi/linux_install/temp_files.h"

#include <libgen.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/linex/linux_misc.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/product_paths.h"
#include "products/pondrel/install/msi/linux_install/system_probes.h"

namespace {

[[noreturn]] void ThrowTempFileError(const char* path, int error) {
  std::string pattern = ConsoleText(GetMessageText(MSG_TMP_CREATE_FAILED), 0);
  FatalError failure;
  failure.Format("%s", FormatWithTwoArgs(pattern, path, strerror(error)).c_str());
  throw failure;
}

}  // namespace

FILE* CreateTempFile() {
  char* path = MakeTempPath("dornick.XXXXXX");
  if (path == nullptr) ThrowTempFileError("dornick.XXXXXX", ENOMEM);
  // Kept apart from the name, because mkstemp writes into its argument and the error text names
  // the pattern.
  const std::string pattern = path;
  free(path);
  std::string name = pattern;
  int fd = mkstemp(name.data());
  if (fd < 0) ThrowTempFileError(pattern.c_str(), errno);
  FILE* stream = fdopen(fd, "w+");
  if (stream == nullptr) {
    // Saved first, since unlink and SafeClose may change errno.
    int error = errno;
    unlink(name.c_str());
    SafeClose(fd);
    ThrowTempFileError(name.c_str(), error);
  }
  unlink(name.c_str());
  return stream;
}

FILE* CreateCaptureFile() {
  const int fd = memfd_create("dornick-capture", MFD_CLOEXEC);
  if (fd < 0) return CreateTempFile();
  FILE* stream = fdopen(fd, "w+");
  if (stream == nullptr) {
    SafeClose(fd);
    return CreateTempFile();
  }
  return stream;
}

int MakeDirectories(const char* path, mode_t mode) {
  if (path == nullptr) return 1;
  if (strcmp(path, ".") == 0 || strcmp(path, "/") == 0) return 0;
  std::string copy = path;
  // dirname may write into its argument, hence the copy. Parents come first: for "/a/b" the calls
  // go up to "/", then make "/a" and "/a/b".
  if (MakeDirectories(dirname(copy.data()), mode) != 0) return 1;
  if (mkdir(path, mode) == 0 || errno == EEXIST) return 0;
  return 1;
}

char* ReadWholeFile(FILE* stream) {
  if (stream == nullptr) return nullptr;
  rewind(stream);
  std::string text;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&line, &capacity, stream)) > 0) {
    size_t skip = strspn(line, " \t");
    text.append(line + skip, static_cast<size_t>(length) - skip);
    text.push_back('\n');
  }
  free(line);
  char* result = static_cast<char*>(malloc(text.size() + 1));
  if (result != nullptr) memcpy(result, text.c_str(), text.size() + 1);
  return result;
}

void SwapDescriptors(int a, int b) {
  // The third descriptor keeps a's file open while dup2 replaces a. When it cannot be had, nothing
  // is exchanged.
  int saved = dup(a);
  if (saved < 0) return;
  dup2(b, a);
  dup2(saved, b);
  SafeClose(saved);
}

unsigned GetSudoUid() {
  const char* value = getenv("SUDO_UID");
  if (value == nullptr) return 0;
  // Text that is not a number becomes 0, the same answer as for an unset variable.
  uid_t uid = static_cast<uid_t>(atoi(value));
  return getpwuid(uid) != nullptr ? uid : 0;
}

bool IsDisplaySet() { return getenv("DISPLAY") != nullptr; }
