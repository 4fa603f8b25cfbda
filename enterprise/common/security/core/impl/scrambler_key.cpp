/*
 * Derives the AES key and IV for one data-cipher call. The traits object supplies both seeds in
 * clear, GetScramblerHashes reduces them to m and s, and two AES passes keyed with s turn those
 * into the output. The first pass makes an interim IV, the second the key, whose last half then
 * replaces that IV. Equal seeds give equal results, which lets decryption repeat what encryption
 * derived.
 */
#include <cstring>
#include <memory>

#include "core/common/assert.h"
#include "enterprise/common/security/core/impl/crypto_binding.h"
#include "enterprise/common/security/core/impl/scrambler_crypt.h"
#include "enterprise/common/security/core/impl/scrambler_meta.h"
#include "enterprise/common/security/core/impl/scrambler_settings.h"
#include "enterprise/common/security/core/impl/security_error.h"

namespace Scrambler {
namespace {

constexpr const char kSource[] = "enterprise/common/security/core/impl/scrambler_key";

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { Security::Crypto().EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

[[noreturn]] void Fail(std::uint32_t line) {
  throw Security::AddOpenSslErrorInfo(SECURITY_LOCATION("core/impl/scrambler_key", "GenerateAESKey", line),
                                      Security::SECURITY_ERROR_INTERNAL, MSG_SECURITY_INTERNAL_ERROR,
                                      Security::Crypto().ERR_get_error());
}

// Wipes the derivation's secrets on every way out.
struct Secrets {
  Core::SizedBuffer unscrambled;
  Core::SizedBuffer defaultSeed;
  unsigned char m[16] = {};
  unsigned char s[32] = {};
  unsigned char scratch[32] = {};
  ~Secrets() {
    Security::Cleanse(unscrambled.data.get(), unscrambled.size);
    Security::Cleanse(defaultSeed.data.get(), defaultSeed.size);
    Security::Cleanse(m, sizeof m);
    Security::Cleanse(s, sizeof s);
    Security::Cleanse(scratch, sizeof scratch);
  }
};

}  // namespace

ScramblerTraits::~ScramblerTraits() = default;

Core::SizedBuffer SessionScramblerTraits::DecodeSeed(const Core::SizedBuffer& seed) {
  return BlowfishCfbCrypt(seed.data.get(), seed.size, Direction::Decrypt);
}

Core::SizedBuffer SessionScramblerTraits::GetDefaultSeed() {
  // Unscrambled again at each call; GenerateAESKey wipes the result through Secrets.
  return BlowfishCfbCrypt(kScrambledDefaultSeed, kDefaultSeedBytes, Direction::Decrypt);
}

void GenerateAESKey(ScramblerTraits& traits, const Core::SizedBuffer& seed, unsigned char iv[16],
                    unsigned char key[32]) {
  const Security::CryptoApi& crypto = Security::Crypto();
  Secrets secrets;
  secrets.defaultSeed = traits.GetDefaultSeed();
  // If this throws, secrets already holds the default seed and its destructor wipes it.
  secrets.unscrambled = traits.DecodeSeed(seed);
  GetScramblerHashes(secrets.unscrambled, secrets.defaultSeed, secrets.m, secrets.s);

  // IV: AES-256-ECB of M under S.
  {
    CipherContext context(crypto.EVP_CIPHER_CTX_new());
    if (!context ||
        crypto.EVP_EncryptInit_ex(context.get(), crypto.EVP_aes_256_ecb(), nullptr, secrets.s, nullptr) != 1)
      Fail(41);
    // m is exactly one block. With padding on, the final call would write 16 more bytes and tmplen
    // would be 16.
    crypto.EVP_CIPHER_CTX_set_padding(context.get(), 0);
    int outl = 0;
    if (crypto.EVP_EncryptUpdate(context.get(), iv, &outl, secrets.m, 16) != 1) Fail(52);
    if (outl != 16) AssertFailed("outl == AES_BLOCK_SIZE", kSource, 48);
    int tmplen = 0;
    // With padding off and whole blocks fed in, nothing is left to write; scratch only gives the
    // call a valid target.
    if (crypto.EVP_EncryptFinal_ex(context.get(), secrets.scratch, &tmplen) != 1) Fail(63);
    if (tmplen != 0) AssertFailed("tmplen == 0", kSource, 59);
  }
  // Key: AES-256-CBC of S under S with that IV.
  {
    CipherContext context(crypto.EVP_CIPHER_CTX_new());
    if (!context || crypto.EVP_EncryptInit_ex(context.get(), crypto.EVP_aes_256_cbc(), nullptr, secrets.s, iv) != 1)
      Fail(77);
    crypto.EVP_CIPHER_CTX_set_padding(context.get(), 0);
    int outl = 0;
    // Two chained blocks: key[0..15] is s[0..15] XOR the interim IV, encrypted; key[16..31] is
    // s[16..31] XOR key[0..15], encrypted.
    if (crypto.EVP_EncryptUpdate(context.get(), key, &outl, secrets.s, 32) != 1) Fail(88);
    if (outl != 32) AssertFailed("outl == SHA256_DIGEST_LENGTH", kSource, 84);
    int tmplen = 0;
    if (crypto.EVP_EncryptFinal_ex(context.get(), secrets.scratch, &tmplen) != 1) Fail(99);
    if (tmplen != 0) AssertFailed("tmplen == 0", kSource, 95);
  }
  // Must come last, since the pass above still reads the interim IV. The caller's IV is therefore
  // key[16..31].
  std::memcpy(iv, key + 16, 16);
}

}  // namespace Scrambler
