// The options file as the installer reads it, and its lines as the log shows
// them: nothing but printable bytes may be shown, and no secret value may
// survive the in-place overwrite.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/option_parser.h"
#include "products/pondrel/install/msi/linux_install/options.h"
#include "tests/core/common/temp_base.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One file for the whole run, its name gone at once: it is read through
  // the descriptor's path and leaves nothing behind.
  static const int fd = [] {
    std::string name = TempBase() + "/fuzz-options.XXXXXX";
    const int made = mkstemp(name.data());
    if (made < 0) abort();
    unlink(name.c_str());
    return made;
  }();
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();

  OptionsFileLines lines;
  try {
    lines = ReadOptionsFile(path.c_str());
  } catch (const FatalError&) {
    return 0;
  }
  lines.texts.insert(lines.texts.begin(), "dornick");
  std::vector<char*> list;
  for (std::string& text : lines.texts) list.push_back(text.data());
  const int count = static_cast<int>(list.size());
  for (const std::string& shown : ShownArguments(count, list.data()))
    for (unsigned char byte : shown)
      if (byte < 0x20 || byte >= 0x7F) __builtin_trap();
  const std::vector<std::size_t> offsets = SecretValueOffsets(count, list.data());
  OverwriteSecretArguments(count, list.data());
  for (int i = 0; i < count; ++i) {
    const std::size_t at = offsets[static_cast<std::size_t>(i)];
    if (at == kNoSecret) continue;
    for (const char* c = list[i] + std::min(at, strlen(list[i])); *c != '\0'; ++c)
      if (*c != 'X') __builtin_trap();
  }
  return 0;
}
