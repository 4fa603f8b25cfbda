/*
 * Works out the port of a local service by following a setting to a small text file and scanning
 * that file for a "port:" line; the host name is a separate lookup. A failure to find, open or
 * read the file falls back to one default port, so callers have no error to handle. The file is
 * read whole into a bounded buffer before it is parsed.
 */
#include "enterprise/zqs/zqs_helpers/zqs_helpers.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/common/text_conversion.h"
#include "core/file/unix/native_name.h"
#include "core/file/unix/posixsp.h"
#include "enterprise/common/settings/settings.h"
#include "enterprise/tools/register_agent/registration_rest_api/text_helpers.h"
#include "ext/include/logging/log.h"

namespace {

constexpr std::uint64_t kMaxUnitFileSize = 16384;

void TraceSuspiciousSize(std::uint64_t size) {
  const std::string text =
      FormatWithSignedAndUnsigned("zqs.unit is too big - {0}, it is suspicious. Using default value: {1}",
                                  static_cast<std::int64_t>(size), ZqsHelpers::kDefaultHttpServerPort);
  Logging::TraceLocation location;
  Logging::MakeLocation(location, "enterprise/zqs/zqs_helpers/zqs_helpers",
                        "dword ZqsHelpers::GetHttpServerPortNumber()", 86);
  Logging::LogFormatted(1, 0, "%s", location, text.c_str());
}

}  // namespace

Common::UString GetZqsUnitFilePath() {
  Common::UString path;
  Common::Error result;
  if (Settings::GetValue("Software/Zorvani/Morvantide/Settings/ZQSUnitFile", path, result) != 0) return {};
  return path;
}

namespace ZqsHelpers {

// Matches the prefix only at the start of a line, so "xport:1" is passed over. In "a\nport:8080\n"
// the second line matches and atoi stops at the line break, giving 8080. A null or empty text
// skips the loop and gives the default.
std::uint32_t ParseHttpServerPort(const char* text) {
  for (const char* line = text; line != nullptr && *line != '\0';) {
    if (std::strncmp(line, "port:", 5) == 0) return static_cast<std::uint32_t>(std::atoi(line + 5));
    const char* next = std::strchr(line, '\n');
    line = next != nullptr ? next + 1 : nullptr;
  }
  return kDefaultHttpServerPort;
}

std::uint32_t GetHttpServerPortNumber() {
  const Common::UString path = GetZqsUnitFilePath();
  if (path.empty()) return kDefaultHttpServerPort;
  std::unique_ptr<posix_dir> dir(OpenCurrentDir());
  if (!dir) return kDefaultHttpServerPort;
  std::unique_ptr<ri_file> file(dir->OpenI(path.c_str(), true));
  if (!file || file->HoldsFailure()) return kDefaultHttpServerPort;
  const std::uint64_t size = file->Size();
  if (file->HoldsFailure()) return kDefaultHttpServerPort;
  // Tested before the allocation, so the buffer below never exceeds 16385 bytes.
  if (size < 1 || size > kMaxUnitFileSize) {
    TraceSuspiciousSize(size);
    return kDefaultHttpServerPort;
  }
  // The extra zero byte ends the text for the string functions of the parser.
  std::vector<char> text(size + 1, '\0');
  file->Read(text.data(), size);
  if (file->HoldsFailure()) return kDefaultHttpServerPort;
  return ParseHttpServerPort(text.data());
}

}  // namespace ZqsHelpers

Common::UString GetHostNameUtf16() {
  char name[256] = {};
  // One byte is held back from the zeroed buffer, so a name that fills the rest still ends in a
  // zero.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return ConvertFromNative(name);
}
