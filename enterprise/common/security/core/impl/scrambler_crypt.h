#pragma once
// The data cipher of scrambler sessions: AES-256-CBC under a key and IV
// derived anew for every call from the session's seed and the default seed.
// Plaintext: a 16-byte length block (u32 little-endian length, 12 zeros),
// then the data, then PKCS#7 padding.
#include <cstdint>

#include "core/common/noncopyable.h"
#include "enterprise/common/file_utils/sized_buffer.h"

namespace Scrambler {

// The largest block that the raw cipher takes or gives back.
inline constexpr std::uint64_t kLargestRawData = 0x100000;

class ScramblerTraits : public Common::NonCopyable {
 public:
  virtual ~ScramblerTraits();
  virtual Core::SizedBuffer DecodeSeed(const Core::SizedBuffer& seed) = 0;
  virtual Core::SizedBuffer GetDefaultSeed() = 0;
};

// Seeds held Blowfish-scrambled, as sessions keep theirs.
class SessionScramblerTraits : public ScramblerTraits {
 public:
  Core::SizedBuffer DecodeSeed(const Core::SizedBuffer& seed) override;
  Core::SizedBuffer GetDefaultSeed() override;
};

Core::SizedBuffer EncryptDataImpl(ScramblerTraits& traits, const Core::SizedBuffer& seed, const void* data,
                                  std::uint64_t size);
Core::SizedBuffer DecryptDataImpl(ScramblerTraits& traits, const Core::SizedBuffer& seed, const void* data,
                                  std::uint64_t size);
// Raises 0x26A0013 naming the size when it exceeds kLargestRawData.
void CheckRawDataSize(std::uint64_t size);

void GenerateAESKey(ScramblerTraits& traits, const Core::SizedBuffer& seed, unsigned char iv[16],
                    unsigned char key[32]);
// M = MD5(U, D); S = SHA-256(U, D, M).
void GetScramblerHashes(const Core::SizedBuffer& unscrambled, const Core::SizedBuffer& defaultSeed, unsigned char m[16],
                        unsigned char s[32]);

}  // namespace Scrambler
