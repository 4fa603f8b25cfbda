#pragma once
// The errors of the file utilities: a catalogue text, the location and one
// property "path" (UTF-16) naming the file.
#include <cstdint>

#include "core/common/error.h"
#include "core/common/resource/message_table.h"
#include "core/common/ustring.h"

namespace FileUtils {

enum FileUtilsErrorCode : std::uint32_t {
  FILEUTILS_ERROR_STAT_FILE = 0x25E0002,
  FILEUTILS_ERROR_STAT_DIRECTORY = 0x25E0003,
  FILEUTILS_ERROR_ENUMERATE = 0x25E0005,
  FILEUTILS_ERROR_CREATE = 0x25E000A,
  FILEUTILS_ERROR_OPEN = 0x25E000B,
  FILEUTILS_ERROR_SIZE = 0x25E0010,
  FILEUTILS_ERROR_TOO_LARGE = 0x25E0011,
  FILEUTILS_ERROR_READ = 0x25E0012,
  FILEUTILS_ERROR_WRITE = 0x25E0013,
};

Common::Error MakePathError(std::uint32_t code, MessageId message, const Common::ErrorLocation& location,
                            const Common::UString& path);

}  // namespace FileUtils
