#pragma once
// Errors of the child-process library that carry the failing command line
// ("cmdline", UTF-16), system call ("libcCall", 8-bit) and file ("file",
// UTF-16). Null properties are left out; "libcCall" is needed for "file".
#include <cstdint>

#include "core/common/error.h"
#include "core/common/ustring.h"

namespace ChildProcess {

Common::Error MakeChildError(std::uint32_t code, const unsigned short* message, const Common::ErrorLocation& location,
                             const Common::UString& cmdline, const char* libcCall = nullptr,
                             const Common::UString* file = nullptr);

}  // namespace ChildProcess
