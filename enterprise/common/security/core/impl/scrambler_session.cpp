/*
 * Serves one session's seed and encrypts or decrypts with it. Encrypt passes the seed and data to
 * EncryptDataImpl and wraps the result in a container; Decrypt unwraps first, so a digest mismatch
 * raises before DecryptDataImpl runs. Neither changes the seed.
 */
#include "enterprise/common/security/core/impl/scrambler_session.h"

#include "enterprise/common/security/core/impl/crypto_binding.h"
#include "enterprise/common/security/core/impl/scrambler_crypt.h"
#include "enterprise/common/security/core/impl/scrambler_meta.h"
#include "enterprise/common/security/core/impl/security_error.h"

namespace Scrambler::Impl {

ScramblerSession::~ScramblerSession() = default;

ScramblerSessionImpl::~ScramblerSessionImpl() {
  // Wipes the seed only as its last holder, since another buffer sharing the memory would
  // otherwise lose its bytes.
  if (m_seed.data.use_count() == 1) Security::Cleanse(m_seed.data.get(), m_seed.size);
}

Core::SizedBuffer ScramblerSessionImpl::GetSeed(std::uint64_t length) {
  // Accepts 1 up to the stored size; the bytes returned are still in scrambled form.
  if (length == 0 || length > m_seed.size)
    throw Security::MakeSecurityError(Security::SECURITY_ERROR_BUFFER_SIZE, MSG_SECURITY_BUFFER_SIZE_NOT_SUPPORTED,
                                      SECURITY_LOCATION("core/impl/scrambler_session", "GetSeed", 33),
                                      {std::to_string(length)});
  return Core::SizedBuffer::Copy(m_seed.data.get(), length);
}

Core::SizedBuffer ScramblerSessionImpl::Encrypt(const void* data, std::uint64_t size) {
  auto traits = std::make_shared<SessionScramblerTraits>();
  return MakeSessionalData(EncryptDataImpl(*traits, m_seed, data, size));
}

Core::SizedBuffer ScramblerSessionImpl::Decrypt(const void* data, std::uint64_t size) {
  const Core::SizedBuffer ciphertext = UnpackSessionalData(static_cast<const unsigned char*>(data), size);
  auto traits = std::make_shared<SessionScramblerTraits>();
  return DecryptDataImpl(*traits, m_seed, ciphertext.data.get(), ciphertext.size);
}

}  // namespace Scrambler::Impl
