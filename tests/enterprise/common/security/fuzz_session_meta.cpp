// The session-meta reader (unscramble, container, MD5 check, key) over
// outside bytes, as a ".secmeta" file brings them.
#include <cstddef>
#include <cstdint>

#include "core/common/error.h"
#include "enterprise/common/security/core/impl/scrambler_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    Common::UString key;
    Core::SizedBuffer seed;
    Scrambler::Impl::LoadSessionMeta(data, size, key, seed);
    Scrambler::Impl::CreateSession(seed);
  } catch (const Common::Error&) {
  }
  return 0;
}
