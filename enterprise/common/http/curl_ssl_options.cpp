/*
 * Puts TLS, CA and proxy settings onto libcurl handles. CA certificates come from a source
 * function, or else from a file location read from the registry. ApplyTlsOptions runs the source
 * on first need and files the result in a map keyed by the options object; SslCtxCallback, called
 * by libcurl during connection set-up, finds it there and fills OpenSSL's store. g_caLock guards
 * the map, and each object's m_mutex guards its source. m_caState is -1 without a source, 0 before
 * it has run and 1 once its certificates are in the map.
 */
#include "enterprise/common/http/curl_ssl_options.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <map>
#include <memory>

#include "core/common/error_text.h"
#include "core/common/log_dispatch.h"
#include "core/common/number_text.h"
#include "core/common/recursive_lock.h"
#include "core/common/registry/linux/reg_linux.h"
#include "core/common/resource/message_table.h"
#include "core/common/text_conversion.h"
#include "core/include/common/registry/registry_errors.h"
#include "enterprise/common/http/curl_escape.h"
#include "enterprise/common/http/http_errors.h"
#include "ext/include/logging/log.h"
#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/http_proxy_settings.h"

namespace Http {
namespace Curl {
namespace {

// A CA source's result; copies share the certificates' bytes.
struct CaDataEntry : Common::NonCopyable {
  explicit CaDataEntry(std::list<Core::SizedBuffer> list) : certificates(std::move(list)) {}
  std::list<Core::SizedBuffer> certificates;
};

// The key is only an address to compare; nothing reaches the options object through it.
struct CaDataContext : Common::NonCopyable {
  std::map<const GlobalOptions*, std::shared_ptr<CaDataEntry>> entries;
};

// Zero-initialised, so usable before and after static construction.
Common::RecursiveLock g_caLock;
// Non-null exactly while at least one GlobalOptions is alive; the constructor and destructor keep
// it so under g_caLock.
CaDataContext* g_caContext = nullptr;
std::int64_t g_optionsCount = 0;

void Trace(int level, const char* format, const char* text, std::uint32_t line) {
  Logging::TraceLocation where;
  Logging::MakeLocation(where, "enterprise/common/http/curl_ssl_options", "ssl_ctx_callback", line);
  Logging::LogFormatted(level, kCurlTraceModule, format, where, text);
}

// Takes the oldest entry off this thread's OpenSSL error queue, so call it right after the failing
// call.
Common::Error MakeSslError(const char* function, std::uint32_t line) {
  char buffer[1024];
  std::memset(buffer, '?', sizeof buffer - 1);
  buffer[sizeof buffer - 1] = 0;
  ERR_error_string_n(ERR_get_error(), buffer, sizeof buffer);
  return Common::Error(HTTP_ERROR_SSL, ("SSL: " + std::string(buffer)).c_str(),
                       Common::MakeErrorLocation("enterprise/common/http/curl_ssl_options", function, line));
}

void PopulateX509Store(X509_STORE* store, const CaDataEntry& entry) {
  for (const Core::SizedBuffer& buffer : entry.certificates) {
    // The BIO reads the buffer in place without copying, so the entry must outlive this loop; the
    // callback's shared pointer sees to that.
    BIO* bio = BIO_new_mem_buf(buffer.data.get(), static_cast<int>(buffer.size));
    if (!bio) throw MakeSslError("PopulateX509Store", __LINE__);
    X509* certificate = d2i_X509_bio(bio, nullptr);
    BIO_free(bio);
    if (!certificate) throw MakeSslError("PopulateX509Store", __LINE__);
    if (!X509_STORE_add_cert(store, certificate)) {
      const unsigned long last = ERR_peek_last_error();
      // A certificate that is already in the store is no failure. The queue is cleared because a
      // leftover entry could be taken for the error of a later TLS call.
      if (ERR_GET_LIB(last) == ERR_LIB_X509 && ERR_GET_REASON(last) == X509_R_CERT_ALREADY_IN_HASH_TABLE) {
        ERR_clear_error();
      } else {
        X509_free(certificate);
        throw MakeSslError("PopulateX509Store", __LINE__);
      }
    }
    // The store holds a reference of its own, so this one is released whether the certificate was
    // added or was a duplicate.
    X509_free(certificate);
  }
}

Common::UString Wide(MessageId id) {
  const unsigned short* text = GetMessageText(id);
  return text ? Common::UString(text) : Common::UString();
}

// One value of the CurlOptions key.
Common::Error ReadCurlOption(MessageId name, RegValueVariant& out) {
  // Declared from root to value, so they are released in reverse: the value before its key, the
  // key before the root.
  std::unique_ptr<Common::RegKey> root, key;
  std::unique_ptr<Common::RegValue> value;
  if (Common::Error error = Common::OpenRegistryRoot(HKEY_LOCAL_MACHINE, root)) return error;
  if (Common::Error error = root->OpenSubkey(Wide(MSG_HTTP_CURL_OPTIONS_KEY), key)) return error;
  if (Common::Error error = key->OpenValue(Wide(name), value, false)) return error;
  return value->GetValue(out, false);
}

std::int64_t ReadNumberSetting(MessageId name, std::int64_t fallback) {
  RegValueVariant data;
  // A missing key, a missing value and a value of another type all give the fallback.
  if (ReadCurlOption(name, data)) return fallback;
  // The 32 bits are read as signed: 1 stays 1, 0xFFFFFFFF becomes -1.
  if (const auto* number = std::get_if<std::uint32_t>(&data)) return static_cast<std::int32_t>(*number);
  return fallback;
}

}  // namespace

GlobalOptions::GlobalOptions() {
  Common::RecursiveLockGuard guard(g_caLock);
  if (g_optionsCount++ == 0) g_caContext = new CaDataContext;
}

GlobalOptions::~GlobalOptions() {
  Common::RecursiveLockGuard guard(g_caLock);
  if (--g_optionsCount == 0) {
    delete g_caContext;
    g_caContext = nullptr;
  } else if (g_caContext) {
    // Without this, a later object created at the same address would find these certificates. A
    // callback already at work holds its own share of them.
    g_caContext->entries.erase(this);
  }
}

void GlobalOptions::SetCACertificatesSource(CACertificatesSource source) {
  // The function is in place before the state says so: a request that sees
  // the new state calls the new source.
  std::lock_guard<std::mutex> guard(m_mutex);
  // Read before the move, which leaves the source in an unspecified state. State 0 makes the next
  // ApplyTlsOptions run the new source.
  const bool empty = !source;
  m_caSource = std::move(source);
  m_caState.store(empty ? -1 : 0, std::memory_order_seq_cst);
}

void GlobalOptions::SetProxy(const std::string& host, std::uint32_t port, const std::string& login,
                             const std::string& password) {
  // An empty host means no proxy. Only the low 16 bits of the port count: "proxy" with 8080 gives
  // "proxy:8080".
  m_proxy = host.empty() ? std::string() : host + ":" + std::to_string(port & 0xFFFFu);
  m_proxyUser = login;
  m_proxyPassword = password;
}

void GlobalOptions::LoadSystemSettings() {
  m_caLocation = Curl::GetCACertificatesLocation();
  m_verifyHost = ReadVerifyHostSetting();
  m_verifyPeer = ReadVerifyPeerSetting();
  LoadSystemProxy();
}

void GlobalOptions::LoadSystemProxy() {
  HttpProxySettings settings;
  // When there are no settings to read, a proxy set earlier stays in place.
  if (settings.Read()) SetProxy(settings.host, settings.port, settings.login, settings.password);
}

void GlobalOptions::ApplyTlsOptions(CURL* handle) {
  // Tested again under the mutex because another thread may have loaded the certificates
  // meanwhile. State 1 is stored only after the entry is in the map, so whoever sees 1 can find
  // it. If the source throws, the state stays 0 and the next request tries again.
  if (m_caState.load(std::memory_order_seq_cst) == 0) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_caState.load(std::memory_order_seq_cst) == 0) {
      if (!m_caSource) throw std::bad_function_call();
      // Runs under m_mutex, so the source must not call back into this object's ApplyTlsOptions or
      // SetCACertificatesSource. g_caLock is taken only afterwards, so a slow source does not hold
      // up callbacks of other objects.
      auto entry = std::make_shared<CaDataEntry>(m_caSource());
      {
        Common::RecursiveLockGuard caGuard(g_caLock);
        if (g_caContext) g_caContext->entries[this] = std::move(entry);
      }
      m_caState.store(1, std::memory_order_seq_cst);
    }
  }
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, static_cast<long>(m_verifyPeer));
  // libcurl checks the host name at 2, so each non-zero setting becomes 2.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, m_verifyHost ? 2L : 0L);
  const std::int64_t state = m_caState.load(std::memory_order_seq_cst);
  // A source wins over the file location. With neither, libcurl keeps its default CA certificates.
  if (state == 0 || state == 1) {
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &SslCtxCallback);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this);
  } else if (!m_caLocation.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, m_caLocation.c_str());
  }
  if (!m_pinnedPublicKey.empty()) curl_easy_setopt(handle, CURLOPT_PINNEDPUBLICKEY, m_pinnedPublicKey.c_str());
}

void GlobalOptions::SetupProxy(CURL* handle, const std::string& serverAddress) {
  ApplyTlsOptions(handle);
  if (m_timeout != 0) curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(m_timeout));
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  // Only the proxy is skipped for a local server; the TLS options, timeout and redirects above are
  // already set.
  if (m_proxy.empty() || serverAddress == "127.0.0.1" || serverAddress == "localhost") return;
  curl_easy_setopt(handle, CURLOPT_PROXY, m_proxy.c_str());
  // Never for this machine, whatever form the address or a redirect takes.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  // libcurl decodes both; the copies live in the handle.
  const std::string user = Escape(handle, m_proxyUser);
  // Escaping makes the decoding give back the original: "p@ss%1" goes in as "p%40ss%251".
  const std::string password = Escape(handle, m_proxyPassword);
  curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, user.empty() ? nullptr : user.c_str());
  curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, password.empty() ? nullptr : password.c_str());
}

std::string GetCACertificatesLocation() {
  RegValueVariant data;
  Common::Error error = ReadCurlOption(MSG_HTTP_CURL_OPTION_CA_LOCATION, data);
  const Common::UString* location = error ? nullptr : std::get_if<Common::UString>(&data);
  // A value that was read but is not a string becomes an error too, so both cases share the path
  // below.
  if (!error && !location) error = MakeRegistryError(REG_ERROR_VALUE_TYPE_MISMATCH, "RegistryReadValue", __LINE__);
  // Logged, not thrown: the empty result makes ApplyTlsOptions leave CURLOPT_CAINFO alone.
  if (error) {
    Common::Error failure(HTTP_ERROR_CA_LOCATION, GetMessageText(MSG_HTTP_CA_LOCATION_READ_FAILED),
                          HTTP_HERE("GetCACertificatesLocation"));
    failure.AddReason(error);
    LogErrorObject(3, failure);
    return std::string();
  }
  const Common::UString text = SubstituteArgs16(Wide(MSG_HTTP_CA_LOCATION), {*location});
  LogMessageW(2, 0x247, HTTP_MESSAGE_CA_LOCATION, text.c_str());
  std::string out;
  Utf16ToUtf8(out, location->c_str(), location->size());
  return out;
}

// The fallback 1 keeps verification on unless the registry holds the number 0; the same goes for
// the host check.
std::int64_t ReadVerifyPeerSetting() { return ReadNumberSetting(MSG_HTTP_CURL_OPTION_VERIFY_PEER, 1); }
std::int64_t ReadVerifyHostSetting() { return ReadNumberSetting(MSG_HTTP_CURL_OPTION_VERIFY_HOST, 1); }

// Called from C code, which exceptions must not cross, so each failure becomes a return code; any
// code but CURLE_OK makes libcurl give up the connection.
int SslCtxCallback(CURL*, void* sslContext, void* options) noexcept {
  try {
    std::shared_ptr<CaDataEntry> entry;
    {
      // The lock covers only the lookup. The copied pointer keeps the certificates alive while the
      // store is filled, even if the options object is destroyed meanwhile.
      Common::RecursiveLockGuard guard(g_caLock);
      if (g_caContext) {
        auto found = g_caContext->entries.find(static_cast<const GlobalOptions*>(options));
        if (found != g_caContext->entries.end()) entry = found->second;
      }
    }
    X509_STORE* store = sslContext ? SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext)) : nullptr;
    // Without an entry the connection is refused, not continued without the source's certificates.
    if (!store || !entry) {
      Trace(4, "== ssl_ctx_callback: %s", "not ready", __LINE__);
      return CURLE_ABORTED_BY_CALLBACK;
    }
    PopulateX509Store(store, *entry);
    return CURLE_OK;
  } catch (const Common::Error& error) {
    std::string text;
    const Common::UString chain = FormatErrorChain(error);
    Utf16ToUtf8(text, chain.c_str(), chain.size());
    Trace(4, "== ssl_ctx_callback: %s", text.c_str(), __LINE__);
  } catch (...) {
    Trace(4, "== ssl_ctx_callback: %s", "failed", __LINE__);
  }
  return CURLE_ABORTED_BY_CALLBACK;
}

}  // namespace Curl
}  // namespace Http
