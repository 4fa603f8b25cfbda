/*
 * Lets callers use OpenSSL without including its headers: the library's types are only declared,
 * and its functions are reached as pointers in a constant table that Crypto() returns. Callers
 * test the int results against 1 and, after a failure, read the error queue through the same
 * table. BlowfishSchedule and Cleanse add storage for a key schedule and the wiping of secrets.
 */
#pragma once
// The one way into libcrypto: every call of the security library goes through
// this table, named by OpenSSL 3.0's functions, so that how the library is
// bound stays in one place.
#include <cstddef>
#include <cstdint>

// These repeat OpenSSL's own typedefs with the same struct tags. C++ allows a typedef to be
// repeated for the same type, so a source may include this header together with OpenSSL's; a
// different tag would clash there.
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_cipher_st EVP_CIPHER;
typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_md_st EVP_MD;
typedef struct engine_st ENGINE;
typedef struct ossl_init_settings_st OPENSSL_INIT_SETTINGS;
struct bf_key_st;

namespace Security {

// A new function needs a member here and an entry at the same place in kApi, which is filled by
// position. An entry missing at the end would compile and leave a null pointer.
struct CryptoApi {
  int (*OPENSSL_init_crypto)(std::uint64_t options, const OPENSSL_INIT_SETTINGS* settings);
  int (*RAND_bytes)(unsigned char* buffer, int length);
  unsigned long (*ERR_get_error)();
  unsigned long (*ERR_peek_last_error)();
  void (*ERR_clear_error)();
  char* (*ERR_error_string)(unsigned long code, char* buffer);
  void (*ERR_error_string_n)(unsigned long code, char* buffer, std::size_t length);
  const char* (*ERR_lib_error_string)(unsigned long code);
  // OpenSSL 3 returns null here whatever the code, so a caller must cope with a null text.
  const char* (*ERR_func_error_string)(unsigned long code);
  const char* (*ERR_reason_error_string)(unsigned long code);
  EVP_CIPHER_CTX* (*EVP_CIPHER_CTX_new)();
  void (*EVP_CIPHER_CTX_free)(EVP_CIPHER_CTX* context);
  int (*EVP_CIPHER_CTX_set_padding)(EVP_CIPHER_CTX* context, int padding);
  const EVP_CIPHER* (*EVP_aes_256_cbc)();
  const EVP_CIPHER* (*EVP_aes_256_ecb)();
  int (*EVP_EncryptInit_ex)(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, ENGINE* engine, const unsigned char* key,
                            const unsigned char* iv);
  int (*EVP_EncryptUpdate)(EVP_CIPHER_CTX* context, unsigned char* out, int* outLength, const unsigned char* in,
                           int inLength);
  int (*EVP_EncryptFinal)(EVP_CIPHER_CTX* context, unsigned char* out, int* outLength);
  int (*EVP_EncryptFinal_ex)(EVP_CIPHER_CTX* context, unsigned char* out, int* outLength);
  int (*EVP_DecryptInit_ex)(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, ENGINE* engine, const unsigned char* key,
                            const unsigned char* iv);
  int (*EVP_DecryptUpdate)(EVP_CIPHER_CTX* context, unsigned char* out, int* outLength, const unsigned char* in,
                           int inLength);
  EVP_MD_CTX* (*EVP_MD_CTX_new)();
  void (*EVP_MD_CTX_free)(EVP_MD_CTX* context);
  const EVP_MD* (*EVP_sha256)();
  int (*EVP_DigestInit_ex)(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine);
  int (*EVP_DigestUpdate)(EVP_MD_CTX* context, const void* data, std::size_t length);
  int (*EVP_DigestFinal_ex)(EVP_MD_CTX* context, unsigned char* digest, unsigned int* length);
  void (*BF_set_key)(bf_key_st* key, int length, const unsigned char* data);
  void (*BF_cfb64_encrypt)(const unsigned char* in, unsigned char* out, long length, const bf_key_st* schedule,
                           unsigned char* ivec, int* num, int encrypt);
  unsigned char* (*MD5)(const unsigned char* data, std::size_t length, unsigned char* digest);
  void (*OPENSSL_cleanse)(void* buffer, std::size_t length);
};

const CryptoApi& Crypto();

// The add-all flags of OPENSSL_init_crypto (ciphers and digests, no config).
inline constexpr std::uint64_t kCryptoInitAddAll = 0x00000004L | 0x00000008L | 0x00000080L;

// Room for OpenSSL's Blowfish key schedule (18 + 4 * 256 words of 32 bits).
struct BlowfishSchedule {
  // 1042 words of 4 bytes make 4168. The bytes hold no valid schedule until BF_set_key has filled
  // them, and no destructor wipes them, so that is left to the user of the struct.
  alignas(8) unsigned char bytes[4 * (18 + 4 * 256)];
  // The cast depends on the size check in crypto_binding.cpp, where the real type is known.
  bf_key_st* get() { return reinterpret_cast<bf_key_st*>(bytes); }
};

// Wipes a block (OPENSSL_cleanse); null or empty does nothing.
void Cleanse(void* buffer, std::size_t length);

}  // namespace Security
