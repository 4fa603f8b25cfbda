/*
 * Gives the installer's exceptions their text and logs it as it is made. Error::Format and
 * FormatMessage both end in FormatV, while InternalError::Format builds its own text behind a
 * location prefix. Both paths take a buffer from StartDescription and then point descr at it.
 */
#include "products/pondrel/install/msi/linux_install/error.h"

#include <cstring>

#include "core/common/assert.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"

Error::~Error() = default;
FatalError::~FatalError() = default;
InternalError::~InternalError() = default;
NoResourceError::~NoResourceError() = default;
TransactionError::~TransactionError() = default;
AptError::~AptError() = default;
YumError::~YumError() = default;
LocalError::~LocalError() = default;
FileError::~FileError() = default;

namespace {
// The fixed source name: the program carries no path of the build machine.
constexpr const char kSource[] = "products/pondrel/install/msi/linux_install/error";
}  // namespace

char* Error::StartDescription() {
  if (descr != nullptr) AssertFailed("descr == 0", kSource, __LINE__);
  buffer_ = std::make_shared<char[]>(kErrorDescriptionSize);
  return buffer_.get();
}

int Error::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = FormatV(format, args);
  va_end(args);
  return length;
}

int Error::FormatV(const char* format, va_list args) {
  char* text = StartDescription();
  // LogVa uses up the list it is given, so it gets a copy and args stays fresh for vsnprintf.
  va_list for_log;
  va_copy(for_log, args);
  LogVa(kLogError, format, for_log);
  va_end(for_log);
  int length = vsnprintf(text, kErrorDescriptionSize, format, args);
  descr = text;
  return length;
}

int Error::FormatMessage(MessageId message, ...) {
  va_list args;
  va_start(args, message);
  int length = FormatV(ConsoleText(GetMessageText(message), 0), args);
  va_end(args);
  return length;
}

// Hides Error::Format without overriding it: a call through an Error reference adds no prefix.
int InternalError::Format(const char* format, ...) {
  char* text = StartDescription();
  int prefix = snprintf(text, kErrorDescriptionSize, "Internal error at %s:%i: ", file, line);
  if (prefix < 0) prefix = 0;
  // snprintf returns the length it wanted: 5000 becomes 4095, leaving one byte for the terminator
  // and an empty Message().
  if (prefix >= kErrorDescriptionSize) prefix = kErrorDescriptionSize - 1;
  prefixLength_ = prefix;
  va_list args;
  va_start(args, format);
  int length = vsnprintf(text + prefix, kErrorDescriptionSize - prefix, format, args);
  va_end(args);
  descr = text;
  // Passed through %s because the finished text may itself contain percent signs.
  LogError("%s", descr);
  return prefix + (length > 0 ? length : 0);
}

std::string ReadStreamText(FILE* stream) {
  std::string text;
  if (stream == nullptr) return text;
  rewind(stream);
  char block[4096];
  // Appending by count keeps zero bytes of the output.
  for (size_t got; (got = fread(block, 1, sizeof block, stream)) > 0;) text.append(block, got);
  rewind(stream);
  return text;
}

std::string PackageCommandFailureText(const std::string& output) {
  return output.empty() ? "a package command failed" : "a package command failed:\n" + output;
}
