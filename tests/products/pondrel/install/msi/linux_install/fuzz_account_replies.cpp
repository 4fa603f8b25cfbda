// Replies of the account API and the OAuth2 server as the installer reads
// them: the first byte picks the HTTP status, the rest is the body. Readers
// may throw Common::Error only; the masked log text never shows a secret
// member's value.
#include <json/value.h>
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "enterprise/msp/vesk_api/vesk_api.h"
#include "enterprise/tools/register_agent/registration_rest_api/server_api.h"
#include "products/pondrel/install/msi/linux_install/register_helper_oauth2.h"

namespace {

template <typename Read>
void Tolerate(Read read) {
  try {
    read();
  } catch (const Common::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::uint32_t kStatuses[] = {200, 400, 401, 403, 404, 423, 500, 503};
  const std::uint32_t status = kStatuses[data[0] % 8];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

  Http::TransportResult result;
  result.status = status;
  result.body.assign(body.begin(), body.end());
  Tolerate([&] { Vesk::ParseJson(result.body); });
  Tolerate([&] { Vesk::MakeErrorFromReply(result, Common::MakeErrorLocation("fuzz", "fuzz", 1)); });

  Tolerate([&] { ReadAuthorizationServerMetadata(body); });
  Tolerate([&] { ReadDeviceAuthorizationData(body); });
  std::string token;
  Tolerate([&] { ReadTokenReply(HttpReply{status, body}, token); });

  // Whatever the reply holds (comments, escapes, repeated members), the
  // masked text shows the token member only masked, and a reply that does
  // not parse not at all.
  const std::string masked = MaskReplyForLog(body);
  const Json::Value parsed = ParseJsonReply(body);
  if (parsed.isNull() && !body.empty() && masked != "<" + std::to_string(body.size()) + " bytes that are not JSON>")
    __builtin_trap();
  static const std::string kMember = "\"access_token\" : ";
  for (std::size_t at = masked.find(kMember); at != std::string::npos; at = masked.find(kMember, at + 1)) {
    if (masked.compare(at + kMember.size(), 10, "\"********\"") != 0) __builtin_trap();
  }
  return 0;
}
