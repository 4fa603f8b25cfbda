#pragma once
// Test seam of the crypto binding: makes one chosen call fail.
namespace Security {

enum class CryptoCall {
  None,
  RAND_bytes,
  EVP_EncryptInit_ex,
  EVP_EncryptUpdate,
  EVP_EncryptFinal,
  EVP_DecryptInit_ex,
  EVP_DecryptUpdate,
  EVP_MD_CTX_new,
  EVP_DigestInit_ex,
  EVP_DigestUpdate,
  EVP_DigestFinal_ex,
};

// After `skip` successful calls of `call`, the next one queues `queuedErrors`
// library errors and fails; later calls work again. None clears the seam.
void SetCryptoFailureForTesting(CryptoCall call, int skip, int queuedErrors);

}  // namespace Security
