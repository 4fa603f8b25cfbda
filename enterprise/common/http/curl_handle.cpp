#include "enterprise/common/http/curl_handle.h"

#include <curl/curl.h>

#include "enterprise/common/http/curl_escape.h"
#include "enterprise/common/http/curl_transfer_details.h"
#include "enterprise/common/http/http_errors.h"
#include "ext/include/logging/log.h"

namespace Http {
namespace Curl {
namespace {

// libcurl's global set-up is not thread-safe: it runs once, on the main
// thread, before main. It is never undone, so exit-time users stay safe.
struct GlobalInit {
  GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
} g_globalInit;

int DebugHook(CURL*, curl_infotype type, char* data, size_t size, void*) {
  try {
    TraceDebugData(static_cast<int>(type), data, size);
  } catch (...) {
  }
  return 0;
}

}  // namespace

Handle::Handle() {
  CURL* handle = curl_easy_init();
  if (!handle) throw Common::Error(HTTP_ERROR_INIT, "Failed to initialize curl handle", HTTP_HERE("Handle"));
  m_handle.reset(handle, curl_easy_cleanup);
  if (Logging::IsTraceEnabled(kCurlTraceModule, 1)) {
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &DebugHook);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
  }
}

std::string Escape(CURL* handle, const std::string& text) {
  char* escaped = curl_easy_escape(handle, text.data(), static_cast<int>(text.size()));
  if (!escaped) throw Common::Error(HTTP_ERROR_ESCAPE, "Failed to escape url string", HTTP_HERE("Escape"));
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

}  // namespace Curl
}  // namespace Http
