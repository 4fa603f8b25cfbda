/*
 * Sends HTTPS requests through libcurl and returns status, headers and body, or throws when the
 * transfer fails. Each verb method takes a fresh handle, sets the method on it and passes it to
 * PerformRequest, which adds headers, body, login, URL and limits, runs the transfer and copies
 * the result out. The callbacks fill the request's own Response, while the share made by InitShare
 * carries cookies, DNS answers and TLS sessions from one request to the next under m_shareLocks.
 * Requests must be over before the transport goes, because the share cannot be released while a
 * handle uses it.
 */
#include "enterprise/common/http/curl_transport.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <vector>

#include "core/common/assert.h"
#include "core/common/text_conversion.h"
#include "enterprise/common/http/curl_handle.h"
#include "enterprise/common/http/curl_transfer_details.h"
#include "enterprise/common/http/http_errors.h"
#include "ext/include/logging/log.h"

namespace Http {
namespace Curl {
namespace CurlDetails {

struct CurlHeaders {
  curl_slist* list = nullptr;
  ~CurlHeaders() { curl_slist_free_all(list); }
  void Append(const std::string& line) {
    // On failure the old list is left as it was, so the null result must not overwrite the
    // pointer: the destructor still has to free the lines added so far.
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) throw std::bad_alloc();
    list = grown;
  }
};

struct Response {
  HeaderMap headers;
  std::vector<char> body;
};

// What one request owns while it runs; libcurl points into it.
struct RequestScope {
  // Declared first and so destroyed last, after the buffers libcurl was given; this is why
  // PerformRequest resets the error buffer.
  std::shared_ptr<void> handle;
  std::vector<char> body;
  std::string user;
  std::string password;
  std::shared_ptr<CurlHeaders> headers;
  std::vector<char> errorBuffer;
  std::string url;
  std::int32_t port = 0;
  std::string host;
  const char* requestType = "";
  Response response;
  std::int64_t status = 0;
  double totalTime = 0;
  std::string resultAddress;
  std::int32_t resultPort = 0;
};

}  // namespace CurlDetails

namespace {

constexpr const char kSource[] = "enterprise/common/http/curl_transport";

std::atomic<unsigned long long> g_requestCounter{0};

void Trace(int level, const char* function, std::uint32_t line, const char* format, ...) {
  // Formatted here once, so the tracer sees a plain line.
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Logging::TraceLocation where;
  Logging::MakeLocation(where, kSource, function, line);
  // Passed as an argument, not as the format, because an escaped URL holds percent signs such as
  // %20.
  Logging::LogFormatted(level, kCurlTraceModule, "%s", where, text);
}

bool ValidLockKind(curl_lock_data data) {
  // Kind 0 has no mutex: data - 1 would index before the array.
  return DORNICK_ASSERT_AT(data != CURL_LOCK_DATA_NONE && data < CURL_LOCK_DATA_LAST, kSource, __LINE__);
}

// No exception may cross libcurl: a lock that fails is reported and skipped.
void ShareLockCallback(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  if (!ValidLockKind(data)) return;
  try {
    // Read and write access take the same exclusive mutex. A cookie access (kind 2) locks element
    // 1, a DNS access (kind 3) element 2.
    static_cast<std::mutex*>(user)[data - 1].lock();
  } catch (const std::system_error&) {
    AssertFailed("share lock", kSource, __LINE__);
  }
}

void ShareUnlockCallback(CURL*, curl_lock_data data, void* user) {
  if (!ValidLockKind(data)) return;
  static_cast<std::mutex*>(user)[data - 1].unlock();
}

size_t WriteBodyCallback(char* data, size_t size, size_t count, void* user) noexcept {
  try {
    auto* response = static_cast<CurlDetails::Response*>(user);
    response->body.insert(response->body.end(), data, data + size * count);
    return size * count;
  } catch (...) {
    // A count other than the one offered makes libcurl stop with a write error, which
    // PerformRequest turns into an exception.
    return 0;
  }
}

size_t HeaderCallback(char* data, size_t size, size_t count, void* user) noexcept {
  try {
    FoldHeaderLine(static_cast<CurlDetails::Response*>(user)->headers, data, size * count);
    return size * count;
  } catch (...) {
    return 0;
  }
}

// The "+" line at the start; the "-" line when a status came back.
class ScopedLog {
 public:
  // The scope is held by reference and its status is read at the end, so it must outlive the log
  // and have its URL and request type set before.
  explicit ScopedLog(const CurlDetails::RequestScope& scope)
      : m_scope(scope), m_number(g_requestCounter.fetch_add(1) + 1), m_start(std::chrono::steady_clock::now()) {
    Trace(2, "ScopedLog", __LINE__, "[%llu] +%s %s", m_number, scope.requestType, scope.url.c_str());
  }
  ~ScopedLog() {
    // A failed transfer throws before the status is stored, so it leaves the starting line alone.
    if (m_scope.status == 0) return;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_start);
    Trace(2, "ScopedLog", __LINE__, "[%llu] -%s %s, code: %ld, elapsed time %llums", m_number, m_scope.requestType,
          m_scope.url.c_str(), static_cast<long>(m_scope.status),
          static_cast<unsigned long long>(elapsed.count() / 1000000));
  }
  ScopedLog(const ScopedLog&) = delete;
  ScopedLog& operator=(const ScopedLog&) = delete;

 private:
  const CurlDetails::RequestScope& m_scope;
  unsigned long long m_number;
  std::chrono::steady_clock::time_point m_start;
};

Common::Error MakeError(const CurlDetails::RequestScope& scope, CURLcode result) {
  if (result == CURLE_OK) return Common::Error();
  TransferErrorDetails details{scope.requestType, scope.url, scope.host, scope.port, static_cast<std::int32_t>(result)};
  // The buffer is zero-filled before the transfer, so a zero first byte means that libcurl wrote
  // no message of its own and its general text for the code is used.
  const char* text =
      scope.errorBuffer.empty() || scope.errorBuffer[0] == 0 ? curl_easy_strerror(result) : scope.errorBuffer.data();
  return MakeTransferError(details, text, Common::MakeErrorLocation(kSource, "MakeError", __LINE__));
}

}  // namespace

TransportWithSharedCaches::TransportWithSharedCaches(std::shared_ptr<GlobalOptions> options,
                                                     const ServerAddress& server,
                                                     const TransportCredentials& credentials)
    : m_options(std::move(options)),
      m_address(server.address),
      m_port(server.port),
      m_user(credentials.user),
      m_password(credentials.password) {
  // If this throws, the destructor does not run; m_share is then still null, so nothing is left to
  // release.
  InitShare();
}

TransportWithSharedCaches::TransportWithSharedCaches(std::shared_ptr<GlobalOptions> options,
                                                     const ServerAddress& server,
                                                     const TransportAuthorization& authorization)
    : m_options(std::move(options)),
      m_address(server.address),
      m_port(server.port),
      m_scheme(authorization.scheme),
      m_token(authorization.token) {
  InitShare();
}

TransportWithSharedCaches::~TransportWithSharedCaches() {
  // Runs while m_shareLocks still exists, since libcurl takes the locks during cleanup. Handles
  // still attached make it fail, and the share then stays allocated.
  const CURLSHcode result = curl_share_cleanup(m_share);
  if (result != CURLSHE_OK) {
    Logging::TraceLocation where;
    Logging::MakeLocation(where, kSource, "~TransportWithSharedCaches", __LINE__);
    Logging::LogFormatted(4, 0, "Failed to release curl cache, error %d", where, static_cast<int>(result));
  }
}

void TransportWithSharedCaches::InitShare() {
  Curl::EnsureGlobalInit();
  m_share = curl_share_init();
  if (!m_share)
    throw Common::Error(HTTP_ERROR_INIT, "Failed to initialize curl share",
                        Common::MakeErrorLocation(kSource, "InitShare", __LINE__));
  curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  // The connection cache is not shared: libcurl's shared connection cache is
  // not safe between threads that use it at once (a data race on the TLS
  // state of a connection). The shared TLS sessions keep a new connection's
  // handshake short.
  curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &ShareLockCallback);
  curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &ShareUnlockCallback);
  // The callbacks get the address of the first mutex, so the array must stay where it is for the
  // life of the share.
  curl_share_setopt(m_share, CURLSHOPT_USERDATA, m_shareLocks.data());
}

TransportResult TransportWithSharedCaches::PerformRequest(std::shared_ptr<void> handle, const char* requestType,
                                                          const TransportRequest& request, bool sendBody) {
  auto scope = std::make_shared<CurlDetails::RequestScope>();
  scope->handle = std::move(handle);
  CURL* curl = scope->handle.get();
  curl_easy_setopt(curl, CURLOPT_SHARE, m_share);
  // The shared cookie store is only read and filled with the cookie engine
  // on; an empty file name turns it on without reading any file.
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");

  scope->headers = std::make_shared<CurlDetails::CurlHeaders>();
  if (!m_token.empty()) scope->headers->Append("Authorization: " + m_scheme + " " + m_token);
  for (const auto& [name, value] : request.headers) scope->headers->Append(name + ": " + value);
  if (scope->headers->list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, scope->headers->list);

  if (sendBody) {
    // libcurl keeps the pointer and does not copy the bytes, so they live in the scope until the
    // transfer ends.
    scope->body = request.body;
    // A null pointer, which an empty vector may return, would make libcurl ask its read callback
    // for the body.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, scope->body.empty() ? "" : scope->body.data());
    // The explicit size lets a body hold zero bytes; libcurl would otherwise measure it as a C
    // string.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(scope->body.size()));
  }
  if (m_token.empty() && !m_user.empty()) {
    Utf16ToUtf8(scope->user, m_user.c_str(), m_user.size());
    Utf16ToUtf8(scope->password, m_password.c_str(), m_password.size());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERNAME, scope->user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, scope->password.c_str());
  }

  scope->resultAddress = m_address;
  scope->resultPort = m_port;
  // The port is not part of the URL: address "host", port 8443 and path "v1/x" give "host/v1/x",
  // and CURLOPT_PORT directs the connection to 8443.
  scope->url = MakeRequestUrl(curl, m_address, request.path, request.query);
  scope->port = m_port;
  scope->host = m_address;
  scope->requestType = requestType;

  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(curl, CURLOPT_URL, scope->url.c_str());
  curl_easy_setopt(curl, CURLOPT_PORT, static_cast<long>(m_port));
  // Every peer is HTTPS: a plain URL or a redirect to one would carry the
  // request (a POST body, say) in clear, so libcurl refuses it.
  curl_easy_setopt(curl, CURLOPT_DEFAULT_PROTOCOL, "https");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBodyCallback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &scope->response);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HeaderCallback);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &scope->response);

  // No proxy unless the options name one: libcurl would otherwise take one
  // from the environment (https_proxy and the like).
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  // The star exempts every host, so it has to be replaced as well before a named proxy takes
  // effect.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (m_options) m_options->SetupProxy(curl, m_address);

  scope->status = 0;
  scope->errorBuffer.assign(CURL_ERROR_SIZE, 0);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, scope->errorBuffer.data());

  ScopedLog log(*scope);
  const CURLcode result = curl_easy_perform(curl);
  // The handle outlives the buffer when the scope is destroyed, so libcurl must not keep the
  // pointer. This comes before the throw to cover both outcomes.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  // A failed transfer gives no result, even when part of the body has arrived.
  if (Common::Error error = MakeError(*scope, result)) throw error;

  long status = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) scope->status = status;
  double total = 0;
  if (curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &total) != CURLE_OK) total = 0;
  scope->totalTime = total;

  TransportResult out;
  out.headers = scope->response.headers;
  out.body = scope->response.body;
  out.status = scope->status;
  out.totalTime = scope->totalTime;
  // This is the configured address, not the one the name resolved to.
  out.address = scope->resultAddress;
  out.port = scope->resultPort;
  return out;
}

TransportResult TransportWithSharedCaches::Head(const TransportRequest& request) {
  Handle handle;
  // Makes libcurl send HEAD and expect no body; the "HEAD" passed below only labels the trace and
  // errors.
  curl_easy_setopt(handle.Get(), CURLOPT_NOBODY, 1L);
  return PerformRequest(handle.Release(), "HEAD", request, false);
}

TransportResult TransportWithSharedCaches::Get(const TransportRequest& request) {
  Handle handle;
  curl_easy_setopt(handle.Get(), CURLOPT_HTTPGET, 1L);
  return PerformRequest(handle.Release(), "GET", request, false);
}

TransportResult TransportWithSharedCaches::Post(const TransportRequest& request) {
  Handle handle;
  curl_easy_setopt(handle.Get(), CURLOPT_POST, 1L);
  return PerformRequest(handle.Release(), "POST", request, true);
}

TransportResult TransportWithSharedCaches::PostMultipart(const TransportRequest& request,
                                                         const TransportFilePart& part) {
  Handle handle;
  std::unique_ptr<curl_mime, void (*)(curl_mime*)> form(curl_mime_init(handle.Get()), curl_mime_free);
  curl_mimepart* field = form ? curl_mime_addpart(form.get()) : nullptr;
  if (!field) throw std::bad_alloc();
  curl_mime_name(field, part.name.empty() ? "filepart" : part.name.c_str());
  curl_mime_type(field, part.contentType.c_str());
  curl_mime_filename(field, part.fileName.c_str());
  // libcurl copies the data. An empty part gets "" because a null pointer would leave it without
  // contents.
  curl_mime_data(field, part.data.empty() ? "" : part.data.data(), part.data.size());
  // The form is the body: sendBody stays false, as setting POSTFIELDS would replace it, and
  // request.body is not sent.
  curl_easy_setopt(handle.Get(), CURLOPT_MIMEPOST, form.get());
  // The form outlives the request: the handle is released first.
  return PerformRequest(handle.Release(), "POST", request, false);
}

TransportResult TransportWithSharedCaches::Put(const TransportRequest& request) {
  Handle handle;
  // Only the method's name changes. The body set in PerformRequest makes this a POST inside
  // libcurl, and the custom name goes out in its place.
  curl_easy_setopt(handle.Get(), CURLOPT_CUSTOMREQUEST, "PUT");
  return PerformRequest(handle.Release(), "PUT", request, true);
}

TransportResult TransportWithSharedCaches::Delete(const TransportRequest& request) {
  Handle handle;
  curl_easy_setopt(handle.Get(), CURLOPT_CUSTOMREQUEST, "DELETE");
  // Without a body libcurl adds no content length; with one the request takes the same path as
  // Put.
  return PerformRequest(handle.Release(), "DELETE", request, !request.body.empty());
}

TransportResult TransportWithSharedCaches::Patch(const TransportRequest& request) {
  Handle handle;
  curl_easy_setopt(handle.Get(), CURLOPT_CUSTOMREQUEST, "PATCH");
  return PerformRequest(handle.Release(), "PATCH", request, true);
}

std::unique_ptr<Transport> TransportFactory::CreateTransport(const ServerAddress& server,
                                                             const TransportCredentials& credentials) {
  // Each transport gets its own share, so cookies and TLS sessions are not carried between
  // transports, while the options are one object for all.
  return std::make_unique<TransportWithSharedCaches>(m_options, server, credentials);
}

std::unique_ptr<Transport> TransportFactory::CreateTransport(const ServerAddress& server,
                                                             const TransportAuthorization& authorization) {
  return std::make_unique<TransportWithSharedCaches>(m_options, server, authorization);
}

}  // namespace Curl
}  // namespace Http
