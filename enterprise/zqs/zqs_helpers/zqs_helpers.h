#pragma once
// Two facts about this computer for the registration: the port of the local
// Zqs service and the host name.
#include <cstdint>

#include "core/common/ustring.h"

// The setting "Software/Zorvani/Morvantide/Settings/ZQSUnitFile"; empty when
// it cannot be read.
Common::UString GetZqsUnitFilePath();

namespace ZqsHelpers {

inline constexpr std::uint32_t kDefaultHttpServerPort = 43234;

// The number of the unit file's first "port:" line; the default whenever the
// file does not give one.
std::uint32_t GetHttpServerPortNumber();

// The port read from the unit file's text (up to its first zero byte).
std::uint32_t ParseHttpServerPort(const char* text);

}  // namespace ZqsHelpers

// gethostname as UTF-16; empty on failure.
Common::UString GetHostNameUtf16();
