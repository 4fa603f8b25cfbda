// Binds the system's libcrypto (OpenSSL 3) at link time; the table keeps the
// callers independent of how it is bound.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "enterprise/common/security/core/impl/crypto_binding.h"

#include <openssl/blowfish.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/rand.h>

#include <atomic>

#include "enterprise/common/security/core/impl/crypto_binding_testing.h"

// BlowfishSchedule is sized without OpenSSL's header, so its 4 * (18 + 1024) = 4168 bytes are
// checked here against the real key type; were that larger, BF_set_key would write past the block.
static_assert(sizeof(BF_KEY) <= sizeof(Security::BlowfishSchedule::bytes), "Blowfish schedule does not fit");

namespace Security {
namespace {

// The three form one setting: which call fails, how many calls of it pass first and how many
// errors the failure queues. g_failCall is the switch; the other two have no effect while it is
// None.
std::atomic<CryptoCall> g_failCall{CryptoCall::None};
std::atomic<int> g_failSkip{0};
std::atomic<int> g_failErrors{0};

// True when this call is the one the test chose to fail; its errors are then
// queued.
bool ForcedFailure(CryptoCall call) {
  if (g_failCall.load() != call) return false;
  // fetch_sub returns the count before the decrement: with a skip of 2, successive calls see 2, 1
  // and 0, so two go through and the third fails.
  if (g_failSkip.fetch_sub(1) > 0) return false;
  // Disarms the seam, so that the failure happens once and later calls reach the library.
  g_failCall = CryptoCall::None;
  static const int kReasons[] = {EVP_R_BAD_DECRYPT, EVP_R_WRONG_FINAL_BLOCK_LENGTH,
                                 EVP_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH};
  const int errors = g_failErrors.load();
  // Cycles through the reasons: four errors carry the first, second, third and first again.
  // OpenSSL's queue is per thread, so they show up on the thread whose call failed.
  for (int i = 0; i < errors; ++i) ERR_raise(ERR_LIB_EVP, kReasons[i % 3]);
  return true;
}

// A wrapper that is forced to fail returns 0, or null in MdNew, without calling the library, so
// its outputs stay untouched. Callers that compare with 1 take that for a library error.
int RandBytes(unsigned char* buffer, int length) {
  return ForcedFailure(CryptoCall::RAND_bytes) ? 0 : ::RAND_bytes(buffer, length);
}
int EncryptInit(EVP_CIPHER_CTX* c, const EVP_CIPHER* t, ENGINE* e, const unsigned char* k, const unsigned char* i) {
  return ForcedFailure(CryptoCall::EVP_EncryptInit_ex) ? 0 : ::EVP_EncryptInit_ex(c, t, e, k, i);
}
int EncryptUpdate(EVP_CIPHER_CTX* c, unsigned char* o, int* ol, const unsigned char* in, int il) {
  return ForcedFailure(CryptoCall::EVP_EncryptUpdate) ? 0 : ::EVP_EncryptUpdate(c, o, ol, in, il);
}
int EncryptFinal(EVP_CIPHER_CTX* c, unsigned char* o, int* ol) {
  return ForcedFailure(CryptoCall::EVP_EncryptFinal) ? 0 : ::EVP_EncryptFinal(c, o, ol);
}
// Shares its switch with EncryptFinal, so the skip count runs over calls of both.
int EncryptFinalEx(EVP_CIPHER_CTX* c, unsigned char* o, int* ol) {
  return ForcedFailure(CryptoCall::EVP_EncryptFinal) ? 0 : ::EVP_EncryptFinal_ex(c, o, ol);
}
int DecryptInit(EVP_CIPHER_CTX* c, const EVP_CIPHER* t, ENGINE* e, const unsigned char* k, const unsigned char* i) {
  return ForcedFailure(CryptoCall::EVP_DecryptInit_ex) ? 0 : ::EVP_DecryptInit_ex(c, t, e, k, i);
}
int DecryptUpdate(EVP_CIPHER_CTX* c, unsigned char* o, int* ol, const unsigned char* in, int il) {
  return ForcedFailure(CryptoCall::EVP_DecryptUpdate) ? 0 : ::EVP_DecryptUpdate(c, o, ol, in, il);
}
EVP_MD_CTX* MdNew() { return ForcedFailure(CryptoCall::EVP_MD_CTX_new) ? nullptr : ::EVP_MD_CTX_new(); }
int DigestInit(EVP_MD_CTX* c, const EVP_MD* t, ENGINE* e) {
  return ForcedFailure(CryptoCall::EVP_DigestInit_ex) ? 0 : ::EVP_DigestInit_ex(c, t, e);
}
int DigestUpdate(EVP_MD_CTX* c, const void* d, std::size_t n) {
  return ForcedFailure(CryptoCall::EVP_DigestUpdate) ? 0 : ::EVP_DigestUpdate(c, d, n);
}
int DigestFinal(EVP_MD_CTX* c, unsigned char* d, unsigned int* n) {
  return ForcedFailure(CryptoCall::EVP_DigestFinal_ex) ? 0 : ::EVP_DigestFinal_ex(c, d, n);
}
void BlowfishSetKey(bf_key_st* key, int length, const unsigned char* data) { ::BF_set_key(key, length, data); }
void BlowfishCfb64(const unsigned char* in, unsigned char* out, long length, const bf_key_st* schedule,
                   unsigned char* ivec, int* num, int encrypt) {
  ::BF_cfb64_encrypt(in, out, length, schedule, ivec, num, encrypt);
}
int InitCrypto(std::uint64_t options, const OPENSSL_INIT_SETTINGS* settings) {
  return ::OPENSSL_init_crypto(options, settings);
}

// Filled by position, so the entries must keep the order of CryptoApi's members. Neighbours such
// as EncryptFinal and EncryptFinalEx have the same signature, and swapping them would still
// compile.
const CryptoApi kApi = {
    InitCrypto,
    RandBytes,
    ::ERR_get_error,
    ::ERR_peek_last_error,
    ::ERR_clear_error,
    ::ERR_error_string,
    ::ERR_error_string_n,
    ::ERR_lib_error_string,
    ::ERR_func_error_string,
    ::ERR_reason_error_string,
    ::EVP_CIPHER_CTX_new,
    ::EVP_CIPHER_CTX_free,
    ::EVP_CIPHER_CTX_set_padding,
    ::EVP_aes_256_cbc,
    ::EVP_aes_256_ecb,
    EncryptInit,
    EncryptUpdate,
    EncryptFinal,
    EncryptFinalEx,
    DecryptInit,
    DecryptUpdate,
    MdNew,
    ::EVP_MD_CTX_free,
    ::EVP_sha256,
    DigestInit,
    DigestUpdate,
    DigestFinal,
    BlowfishSetKey,
    BlowfishCfb64,
    ::MD5,
    ::OPENSSL_cleanse,
};

// The header spells the flags as numbers to do without OpenSSL's headers; a mismatch stops the
// build here.
static_assert((OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_LOAD_CONFIG) ==
                  kCryptoInitAddAll,
              "add-all flags");

}  // namespace

const CryptoApi& Crypto() { return kApi; }

void Cleanse(void* buffer, std::size_t length) {
  // OPENSSL_cleanse instead of memset, which a compiler may drop when the block is freed right
  // afterwards.
  if (buffer && length) kApi.OPENSSL_cleanse(buffer, length);
}

void SetCryptoFailureForTesting(CryptoCall call, int skip, int queuedErrors) {
  // The switch is stored last: on an idle seam, a call on another thread that sees it armed also
  // sees the new counts.
  g_failSkip = skip;
  g_failErrors = queuedErrors;
  g_failCall = call;
}

}  // namespace Security
