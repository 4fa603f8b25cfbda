#pragma once
// Error codes of the HTTP layer (module 0x247) and the transfer error, whose
// head node names the request that failed.
#include <cstdint>
#include <string>

#include "core/common/error.h"

namespace Http {

enum HttpErrorCode : std::uint32_t {
  HTTP_ERROR_TRANSFER = 0x2470001,
  HTTP_ERROR_CA_LOCATION = 0x2470002,
  HTTP_MESSAGE_CA_LOCATION = 0x2470003,
  HTTP_ERROR_INIT = 0x2470007,
  HTTP_ERROR_ESCAPE = 0x2470008,
  HTTP_ERROR_SSL = 0x247FFFF,
};

// Module of the libcurl result codes in a transfer error's reason.
inline constexpr std::uint32_t kCurlResultModule = 0x2260000;
// Trace module of the transfer lines.
inline constexpr int kCurlTraceModule = 0x247;

struct TransferErrorDetails {
  std::string requestType;
  std::string uri;
  std::string host;
  std::int32_t port = 0;
  std::int32_t curlResult = 0;
};

// "HTTP transfer error" with the properties requestType, uri, host, port and
// curlResult, and as its reason 0x2260000 | curlResult with `curlText`.
Common::Error MakeTransferError(const TransferErrorDetails& details, const char* curlText,
                                const Common::ErrorLocation& location);

}  // namespace Http

#define HTTP_HERE(function) ::Common::MakeErrorLocation("enterprise/common/http", function, __LINE__)
