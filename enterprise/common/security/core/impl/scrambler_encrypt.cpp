/*
 * Encrypts and decrypts the data blocks of scrambler sessions. Both directions check the size,
 * derive key and IV through GenerateAESKey and run one cipher context over the length block and
 * the data. Encryption lets the library pad; decryption turns padding off and cuts the data out by
 * the stored length. Failures leave as exceptions, while destructors wipe the derived key, the IV
 * and the decrypted bytes.
 */
#include <cstring>
#include <memory>

#include "core/common/assert.h"
#include "enterprise/common/security/core/impl/crypto_binding.h"
#include "enterprise/common/security/core/impl/scrambler_crypt.h"
#include "enterprise/common/security/core/impl/security_error.h"

namespace Scrambler {
namespace {

constexpr const char kSource[] = "enterprise/common/security/core/impl/scrambler_encrypt";

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { Security::Crypto().EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The oldest queued library error is read before the stack unwinds, and so before the context is
// freed.
[[noreturn]] void Fail(const char* function, std::uint32_t code, MessageId message, std::uint32_t line) {
  throw Security::AddOpenSslErrorInfo(SECURITY_LOCATION("core/impl/scrambler_encrypt", function, line), code, message,
                                      Security::Crypto().ERR_get_error());
}

Common::Error SizeError(const char* function, std::uint32_t line, std::uint64_t size) {
  return Security::MakeSecurityError(Security::SECURITY_ERROR_BUFFER_SIZE, MSG_SECURITY_BUFFER_SIZE_NOT_SUPPORTED,
                                     SECURITY_LOCATION("core/impl/scrambler_encrypt", function, line),
                                     {std::to_string(size)});
}

struct KeyMaterial {
  unsigned char iv[16] = {};
  unsigned char key[32] = {};
  ~KeyMaterial() {
    Security::Cleanse(iv, sizeof iv);
    Security::Cleanse(key, sizeof key);
  }
};

}  // namespace

void CheckRawDataSize(std::uint64_t size) {
  // Decryption refuses longer data, so storing it would lose it.
  if (size > kLargestRawData) throw SizeError("EncryptDataImpl", 45, size);
}

Core::SizedBuffer EncryptDataImpl(ScramblerTraits& traits, const Core::SizedBuffer& seed, const void* data,
                                  std::uint64_t size) {
  // The limit also guarantees that the size fits the four length bytes and the cast to int below.
  CheckRawDataSize(size);
  const Security::CryptoApi& crypto = Security::Crypto();
  KeyMaterial material;
  GenerateAESKey(traits, seed, material.iv, material.key);
  // One length block plus the data padded to whole blocks, where padding adds 1 to 16 bytes. Size
  // 20 gives 16 + 32 = 48; size 16 also gives 48, as a full padding block follows; size 0 gives
  // 32.
  Core::SizedBuffer output = Core::SizedBuffer::Allocate(size / 16 * 16 + 32);

  CipherContext context(crypto.EVP_CIPHER_CTX_new());
  if (!context ||
      crypto.EVP_EncryptInit_ex(context.get(), crypto.EVP_aes_256_cbc(), nullptr, material.key, material.iv) != 1)
    Fail("EncryptDataImpl", Security::SECURITY_ERROR_ENCRYPT, MSG_SECURITY_ENCRYPT_FAILED, 54);
  unsigned char lengthBlock[16] = {};
  // Lowest byte first: size 300 is 0x12C and is stored as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) lengthBlock[i] = static_cast<unsigned char>(size >> (8 * i));
  int produced = 0;
  if (crypto.EVP_EncryptUpdate(context.get(), output.data.get(), &produced, lengthBlock, 16) != 1)
    Fail("EncryptDataImpl", Security::SECURITY_ERROR_ENCRYPT, MSG_SECURITY_ENCRYPT_FAILED, 67);
  int dataProduced = 0;
  // The length block was one whole block and came out at once, so the data's output starts at 16.
  // Of 20 bytes, 16 are written now and 4 wait in the context for the final call.
  if (crypto.EVP_EncryptUpdate(context.get(), output.data.get() + 16, &dataProduced,
                               static_cast<const unsigned char*>(data), static_cast<int>(size)) != 1)
    Fail("EncryptDataImpl", Security::SECURITY_ERROR_ENCRYPT, MSG_SECURITY_ENCRYPT_FAILED, 76);
  int finalProduced = 0;
  // Pads and writes the last block right behind the data: for size 20 at offset 32, which fills
  // the output to 48.
  if (crypto.EVP_EncryptFinal(context.get(), output.data.get() + 16 + dataProduced, &finalProduced) != 1)
    Fail("EncryptDataImpl", Security::SECURITY_ERROR_ENCRYPT, MSG_SECURITY_ENCRYPT_FAILED, 84);
  return output;
}

Core::SizedBuffer DecryptDataImpl(ScramblerTraits& traits, const Core::SizedBuffer& seed, const void* data,
                                  std::uint64_t size) {
  // Ciphertext consists of whole blocks, and the length block alone takes 16 bytes.
  if (size < 16 || size % 16 != 0) throw SizeError("DecryptDataImpl", 101, size);
  // The largest multiple of 16 that an int can hold, so that value itself still passes.
  if (size > 0x7FFFFFF0) throw SizeError("DecryptDataImpl", 101, size);  // beyond a C int
  const Security::CryptoApi& crypto = Security::Crypto();
  KeyMaterial material;
  GenerateAESKey(traits, seed, material.iv, material.key);
  Core::SizedBuffer plain = Core::SizedBuffer::Allocate(size);
  // Declared after plain and so destroyed before it, while the buffer is still allocated.
  struct Wipe {
    Core::SizedBuffer& buffer;
    ~Wipe() { Security::Cleanse(buffer.data.get(), buffer.size); }
  } wipe{plain};

  CipherContext context(crypto.EVP_CIPHER_CTX_new());
  if (!context ||
      crypto.EVP_DecryptInit_ex(context.get(), crypto.EVP_aes_256_cbc(), nullptr, material.key, material.iv) != 1)
    Fail("DecryptDataImpl", Security::SECURITY_ERROR_DECRYPT, MSG_SECURITY_DECRYPT_FAILED, 116);
  // With padding on, the update would hold back the last block and outl would fall 16 short. With
  // it off, all blocks come out here, padding bytes included, and no final call is needed.
  crypto.EVP_CIPHER_CTX_set_padding(context.get(), 0);
  int outl = 0;
  const int result = crypto.EVP_DecryptUpdate(context.get(), plain.data.get(), &outl,
                                              static_cast<const unsigned char*>(data), static_cast<int>(size));
  if (result == 1 && static_cast<std::size_t>(outl) != size)
    AssertFailed("static_cast<std::size_t>(outl) == encryptedDataSize", kSource, 124);
  if (result != 1) Fail("DecryptDataImpl", Security::SECURITY_ERROR_DECRYPT, MSG_SECURITY_DECRYPT_FAILED, 128);
  context.reset();

  const unsigned char* p = plain.data.get();
  // Each byte is widened before its shift; as an int, a top byte of 0x80 or more would reach the
  // sign bit.
  const std::uint64_t length =
      std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
  // size is at least 16, so the subtraction can't wrap. A 48-byte input allows a length of up to
  // 32. The bound keeps the copy below inside the buffer.
  if (length > kLargestRawData || length > size - 16) throw SizeError("DecryptDataImpl", 144, length);
  // The copy is made before wipe clears the plaintext.
  return Core::SizedBuffer::Copy(p + 16, length);
}

}  // namespace Scrambler
