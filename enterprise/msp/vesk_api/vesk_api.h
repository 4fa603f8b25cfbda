#pragma once
// The cloud account API client: proves that an account's login and password
// are accepted before the agent is registered with them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "core/common/error.h"
#include "enterprise/common/http/transport.h"
#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/http_proxy_settings.h"

namespace Http {
namespace Curl {
class TransportComponent;
}
}  // namespace Http

namespace Vesk {

enum VeskErrorCode : std::uint32_t {
  VESK_ERROR_LOGIN = 0x640002,          // 401
  VESK_ERROR_SERVER = 0x640003,         // 503 and every unlisted status
  VESK_ERROR_JSON = 0x640004,           // a reply body that is no JSON
  VESK_ERROR_NOT_ACTIVATED = 0x640005,  // 423
  VESK_ERROR_FORBIDDEN = 0x640006,      // 403
};

// Trimmed, one trailing '/' or '\' dropped, "https://" put in front when the
// address names no scheme.
std::string NormalizeServerUrl(const std::string& address);

// The port an address names after its host ("https://h:8443/x" gives 8443),
// 0 when it names none or the digits are no port.
std::int32_t ExplicitPort(const std::string& address);

class VeskApiClient {
 public:
  // Trusts only the bundle at `caBundlePath`; the registry's CA, verification
  // and proxy settings do not apply, only the given proxy does. Throws
  // Common::Error.
  VeskApiClient(const Http::ServerAddress& server, const Http::TransportCredentials& credentials,
                const std::string& caBundlePath, const HttpProxySettings* proxy);
  ~VeskApiClient();
  VeskApiClient(const VeskApiClient&) = delete;
  VeskApiClient& operator=(const VeskApiClient&) = delete;

  Http::TransportRequest MakeRequest(const std::string& path, const Http::HeaderMap& query) const;
  // True when the account API accepts the credentials, false for 401 and
  // 403; any other outcome throws Common::Error.
  bool CheckCredentials();

 private:
  std::unique_ptr<Http::Curl::TransportComponent> m_component;
  std::unique_ptr<Http::Transport> m_transport;
};

// Returns for a status below 400, else throws the status's error (a node
// carrying the number property "StatusCode").
void MakeErrorFromReply(const Http::TransportResult& reply, const Common::ErrorLocation& location);

// The body as JSON (comments allowed); 0x640004 "Failed to parse json: ..."
// for a syntax error or nesting past the reader's limit.
Json::Value ParseJson(const std::vector<char>& body);

}  // namespace Vesk
