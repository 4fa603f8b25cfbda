#pragma once
// Errors of the security core (module 0x26A) and its client (0x274).
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/resource/message_table.h"

namespace Security {

enum SecurityErrorCode : std::uint32_t {
  SECURITY_ERROR_INTERNAL = 0x26A0001,
  SECURITY_ERROR_NOT_INITIALIZED = 0x26A0002,
  SECURITY_ERROR_ALREADY_INITIALIZED = 0x26A0003,
  SECURITY_ERROR_INVALID_ARGUMENT = 0x26A0005,
  SECURITY_ERROR_UNKNOWN_USER = 0x26A000F,
  SECURITY_ERROR_BUFFER_SIZE = 0x26A0013,
  SECURITY_ERROR_ENCRYPT = 0x26A0014,
  SECURITY_ERROR_DECRYPT = 0x26A0015,
  SECURITY_ERROR_META_NOT_LINKED = 0x26A0016,
  SECURITY_ERROR_META_MALFORMED = 0x26A0017,
  SECURITY_ERROR_CRYPT_METHOD = 0x26A0018,
  SECURITY_ERROR_SESSION_NOT_FOUND = 0x26A0019,
  SECURITY_ERROR_RANDOM = 0x26A001A,
  SECURITY_CLIENT_ERROR_INVALID_RESULT = 0x2740004,
};

// Locations name the source below enterprise/common/security.
#define SECURITY_LOCATION(source, function, line) \
  ::Common::MakeErrorLocation("enterprise/common/security/" source, function, line)

// The message with "{0}", "{1}" filled from the UTF-8 arguments.
Common::Error MakeSecurityError(std::uint32_t code, MessageId message, const Common::ErrorLocation& location,
                                const std::vector<std::string>& arguments = {});

// The error's chain carries one node per error of the crypto library's
// queue, from `firstCode` on (taken with ERR_get_error right after the
// failing call), oldest first; each lists the library's texts.
Common::Error AddOpenSslErrorInfo(const Common::ErrorLocation& location, std::uint32_t code, MessageId message,
                                  unsigned long firstCode);

}  // namespace Security
