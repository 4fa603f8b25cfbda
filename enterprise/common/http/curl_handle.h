#pragma once
// One libcurl easy handle, owned until a request takes it over.
#include <memory>

typedef void CURL;

namespace Http {
namespace Curl {

// libcurl's global set-up, once per process, before its first handle of
// any kind; every caller of curl_easy_init or curl_share_init calls it.
// Throws 0x2470007 naming the library when libcurl cannot be loaded.
void EnsureGlobalInit();

class Handle {
 public:
  // A new easy handle; throws 0x2470007 when libcurl cannot make one.
  Handle();
  CURL* Get() const { return m_handle.get(); }
  std::shared_ptr<CURL> Release() { return std::move(m_handle); }

 private:
  std::shared_ptr<CURL> m_handle;
};

}  // namespace Curl
}  // namespace Http
