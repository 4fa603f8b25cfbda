#pragma once
// "ErrorPayload" texts as the upgrade tool sends them: Base64 of an error
// blob made by Common::Error::Serialize.
#include <cstdint>
#include <string>

#include "core/common/base64.h"
#include "core/common/error.h"

namespace UpgradeTesting {

inline std::string Base64(const unsigned char* bytes, std::size_t size) {
  Common::UString units(size / 3 * 4 + 4, 0);
  Common::UChar16* end = Base64Encode(bytes, bytes + size, units.data(), kBase64Alphabet, true);
  return std::string(units.data(), end);
}

inline std::string Payload(const Common::Error& error) {
  std::uint32_t size = 0;
  std::unique_ptr<unsigned char[]> blob = Common::Error::Serialize(error, size);
  return Base64(blob.get(), size);
}

// 0x40001 "read failed" whose reason is 0x40011 "not found".
inline Common::Error SampleChain() {
  Common::Error head(0x40001, "read failed", DORNICK_ERROR_HERE);
  head.AddReason(Common::Error(0x40011, "not found", DORNICK_ERROR_HERE));
  return head;
}

}  // namespace UpgradeTesting
