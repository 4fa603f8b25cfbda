/*
 * Declares the transport that sends requests to one server, and the factory that makes it from a
 * login or from a token. Requests read the members but do not change them; what they share and
 * alter lives in m_share, under m_shareLocks.
 */
#pragma once
// The libcurl transport: a fresh easy handle per request, and one curl share
// per transport holding cookies, DNS answers, TLS sessions and connections,
// so that requests from any thread reuse them. HTTPS only.
#include <array>
#include <memory>
#include <mutex>

#include "enterprise/common/http/curl_ssl_options.h"
#include "enterprise/common/http/transport.h"

// Repeats libcurl's own typedef, so that users of this header need not include curl.h.
typedef void CURLSH;

namespace Http {
namespace Curl {

class TransportWithSharedCaches : public Transport {
 public:
  TransportWithSharedCaches(std::shared_ptr<GlobalOptions> options, const ServerAddress& server,
                            const TransportCredentials& credentials);
  TransportWithSharedCaches(std::shared_ptr<GlobalOptions> options, const ServerAddress& server,
                            const TransportAuthorization& authorization);
  ~TransportWithSharedCaches() override;

  TransportResult Head(const TransportRequest& request) override;
  TransportResult Get(const TransportRequest& request) override;
  TransportResult Post(const TransportRequest& request) override;
  TransportResult PostMultipart(const TransportRequest& request, const TransportFilePart& part) override;
  TransportResult Put(const TransportRequest& request) override;
  TransportResult Delete(const TransportRequest& request) override;
  TransportResult Patch(const TransportRequest& request) override;

 private:
  void InitShare();
  // The handle must already carry the method; requestType only names it in the trace and in
  // errors. sendBody decides whether request.body goes out.
  TransportResult PerformRequest(std::shared_ptr<void> handle, const char* requestType, const TransportRequest& request,
                                 bool sendBody);

  // May be null; requests then use no proxy.
  std::shared_ptr<GlobalOptions> m_options;
  std::string m_address;
  std::int32_t m_port;
  Common::UString m_user;
  Common::UString m_password;
  std::string m_scheme;
  // When not empty it is sent after the scheme in an Authorization header, and the login is left
  // unused.
  std::string m_token;
  // Released in the destructor's body, before the mutexes below, which libcurl still locks at that
  // point.
  CURLSH* m_share = nullptr;
  std::array<std::mutex, 5> m_shareLocks;  // element k-1 guards curl lock kind k
};

class TransportFactory : public Http::TransportFactory {
 public:
  explicit TransportFactory(std::shared_ptr<GlobalOptions> options) : m_options(std::move(options)) {}
  std::unique_ptr<Transport> CreateTransport(const ServerAddress& server,
                                             const TransportCredentials& credentials) override;
  std::unique_ptr<Transport> CreateTransport(const ServerAddress& server,
                                             const TransportAuthorization& authorization) override;

 private:
  std::shared_ptr<GlobalOptions> m_options;
};

}  // namespace Curl
}  // namespace Http
