/*
 * Asks the account API with one HEAD request whether a login is accepted, and turns failing HTTP
 * statuses into errors. The client's constructor fills the curl options, hands them to a transport
 * component and lets that create the transport used by CheckCredentials. Statuses 401 and 403
 * answer that question with false, while other statuses from 400 up go to MakeErrorFromReply,
 * which picks a code and a message and throws. ParseJson is needed there for a 401 body, which may
 * name two-factor login as the cause.
 */
#include "enterprise/msp/vesk_api/vesk_api.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>

#include <json/reader.h>

#include "core/common/number_text.h"
#include "core/common/resource/message_table.h"
#include "core/common/text_conversion.h"
#include "enterprise/common/http/curl_ssl_options.h"
#include "enterprise/common/http/transport_component.h"
#include "enterprise/msp/vesk_api/vesk_api_settings.h"

namespace Vesk {
namespace {

constexpr const char kSource[] = "enterprise/msp/vesk_api/vesk_api";
constexpr const char kMachinesPath[] = "/api/1/users/self/machines";
constexpr std::int64_t kTwoFactorEnabled = 1037;

// A text node that also carries the reply's HTTP status.
struct StatusCodeNode {
  // Must stay the first member: the code casts between ErrorInfo pointers and StatusCodeNode
  // pointers, so the common header has to lie at the node's start.
  Common::ErrorInfoText base;
  std::int64_t statusCode;
};

// An unknown or null name yields 0, the same value a node with status 0 would give.
std::int64_t GetStatusCode(const Common::ErrorInfo* node, const char* name) {
  if (name != nullptr && std::strcmp(name, "StatusCode") == 0)
    return reinterpret_cast<const StatusCodeNode*>(node)->statusCode;
  return 0;
}

const char* GetStatusCodeFieldNames(const Common::ErrorInfo*) { return "StatusCode,$module"; }

// The slots are positional. Destroying, cloning, text and module use the stock functions; the
// number lookup and the list of field names are this node's own.
const Common::ErrorInfoOps kStatusCodeOps = {
    Common::ErrorInfo::Destroy,   Common::ErrorInfo::Clone,       Common::ErrorInfo::GetTextWide, GetStatusCode,
    Common::ErrorInfo::GetModule, Common::ErrorInfo::GetWideNone, GetStatusCodeFieldNames};

Common::Error MakeStatusCodeError(std::uint32_t code, const Common::UString& text, std::int64_t status,
                                  const Common::ErrorLocation& location) {
  // The terminating 0 unit is counted too, so a text of 10 units takes 22 bytes behind the struct.
  const std::size_t textBytes = (text.size() + 1) * sizeof(unsigned short);
  const std::size_t size = sizeof(StatusCodeNode) + textBytes;
  Common::ErrorInfo* info = Common::ErrorInfo::AllocateNode(size);
  // Without memory the caller still gets an error, but the shared out-of-memory node replaces the
  // code, text and status. Both paths add one reference before Adopt.
  if (info == nullptr) {
    info = Common::ErrorInfo::OutOfMemory();
    Common::AddRefErrorInfo(info);
    return Common::Error::Adopt(info);
  }
  Common::ErrorInfo::InitHeader(info, code, &kStatusCodeOps, location, static_cast<std::uint32_t>(size));
  auto* node = reinterpret_cast<StatusCodeNode*>(info);
  std::memcpy(reinterpret_cast<unsigned char*>(info) + sizeof(StatusCodeNode), text.c_str(), textBytes);
  // The text is recorded as an offset from the node's start, not as a pointer, and must match the
  // place the memcpy above wrote to.
  node->base.text = sizeof(StatusCodeNode);
  node->statusCode = status;
  info->count.fetch_add(1);
  return Common::Error::Adopt(info);
}

Common::UString Wide(MessageId id) {
  const unsigned short* text = GetMessageText(id);
  return text != nullptr ? Common::UString(text) : Common::UString();
}

// "error"."code" of a 401 body, only when both have the expected types.
bool IsTwoFactorReply(const Json::Value& body) {
  static const std::string kError = "error";
  static const std::string kCode = "code";
  if (!body.isObject()) return false;
  const Json::Value* error = body.find(kError.data(), kError.data() + kError.size());
  if (error == nullptr || !error->isObject()) return false;
  const Json::Value* code = error->find(kCode.data(), kCode.data() + kCode.size());
  if (code == nullptr || (code->type() != Json::intValue && code->type() != Json::uintValue)) return false;
  // The type test above turns away a real number such as 1037.0. isInt64 comes before asInt64
  // because an unsigned value beyond the signed range would make asInt64 throw.
  return code->isInt64() && code->asInt64() == kTwoFactorEnabled;
}

}  // namespace

std::string NormalizeServerUrl(const std::string& address) {
  std::string url = TrimCopy(address);
  if (!url.empty() && (url.back() == '/' || url.back() == '\\')) url.pop_back();
  if (url.find("://") == std::string::npos) url.insert(0, "https://");
  return url;
}

std::int32_t ExplicitPort(const std::string& address) {
  std::size_t start = address.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  std::size_t end = address.find_first_of("/?#", start);
  if (end == std::string::npos) end = address.size();
  std::string authority = address.substr(start, end - start);
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  const std::size_t colon = authority.rfind(':');
  // A ']' after the last colon means the colon belongs to an IPv6 literal: "[::1]" gives 0, while
  // "[::1]:8443" gives 8443.
  if (colon == std::string::npos || authority.find(']', colon) != std::string::npos) return 0;
  const std::string digits = authority.substr(colon + 1);
  // Five digits reach 99999 at most, so the sum below cannot overflow; the range test at the end
  // then refuses values such as 70000.
  if (digits.empty() || digits.size() > 5) return 0;
  std::int32_t port = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535 ? port : 0;
}

VeskApiClient::VeskApiClient(const Http::ServerAddress& server, const Http::TransportCredentials& credentials,
                             const std::string& caBundlePath, const HttpProxySettings* proxy) {
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  options->SetCACertificatesLocation(caBundlePath);
  options->SetVerifyPeer(1);
  options->SetVerifyHost(1);
  if (proxy != nullptr) options->SetProxy(proxy->host, proxy->port, proxy->login, proxy->password);
  // The options are moved away here, so every setting has to be made before this line.
  m_component = std::make_unique<Http::Curl::TransportComponent>(std::move(options));
  m_transport = m_component->CreateTransport(server, credentials);
}

// The transport goes before the component that created it. The destructor is defined here because
// the header only forward-declares TransportComponent, and unique_ptr needs the full type to
// delete it.
VeskApiClient::~VeskApiClient() { m_transport.reset(); }

Http::TransportRequest VeskApiClient::MakeRequest(const std::string& path, const Http::HeaderMap& query) const {
  Http::TransportRequest request;
  request.path = path;
  request.headers["Origin"] = kVeskOrigin;
  request.query = query;
  return request;
}

bool VeskApiClient::CheckCredentials() {
  const Http::TransportResult reply = m_transport->Head(MakeRequest(kMachinesPath, {}));
  if (reply.status < 400) return true;
  if (reply.status == 401 || reply.status == 403) return false;
  MakeErrorFromReply(reply, Common::MakeErrorLocation(kSource, "CheckCredentials", __LINE__));
  // Not reached: a status that gets this far is at least 400, for which the call above throws.
  return false;
}

void MakeErrorFromReply(const Http::TransportResult& reply, const Common::ErrorLocation& location) {
  const std::int64_t status = reply.status;
  if (status < 400) return;
  std::uint32_t code = VESK_ERROR_SERVER;
  Common::UString text;
  switch (status) {
    case 401:
      code = VESK_ERROR_LOGIN;
      // A 401 body that does not parse makes ParseJson throw VESK_ERROR_JSON from here, in place
      // of the login error.
      text = Wide(IsTwoFactorReply(ParseJson(reply.body)) ? MSG_VESK_TWO_FACTOR_ENABLED : MSG_VESK_LOGIN_INCORRECT);
      break;
    case 403:
      code = VESK_ERROR_FORBIDDEN;
      text = Wide(MSG_VESK_ACCOUNT_FORBIDDEN);
      break;
    case 423:
      code = VESK_ERROR_NOT_ACTIVATED;
      text = Wide(MSG_VESK_ACCOUNT_NOT_ACTIVATED);
      break;
    // Keeps the preset VESK_ERROR_SERVER code and differs from the default case in its text alone.
    case 503: text = Wide(MSG_VESK_SERVER_UNAVAILABLE); break;
    default: {
      // The longest 64-bit number takes 20 characters with its sign, plus the terminator.
      char digits[32];
      std::snprintf(digits, sizeof digits, "%lli", static_cast<long long>(status));
      text = SubstituteArgs16(Wide(MSG_VESK_UNEXPECTED_STATUS), {ToUtf16(digits)});
      break;
    }
  }
  throw MakeStatusCodeError(code, text, status, location);
}

Json::Value ParseJson(const std::vector<char>& body) {
  const std::string text(body.begin(), body.end());
  Json::Value root;
  // Filled by the reader for a syntax error or by the catch block from the exception; both cases
  // leave parsed false and end in the same throw.
  std::string errors;
  bool parsed = false;
  try {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const std::exception& failure) {
    // The reader throws instead of reporting past its nesting limit.
    errors = failure.what();
  }
  if (parsed) return root;
  Common::UString wideErrors;
  Utf8ToUtf16(wideErrors, errors.c_str(), errors.size());
  throw Common::Error(VESK_ERROR_JSON, SubstituteArgs16(Wide(MSG_VESK_JSON_PARSE_FAILED), {wideErrors}).c_str(),
                      Common::MakeErrorLocation(kSource, "ParseJson", __LINE__));
}

}  // namespace Vesk
