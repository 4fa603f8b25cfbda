// Replies of the account API and the OAuth2 server as the installer reads
// them: the first byte picks the HTTP status, the rest is the body. Readers
// may throw Common::Error only; the masked log text never shows a secret
// member's value.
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

  const std::string masked = MaskReplyForLog(body);
  if (!ParseJsonReply(body).isNull() && masked.find("\"access_token\" : \"") != std::string::npos &&
      masked.find("\"access_token\" : \"***\"") == std::string::npos)
    __builtin_trap();
  return 0;
}
