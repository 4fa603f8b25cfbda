// Server replies as the registration code reads them: the first byte is the
// tool's exit code, the rest its output.
#include <cstdint>
#include <string>

#include "enterprise/tools/register_agent/registration_rest_api/server_api.h"
#include "products/pondrel/install/msi/linux_install/register_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string output(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto [status, rest] = SplitNumberPrefix(output);
  const Json::Value reply = ParseJsonReply(rest);
  JsonMemberText(reply, "error_description");
  FindDeepestSuberror(JsonMember(reply, "origin"));
  DescribeRegistrationError("https://m.example", data[0] % 8, output, 43234);
  (void)status;
  return 0;
}
