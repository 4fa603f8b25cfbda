// Any text as "def_config": every rule comes from a line with a point in
// its key, and only named flags are set.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "products/pondrel/install/msi/linux_install/distribution.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  constexpr int kNamedFlags = 0x3FFBF;  // every LV_ bit but 0x40
  for (const DistributionRule& rule : ParseDistributionRuleText(text)) {
    if ((rule.flags & ~kNamedFlags) != 0) std::abort();
    if (rule.name.size() > size || rule.file.size() > size || rule.substr.size() > size) std::abort();
  }
  return 0;
}
