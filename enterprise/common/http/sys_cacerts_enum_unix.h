#pragma once
// The operating system's CA store: the first bundle file of the known places,
// else the first known directory of PEM files. A CA source for the options.
#include <list>

#include "enterprise/common/file_utils/sized_buffer.h"

namespace Http {

// Every certificate found, as DER; throws 0x247FFFF listing the places tried
// when none exists.
std::list<Core::SizedBuffer> EnumSystemCACertificates();

}  // namespace Http
