#include "enterprise/common/http/curl_handle.h"

#include <curl/curl.h>

#include <mutex>

#include "enterprise/common/http/curl_escape.h"
#include "enterprise/common/http/curl_library.h"
#include "enterprise/common/http/curl_transfer_details.h"
#include "enterprise/common/http/http_errors.h"
#include "ext/include/logging/log.h"

namespace Http {
namespace Curl {
namespace {

int DebugHook(CURL*, curl_infotype type, char* data, size_t size, void*) {
  try {
    TraceDebugData(static_cast<int>(type), data, size);
  } catch (...) {
  }
  return 0;
}

}  // namespace

// Not before main: a run that makes no request (most installs) would pay
// for loading libcurl, the TLS library's set-up and configuration files for
// nothing. Never undone, so exit-time users stay safe.
void EnsureGlobalInit() {
  const std::string& problem = LibraryProblem();
  if (!problem.empty()) throw Common::Error(HTTP_ERROR_INIT, problem.c_str(), HTTP_HERE("EnsureGlobalInit"));
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Handle::Handle() {
  EnsureGlobalInit();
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
