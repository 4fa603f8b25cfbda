#pragma once
// Client-authentication providers hand out a caller's credentials once.
#include <cstdint>

namespace Security {

class ClientAuthHandler {
 public:
  virtual std::uint32_t GetSize() = 0;
  // 0 when the credentials were copied (size set to their length) or the
  // kind has none to give; 2 when the buffer is too small or they are gone.
  virtual int GetCredentials(void* reserved1, void* reserved2, void* destination, std::uint32_t* size) = 0;
  virtual ~ClientAuthHandler();
};

class ClientAuthProvider {
 public:
  virtual ~ClientAuthProvider();
  virtual std::uint32_t MaxCredentialsSize() = 0;
  // Kind 0: the user's and the password's UTF-16 units, each with a zero
  // unit (null counts as empty). The caller owns the handler.
  virtual ClientAuthHandler* CreateHandler(std::int32_t kind, void* reserved, const unsigned short* user,
                                           const unsigned short* password) = 0;
};

// The process-wide default provider, alive from start-up to exit.
ClientAuthProvider& GetDefaultClientAuthProvider();

}  // namespace Security
