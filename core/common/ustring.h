#pragma once
// The UTF-16 string of the libraries: code units as unsigned short, so that
// texts can be handed to ICU and stored in catalogue images unchanged.
#include <string>

namespace Common {
using UChar16 = unsigned short;
using UString = std::basic_string<UChar16>;
}  // namespace Common
