#pragma once
// Lenient readers of the registration server's replies, and the client of
// its OAuth2 device authorization grant.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <json/value.h>

#include "core/common/error.h"
#include "core/common/event.h"
#include "core/common/ustring.h"
#include "enterprise/common/http/transport.h"
#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/http_proxy_settings.h"

// The parsed document, or null for an empty body, text that is not JSON or
// nesting deeper than the reader allows. Never throws.
Json::Value ParseJsonReply(const std::string& body);

// "<status>;<body>": the decimal before the first ";" (truncated to 32
// bits, 0 without digits) and the rest; {0, text} when there is no ";".
std::pair<std::int32_t, std::string> SplitNumberPrefix(const std::string& text);

// Type-checked member reads: the member's text when it is a string, "true"
// or "false" for a boolean, else empty (missing, null, numbers, arrays,
// objects, and any member of a value that is no object).
std::string JsonMemberText(const Json::Value& value, const char* name);
// The member, or null when the value is no object or lacks it.
Json::Value JsonMember(const Json::Value& value, const char* name);

// The OAuth2 device authorization grant (RFC 8628) of the registration server.

namespace Http {
namespace Curl {
class TransportComponent;
}
}  // namespace Http

// A reply that should be JSON and is not, or a member of the wrong type.
inline constexpr std::uint32_t kRegistrationReplyError = 0xAC0004;

// Trust of the registration transport: 3 the system CA store, 4 the CA
// bundle file, 5 the pinned public key, anything else the system settings.
struct RegistrationTransportParams {
  int mode = 0;
  std::string caBundlePath;
  std::string pinnedPublicKey;
};

struct HttpReply {
  std::uint32_t statusCode = 0;
  std::string body;
};

struct DeviceAuthorizationData {
  std::string deviceCode;
  std::string userCode;
  std::string verificationUri;
  std::string verificationUriComplete;
  std::uint32_t expiresIn = 0;  // seconds
  std::uint32_t interval = 0;   // seconds; 0 when the server gave none
};

struct ServerApiClient {
  ServerApiClient();
  ~ServerApiClient();
  ServerApiClient(const ServerApiClient&) = delete;
  ServerApiClient& operator=(const ServerApiClient&) = delete;

  std::unique_ptr<Http::Curl::TransportComponent> component;
  std::unique_ptr<Http::Transport> transport;  // serves the metadata request only
  std::string deviceAuthorizationEndpoint;     // empty until the metadata is read
  std::string tokenEndpoint;
  Http::ServerAddress server;
};

// Loads the registry's HTTP settings, applies the trust mode, a 120-second
// time-out and the proxy when one is given. Throws Common::Error.
void CreateRegistrationTransport(ServerApiClient& client, const Http::ServerAddress& server,
                                 const HttpProxySettings* proxy, const RegistrationTransportParams& params);

// GET "/.well-known/openid-configuration"; a 2xx reply stores both endpoints.
HttpReply GetAuthorizationServerMetadata(ServerApiClient& client);

// The device and user codes; a metadata reply outside 2xx is returned as it
// came, before anything is posted.
HttpReply GetDeviceAuthorizationData(ServerApiClient& client, const std::string& clientId, const std::string& scope,
                                     const Common::UString& displayName, DeviceAuthorizationData& data);

// Poll status values.
enum DevicePollStatus : int {
  kPollTokenReceived = 0,
  kPollFailed = 1,
  kPollExpired = 2,
  kPollStopped = 3,
};

// Polls the token endpoint until the server decides or `stop` is set during
// a wait; the first poll goes out at once. Returns the last reply.
HttpReply PollDeviceAuthorizationResult(ServerApiClient& client, const std::string& clientId,
                                        const std::string& deviceCode, int interval, Common::Event& stop,
                                        int& pollStatus, std::string& accessToken);

// The readers of the three replies; a body that is no JSON, or a member of
// the wrong type, throws 0xAC0004 located at the call that reads it.
struct AuthorizationServerEndpoints {
  std::string deviceAuthorization;
  std::string token;
};
AuthorizationServerEndpoints ReadAuthorizationServerMetadata(const std::string& body);
DeviceAuthorizationData ReadDeviceAuthorizationData(const std::string& body);
// What one token reply tells the poll: a 200 gives the token (its
// "access_token", empty when missing); kEnd for any other status and for a
// 400 that is no JSON or names another error.
enum class TokenReply { kToken, kPending, kSlowDown, kExpired, kInvalidRequest, kEnd };
TokenReply ReadTokenReply(const HttpReply& reply, std::string& accessToken);

// The seconds the poll waits between requests for a given interval: 5 for 0
// or less.
std::int64_t PollWaitSeconds(int interval);
