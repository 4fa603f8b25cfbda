/*
 * Defines the key, IV and default seed from the build's values, with their lengths checked at
 * compile time.
 */
#include "enterprise/common/security/core/impl/scrambler_settings.h"

#include "enterprise/common/security/scrambler_settings_values.h"

namespace Scrambler {

// sizeof counts the literal's terminating zero: 16 + 1 is 17.
static_assert(sizeof(DORNICK_SCRAMBLER_KEY_TEXT) == kBlowfishKeyBytes, "the key has 16 characters");
static_assert(sizeof(DORNICK_SCRAMBLER_IV_TEXT) == kBlowfishIvBytes + 1, "the IV has 8 characters");

const unsigned char kBlowfishKey[kBlowfishKeyBytes] = DORNICK_SCRAMBLER_KEY_TEXT;
// Listed singly because C++ rejects a literal whose terminating zero does not fit the array.
const unsigned char kBlowfishIv[kBlowfishIvBytes] = {DORNICK_SCRAMBLER_IV_TEXT[0], DORNICK_SCRAMBLER_IV_TEXT[1],
                                                     DORNICK_SCRAMBLER_IV_TEXT[2], DORNICK_SCRAMBLER_IV_TEXT[3],
                                                     DORNICK_SCRAMBLER_IV_TEXT[4], DORNICK_SCRAMBLER_IV_TEXT[5],
                                                     DORNICK_SCRAMBLER_IV_TEXT[6], DORNICK_SCRAMBLER_IV_TEXT[7]};
const unsigned char kScrambledDefaultSeed[kDefaultSeedBytes] = {DORNICK_SCRAMBLER_DEFAULT_SEED_BYTES};

}  // namespace Scrambler
