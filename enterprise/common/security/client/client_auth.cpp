/*
 * Packs a user name and password into one heap block and gives it out a single time. The default
 * provider creates a handler, whose constructor builds the block for kind 0; the owner asks for
 * the size, then fetches the bytes. A successful fetch, or else the destructor, wipes and frees
 * the block.
 */
#include "enterprise/common/security/client/client_auth.h"

#include <cstring>

#include "enterprise/common/security/core/impl/crypto_binding.h"

namespace Security {
namespace {

std::size_t Units(const unsigned short* text) {
  std::size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

class DefClientAuthHandler : public ClientAuthHandler {
 public:
  DefClientAuthHandler(std::int32_t kind, const unsigned short* user, const unsigned short* password) : m_kind(kind) {
    if (kind != 0) return;
    const std::size_t userUnits = Units(user) + 1;
    const std::size_t passwordUnits = Units(password) + 1;
    // Counts bytes, two per unit, terminators included: user "ab" and password "c" make 3 + 2
    // units, so 10 bytes, with the password at offset 6.
    m_length = static_cast<std::uint32_t>(2 * (userUnits + passwordUnits));
    // The zero-filled block supplies both terminators, which the copies below leave out.
    m_buffer = new unsigned char[m_length]();
    if (user) std::memcpy(m_buffer, user, 2 * (userUnits - 1));
    if (password) std::memcpy(m_buffer + 2 * userUnits, password, 2 * (passwordUnits - 1));
  }

  ~DefClientAuthHandler() override { Drop(); }

  std::uint32_t GetSize() override { return m_length; }

  int GetCredentials(void*, void*, void* destination, std::uint32_t* size) override {
    if (m_kind == 32 || m_kind == 64) return 0;
    // A short buffer leaves the block in place, so the caller can retry with GetSize() bytes;
    // after a successful fetch the block is null and further calls end here.
    if (!m_buffer || !size || *size < m_length) return 2;
    *size = m_length;
    std::memcpy(destination, m_buffer, m_length);
    Drop();
    return 0;
  }

 private:
  void Drop() {
    if (!m_buffer) return;
    Cleanse(m_buffer, m_length);
    delete[] m_buffer;
    // Makes the destructor's Drop() do nothing once the credentials were handed out.
    m_buffer = nullptr;
  }

  unsigned char* m_buffer = nullptr;
  std::uint32_t m_length = 0;  // kept after the hand-out
  std::int32_t m_kind;
};

class DefClientAuthProvider : public ClientAuthProvider {
 public:
  std::uint32_t MaxCredentialsSize() override { return 64; }
  ClientAuthHandler* CreateHandler(std::int32_t kind, void*, const unsigned short* user,
                                   const unsigned short* password) override {
    return new DefClientAuthHandler(kind, user, password);
  }
};

DefClientAuthProvider g_defaultProvider;

}  // namespace

ClientAuthHandler::~ClientAuthHandler() = default;
ClientAuthProvider::~ClientAuthProvider() = default;

ClientAuthProvider& GetDefaultClientAuthProvider() { return g_defaultProvider; }

}  // namespace Security
