/*
 * Returns newly allocated random bytes from the library's generator. A request must pass the check
 * that the core is initialised and then the range check before memory is allocated; it ends with a
 * full buffer or an exception.
 */
#include <climits>

#include "enterprise/common/security/core/impl/crypto_binding.h"
#include "enterprise/common/security/core/impl/security_core_impl.h"
#include "enterprise/common/security/core/impl/security_error.h"

namespace Security {

Core::SizedBuffer RandBytes(std::uint64_t length) {
  if (!IsCoreInitialized())
    throw MakeSecurityError(SECURITY_ERROR_NOT_INITIALIZED, MSG_SECURITY_NOT_INITIALIZED,
                            SECURITY_LOCATION("core/impl/crypto_rand", "RandBytes", 23));
  // The library takes the length as a C int.
  if (length == 0 || length > INT_MAX)
    throw MakeSecurityError(SECURITY_ERROR_INVALID_ARGUMENT, MSG_SECURITY_INVALID_ARGUMENT,
                            SECURITY_LOCATION("core/impl/crypto_rand", "RandBytes", 28));
  Core::SizedBuffer result = Core::SizedBuffer::Allocate(length);
  const CryptoApi& crypto = Crypto();
  // The range check above keeps this cast from changing the value.
  if (crypto.RAND_bytes(result.data.get(), static_cast<int>(length)) != 1) {
    char text[1024] = {};
    // Takes the oldest error off the queue; the _n form cuts the text to the buffer and terminates
    // it.
    crypto.ERR_error_string_n(crypto.ERR_get_error(), text, sizeof text);
    throw MakeSecurityError(SECURITY_ERROR_RANDOM, MSG_SECURITY_RANDOM_FAILED,
                            SECURITY_LOCATION("core/impl/crypto_rand", "RandBytes", 41), {text});
  }
  return result;
}

}  // namespace Security
