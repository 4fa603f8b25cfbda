/*
 * Obtains an access token through the OAuth2 device authorization grant and reads the server's
 * JSON replies. CreateRegistrationTransport has to run first, since the requests use the component
 * and transport it puts into the ServerApiClient. The device request and the token poll then fetch
 * the server metadata themselves when the endpoint they need is still empty, and the client keeps
 * both endpoints for later calls. HTTP failures come back as plain replies, while a body that
 * breaks the expected format throws kRegistrationReplyError. The helpers at the top are the
 * lenient counterpart: they answer with null or empty values instead of throwing.
 */
#include "enterprise/tools/register_agent/registration_rest_api/server_api.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include <json/reader.h>

#include "core/common/resource/message_table.h"
#include "enterprise/common/http/curl_handle.h"
#include "enterprise/common/http/curl_ssl_options.h"
#include "enterprise/common/http/http_errors.h"
#include "enterprise/common/http/sys_cacerts_enum_unix.h"
#include "enterprise/common/http/transport_component.h"
#include "enterprise/common/strings/utf8.h"

// An empty body, broken JSON and a literal null document all give the same null value, so a caller
// cannot tell them apart.
Json::Value ParseJsonReply(const std::string& body) {
  if (body.empty()) return Json::Value();
  try {
    Json::CharReaderBuilder builder;
    // Comments carry no meaning; left in, they would be written back.
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors)) return Json::Value();
    return root;
  } catch (const std::exception&) {
    // The reader throws past its nesting limit; a reply like that is no reply.
    return Json::Value();
  }
}

// Only the first semicolon splits: "200;a;b" gives {200, "a;b"}.
std::pair<std::int32_t, std::string> SplitNumberPrefix(const std::string& text) {
  const std::size_t semicolon = text.find(';');
  if (semicolon == std::string::npos) return {0, text};
  const std::string digits = text.substr(0, semicolon);
  // strtoull stops at the first character that is no digit, and the casts keep the low 32 bits:
  // "4294967297" becomes 1 and "3000000000" becomes -1294967296.
  const auto number = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::strtoull(digits.c_str(), nullptr, 10)));
  return {number, text.substr(semicolon + 1)};
}

Json::Value JsonMember(const Json::Value& value, const char* name) {
  // jsoncpp's find accepts only objects and null, so arrays and scalars are turned away here. The
  // result is a copy and does not depend on the lifetime of the value searched.
  if (!value.isObject()) return Json::Value();
  const Json::Value* member = value.find(name, name + std::char_traits<char>::length(name));
  return member != nullptr ? *member : Json::Value();
}

std::string JsonMemberText(const Json::Value& value, const char* name) {
  const Json::Value member = JsonMember(value, name);
  if (member.isString()) return member.asString();
  if (member.isBool()) return member.asBool() ? "true" : "false";
  return std::string();
}

namespace {

constexpr const char kSource[] = "enterprise/tools/register_agent/registration_rest_api/server_api";
constexpr const char kFormContentType[] = "application/x-www-form-urlencoded";
constexpr std::int64_t kDefaultPollSeconds = 5;
// Added for each "slow_down" answer and kept for the rest of the poll, as RFC 8628 asks; separate
// from the default interval, although the two numbers are equal.
constexpr std::int64_t kSlowDownSeconds = 5;

// Function and line are passed in by the callers, so an error raised in a shared helper is located
// at the read that failed and not inside the helper.
Common::ErrorLocation Here(const char* function, std::uint32_t line) {
  return Common::MakeErrorLocation(kSource, function, line);
}

// Parses with jsoncpp's default features; false with the reader's messages,
// also when it throws past its nesting limit.
bool TryParseJson(const std::string& body, Json::Value& root, std::string& errors) {
  try {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(body.data(), body.data() + body.size(), &root, &errors);
  } catch (const std::exception& failure) {
    // The exception's text takes the place of the reader's messages, so ParseOrThrow reports both
    // kinds of failure the same way.
    errors = failure.what();
    return false;
  }
}

Json::Value ParseOrThrow(const std::string& body, const char* function, std::uint32_t line) {
  Json::Value root;
  std::string errors;
  if (!TryParseJson(body, root, errors))
    throw Common::Error(kRegistrationReplyError, errors.c_str(), Here(function, line));
  return root;
}

[[noreturn]] void ThrowMemberType(const char* name, const char* function, std::uint32_t line) {
  char text[256];
  // The table text is used as the format, with the member's name as its argument; a longer result
  // is cut to 255 characters.
  std::snprintf(text, sizeof text, GetMessageText(MSG_SERVER_API_MEMBER_TYPE), name);
  throw Common::Error(kRegistrationReplyError, text, Here(function, line));
}

// A string member; missing (or a root that is no object) reads as empty.
std::string StringMember(const Json::Value& root, const char* name, const char* function, std::uint32_t line) {
  const Json::Value member = JsonMember(root, name);
  // An explicit null counts as missing too, because JsonMember returns null for both.
  if (member.isNull()) return std::string();
  if (!member.isString()) ThrowMemberType(name, function, line);
  return member.asString();
}

// Missing or null reads as 0. 1800 is accepted, while "1800" as a string, -1, 2.5 and 4294967296
// throw, because the value has to be a whole number that fits 32 unsigned bits.
std::uint32_t SecondsMember(const Json::Value& root, const char* name, const char* function, std::uint32_t line) {
  const Json::Value member = JsonMember(root, name);
  if (member.isNull()) return 0;
  if (!member.isNumeric() || !member.isUInt()) ThrowMemberType(name, function, line);
  return member.asUInt();
}

HttpReply ToReply(const Http::TransportResult& result) {
  HttpReply reply;
  reply.statusCode = static_cast<std::uint32_t>(result.status);
  reply.body.assign(result.body.begin(), result.body.end());
  return reply;
}

// A redirect status such as 302 counts as a failure here, so its body is handed back without being
// parsed.
bool IsSuccess(std::uint32_t status) { return status >= 200 && status <= 299; }

// A form value percent-encoded, so that "&", "+" or "=" stay inside it.
std::string FormValue(const std::string& value) {
  // libcurl's global set-up has to be done before the first easy handle is made.
  Http::Curl::EnsureGlobalInit();
  std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
  char* escaped = curl_easy_escape(handle.get(), value.data(), static_cast<int>(value.size()));
  if (escaped == nullptr)
    throw Common::Error(Http::HTTP_ERROR_ESCAPE, "curl_easy_escape failed", Here("FormValue", __LINE__));
  // The escaped text belongs to libcurl and must go back through curl_free, so it is copied first.
  // "a b&c" comes out as "a%20b%26c".
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

Http::TransportRequest FormRequest(const std::string& body) {
  Http::TransportRequest request;
  request.headers["Content-Type"] = kFormContentType;
  request.body.assign(body.begin(), body.end());
  return request;
}

// The endpoints come from the metadata and may name another host than client.server, so each gets
// a transport of its own, made by the same component as the metadata transport.
std::unique_ptr<Http::Transport> EndpointTransport(ServerApiClient& client, const std::string& endpoint) {
  return client.component->CreateTransport(Http::ServerAddress{endpoint, 0}, Http::TransportCredentials{});
}

std::uint32_t WaitMilliseconds(std::int64_t seconds) {
  // The product is formed in 64 bits, where even 2147483647 seconds cannot overflow. The upper
  // bound stays one below kInfinite, so that a huge interval does not turn into a wait without
  // end; 5 seconds give 5000.
  const std::int64_t ms = seconds * 1000;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, Common::Event::kInfinite - 1));
}

}  // namespace

AuthorizationServerEndpoints ReadAuthorizationServerMetadata(const std::string& body) {
  // Names the public call in the error location; the differing line numbers below tell which
  // member had the wrong type.
  const char* const function = "GetAuthorizationServerMetadata";
  const Json::Value root = ParseOrThrow(body, function, __LINE__);
  AuthorizationServerEndpoints endpoints;
  endpoints.deviceAuthorization = StringMember(root, "device_authorization_endpoint", function, __LINE__);
  endpoints.token = StringMember(root, "token_endpoint", function, __LINE__);
  return endpoints;
}

DeviceAuthorizationData ReadDeviceAuthorizationData(const std::string& body) {
  const char* const function = "GetDeviceAuthorizationData";
  const Json::Value root = ParseOrThrow(body, function, __LINE__);
  DeviceAuthorizationData data;
  data.deviceCode = StringMember(root, "device_code", function, __LINE__);
  data.userCode = StringMember(root, "user_code", function, __LINE__);
  data.verificationUri = StringMember(root, "verification_uri", function, __LINE__);
  data.verificationUriComplete = StringMember(root, "verification_uri_complete", function, __LINE__);
  data.expiresIn = SecondsMember(root, "expires_in", function, __LINE__);
  data.interval = SecondsMember(root, "interval", function, __LINE__);
  return data;
}

// accessToken is written only for status 200. A 400 is the grant's normal way of saying "not yet",
// so its "error" text decides; an "error" that is no string throws, and an unlisted one such as
// "access_denied" ends the poll.
TokenReply ReadTokenReply(const HttpReply& reply, std::string& accessToken) {
  const char* const function = "PollDeviceAuthorizationResult";
  Json::Value root;
  std::string errors;
  // Parsed before the status is looked at, but a failure throws only for 200; with other statuses
  // a body that is no JSON simply means kEnd.
  const bool parsed = TryParseJson(reply.body, root, errors);
  if (reply.statusCode == 200) {
    if (!parsed) throw Common::Error(kRegistrationReplyError, errors.c_str(), Here(function, __LINE__));
    accessToken = StringMember(root, "access_token", function, __LINE__);
    return TokenReply::kToken;
  }
  if (reply.statusCode != 400 || !parsed) return TokenReply::kEnd;
  const std::string error = StringMember(root, "error", function, __LINE__);
  if (error == "authorization_pending") return TokenReply::kPending;
  if (error == "slow_down") return TokenReply::kSlowDown;
  if (error == "expired_token") return TokenReply::kExpired;
  if (error == "invalid_request") return TokenReply::kInvalidRequest;
  return TokenReply::kEnd;
}

// Constructor and destructor are defined here because the header only forward-declares
// TransportComponent, and unique_ptr needs the complete type to delete it.
ServerApiClient::ServerApiClient() = default;

ServerApiClient::~ServerApiClient() {
  // The transport was made by the component, so it is released first.
  transport.reset();
  component.reset();
}

// May be called again on the same client: the old transport, component and endpoints are all
// replaced. The options are completed before the component takes them over.
void CreateRegistrationTransport(ServerApiClient& client, const Http::ServerAddress& server,
                                 const HttpProxySettings* proxy, const RegistrationTransportParams& params) {
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  options->LoadSystemSettings();
  switch (params.mode) {
    case 4:
      options->SetCACertificatesLocation(params.caBundlePath);
      options->SetVerifyPeer(1);
      options->SetVerifyHost(1);
      break;
    // The pinned key identifies the server in this mode, so the certificate chain and host name
    // checks are switched off.
    case 5:
      options->SetPinnedPublicKey(params.pinnedPublicKey);
      options->SetVerifyPeer(0);
      options->SetVerifyHost(0);
      break;
    case 3:
      options->SetCACertificatesSource(Http::EnumSystemCACertificates);
      options->SetVerifyPeer(1);
      options->SetVerifyHost(1);
      break;
    default:
      // Keeps the peer check as the system settings left it, but when that check is on the host
      // name is checked as well.
      if (options->GetVerifyPeer() != 0) options->SetVerifyHost(1);
      break;
  }
  options->SetTimeout(120);
  if (proxy != nullptr) options->SetProxy(proxy->host, proxy->port, proxy->login, proxy->password);
  client.transport.reset();
  client.component = std::make_unique<Http::Curl::TransportComponent>(std::move(options));
  // The endpoints belong to the previous server. Left in place, they would be used again, since
  // the metadata is fetched only while they are empty.
  client.deviceAuthorizationEndpoint.clear();
  client.tokenEndpoint.clear();
  client.server = server;
  client.transport = client.component->CreateTransport(client.server, Http::TransportCredentials{});
}

HttpReply GetAuthorizationServerMetadata(ServerApiClient& client) {
  Http::TransportRequest request;
  request.path = "/.well-known/openid-configuration";
  const HttpReply reply = ToReply(client.transport->Get(request));
  if (!IsSuccess(reply.statusCode)) return reply;
  // Both are read before either is stored, so that a wrong type changes nothing.
  AuthorizationServerEndpoints endpoints = ReadAuthorizationServerMetadata(reply.body);
  client.deviceAuthorizationEndpoint = std::move(endpoints.deviceAuthorization);
  client.tokenEndpoint = std::move(endpoints.token);
  return reply;
}

HttpReply GetDeviceAuthorizationData(ServerApiClient& client, const std::string& clientId, const std::string& scope,
                                     const Common::UString& displayName, DeviceAuthorizationData& data) {
  if (client.deviceAuthorizationEndpoint.empty()) {
    HttpReply metadata = GetAuthorizationServerMetadata(client);
    if (!IsSuccess(metadata.statusCode)) return metadata;
  }
  std::unique_ptr<Http::Transport> transport = EndpointTransport(client, client.deviceAuthorizationEndpoint);
  const std::string body = "client_id=" + FormValue(clientId) + "&scope=" + FormValue(scope) +
                           "&display_name=" + FormValue(ConvertToUtf8(displayName.c_str()));
  const HttpReply reply = ToReply(transport->Post(FormRequest(body)));
  if (!IsSuccess(reply.statusCode)) return reply;
  // Assigned only after the whole reply was read, so a throw or an earlier return leaves the
  // caller's data unchanged.
  data = ReadDeviceAuthorizationData(reply.body);
  return reply;
}

std::int64_t PollWaitSeconds(int interval) { return interval > 0 ? interval : kDefaultPollSeconds; }

// The loop has no time limit of its own; it ends on the server's answer, on stop or on an
// exception. With interval 0 the second request follows 5 seconds after the first reply, and after
// one "slow_down" the waits are 10 seconds.
HttpReply PollDeviceAuthorizationResult(ServerApiClient& client, const std::string& clientId,
                                        const std::string& deviceCode, int interval, Common::Event& stop,
                                        int& pollStatus, std::string& accessToken) {
  // Set first, so that the early returns, the kEnd case and exceptions all leave the status at
  // failed.
  pollStatus = kPollFailed;
  if (client.tokenEndpoint.empty()) {
    HttpReply metadata = GetAuthorizationServerMetadata(client);
    if (!IsSuccess(metadata.statusCode)) return metadata;
  }
  std::unique_ptr<Http::Transport> transport = EndpointTransport(client, client.tokenEndpoint);
  // Built once and posted unchanged in each round, because the device code and client id stay the
  // same for the whole poll.
  const Http::TransportRequest request =
      FormRequest("grant_type=urn:ietf:params:oauth:grant-type:device_code&device_code=" + FormValue(deviceCode) +
                  "&client_id=" + FormValue(clientId));
  std::int64_t waitSeconds = PollWaitSeconds(interval);
  bool pendingSeen = false;
  for (;;) {
    HttpReply reply = ToReply(transport->Post(request));
    switch (ReadTokenReply(reply, accessToken)) {
      case TokenReply::kToken: pollStatus = kPollTokenReceived; return reply;
      case TokenReply::kEnd: return reply;
      case TokenReply::kExpired: pollStatus = kPollExpired; return reply;
      case TokenReply::kInvalidRequest:
        // The device code was invalidated while the grant was pending.
        if (pendingSeen) pollStatus = kPollExpired;
        return reply;
      // This break leaves only the switch, so control goes on to the wait below with the longer
      // interval.
      case TokenReply::kSlowDown: waitSeconds += kSlowDownSeconds; break;
      case TokenReply::kPending: break;
    }
    pendingSeen = true;
    // The wait between requests is also the only place where stop is noticed: the first request
    // goes out even if stop is already set, and a request under way is finished first.
    if (stop.Wait(WaitMilliseconds(waitSeconds))) {
      pollStatus = kPollStopped;
      return reply;
    }
  }
}
