#pragma once
// What every request of the transports made over one options object gets:
// TLS trust (a CA bundle path, or a CA source whose certificates go into each
// TLS context), the verification switches, a time-out and the HTTP proxy.
// Always held by shared pointer; configure it before its transports send.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "core/common/noncopyable.h"
#include "enterprise/common/file_utils/sized_buffer.h"

typedef void CURL;

namespace Http {
namespace Curl {

// Returns the trusted certificates, one DER encoding per buffer.
using CACertificatesSource = std::function<std::list<Core::SizedBuffer>()>;

class GlobalOptions : public Common::NonCopyable {
 public:
  GlobalOptions();
  ~GlobalOptions();

  void SetCACertificatesLocation(const std::string& location) { m_caLocation = location; }
  void SetPinnedPublicKey(const std::string& key) { m_pinnedPublicKey = key; }
  void SetVerifyHost(std::int64_t verify) { m_verifyHost = verify; }
  void SetVerifyPeer(std::int64_t verify) { m_verifyPeer = verify; }
  void SetTimeout(std::int64_t seconds) { m_timeout = seconds; }
  // The next request asks the new source (none for an empty function).
  void SetCACertificatesSource(CACertificatesSource source);
  // An empty host clears the proxy; the login and password are kept either way.
  void SetProxy(const std::string& host, std::uint32_t port, const std::string& login, const std::string& password);

  // CurlOptions of the registry, then the system proxy.
  void LoadSystemSettings();
  // The proxy stored in the registry, when one is enabled.
  void LoadSystemProxy();

  // The TLS options of one request; loads the CA source on first use.
  void ApplyTlsOptions(CURL* handle);
  // Everything these options give one request to `serverAddress`.
  void SetupProxy(CURL* handle, const std::string& serverAddress);

  const std::string& GetProxy() const { return m_proxy; }
  const std::string& GetProxyUser() const { return m_proxyUser; }
  const std::string& GetProxyPassword() const { return m_proxyPassword; }
  const std::string& GetCACertificatesLocation() const { return m_caLocation; }
  std::int64_t GetVerifyHost() const { return m_verifyHost; }
  std::int64_t GetVerifyPeer() const { return m_verifyPeer; }
  std::int64_t GetTimeout() const { return m_timeout; }

 private:
  std::string m_caLocation;
  std::string m_pinnedPublicKey;
  std::int64_t m_verifyHost = 1;
  std::int64_t m_verifyPeer = 1;
  std::int64_t m_timeout = 0;
  std::string m_proxy;
  std::string m_proxyUser;
  std::string m_proxyPassword;
  std::mutex m_mutex;
  std::atomic<std::int64_t> m_caState{-1};  // -1 no source, 0 set, 1 loaded
  CACertificatesSource m_caSource;          // under m_mutex
};

// The system-wide settings under HKEY_LOCAL_MACHINE's CurlOptions key.
std::string GetCACertificatesLocation();
std::int64_t ReadVerifyPeerSetting();
std::int64_t ReadVerifyHostSetting();

// The TLS context hook: fills the context's store from the options' cached
// certificates. Answers 0, or 42 when they are not ready or do not load.
int SslCtxCallback(CURL* handle, void* sslContext, void* options) noexcept;

}  // namespace Curl
}  // namespace Http
