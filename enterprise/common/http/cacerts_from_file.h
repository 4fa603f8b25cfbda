#pragma once
// The certificates of one PEM file, each as its DER encoding.
#include <list>

#include "core/common/ustring.h"
#include "enterprise/common/file_utils/sized_buffer.h"

namespace Http {

// Throws 0x247FFFF naming the file, with the cause as its reason, when the
// file cannot be read, holds no certificate or has a damaged block.
std::list<Core::SizedBuffer> EnumCACertificatesInFile(const Common::UString& path);

}  // namespace Http
