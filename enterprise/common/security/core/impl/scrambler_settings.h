#pragma once
// The scrambler's build settings: the Blowfish key and IV that hide meta
// records, default seeds and obscured values, and the default seed of the key
// derivation, held only in its Blowfish-scrambled form. They obfuscate; the
// files they guard are protected by their modes.
#include <cstddef>

namespace Scrambler {

inline constexpr std::size_t kBlowfishKeyBytes = 17;  // 16 characters and the zero
inline constexpr std::size_t kBlowfishIvBytes = 8;
inline constexpr std::size_t kDefaultSeedBytes = 128;

extern const unsigned char kBlowfishKey[kBlowfishKeyBytes];
extern const unsigned char kBlowfishIv[kBlowfishIvBytes];
extern const unsigned char kScrambledDefaultSeed[kDefaultSeedBytes];

}  // namespace Scrambler
