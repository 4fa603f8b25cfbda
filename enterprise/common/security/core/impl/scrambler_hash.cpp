/*
 * Hashes the unscrambled seed and the default seed into the two values from which GenerateAESKey
 * builds a key and IV. MD5 runs first, over a joined copy that is wiped at once, because its
 * result is also the last input of SHA-256, which takes the seeds piece by piece. Both results go
 * into the caller's arrays, which the caller has to wipe.
 */
#include <cstring>
#include <memory>

#include "core/common/assert.h"
#include "enterprise/common/security/core/impl/crypto_binding.h"
#include "enterprise/common/security/core/impl/scrambler_crypt.h"
#include "enterprise/common/security/core/impl/security_error.h"

namespace Scrambler {
namespace {

constexpr const char kSource[] = "enterprise/common/security/core/impl/scrambler_hash";

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { Security::Crypto().EVP_MD_CTX_free(context); }
};

[[noreturn]] void Fail(std::uint32_t line) {
  throw Security::AddOpenSslErrorInfo(SECURITY_LOCATION("core/impl/scrambler_hash", "GetScramblerHashes", line),
                                      Security::SECURITY_ERROR_INTERNAL, MSG_SECURITY_INTERNAL_ERROR,
                                      Security::Crypto().ERR_get_error());
}

}  // namespace

void GetScramblerHashes(const Core::SizedBuffer& unscrambled, const Core::SizedBuffer& defaultSeed, unsigned char m[16],
                        unsigned char s[32]) {
  const Security::CryptoApi& crypto = Security::Crypto();
  // M over U then D, in one block so that it can be wiped.
  const std::uint64_t joined = unscrambled.size + defaultSeed.size;
  // With two empty seeds, MD5 still gets a real block to point at, with length 0.
  std::unique_ptr<unsigned char[]> both(new unsigned char[joined ? joined : 1]);
  // An empty seed may have a null pointer, which memcpy must not get even for zero bytes.
  if (unscrambled.size) std::memcpy(both.get(), unscrambled.data.get(), unscrambled.size);
  if (defaultSeed.size) std::memcpy(both.get() + unscrambled.size, defaultSeed.data.get(), defaultSeed.size);
  crypto.MD5(both.get(), joined, m);
  Security::Cleanse(both.get(), joined);

  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(crypto.EVP_MD_CTX_new());
  if (!context) {
    AssertFailed("mdctx.get()", kSource, 40);
    // Should AssertFailed return, this still throws, so no null context reaches the digest calls.
    Fail(40);
  }
  if (crypto.EVP_DigestInit_ex(context.get(), crypto.EVP_sha256(), nullptr) != 1) Fail(45);
  if (crypto.EVP_DigestUpdate(context.get(), unscrambled.data.get(), unscrambled.size) != 1) Fail(51);
  if (crypto.EVP_DigestUpdate(context.get(), defaultSeed.data.get(), defaultSeed.size) != 1) Fail(57);
  // Reads what MD5 wrote above, so the two hashes can't change places.
  if (crypto.EVP_DigestUpdate(context.get(), m, 16) != 1) Fail(63);
  unsigned int length = 0;
  if (crypto.EVP_DigestFinal_ex(context.get(), s, &length) != 1) Fail(69);
}

}  // namespace Scrambler
