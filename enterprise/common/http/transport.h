#pragma once
// The HTTP layer's interfaces: a transport is bound to one server and runs
// one request per verb call; a factory makes transports. A transfer that does
// not complete throws Common::Error; every HTTP status is returned.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/noncopyable.h"
#include "core/common/ustring.h"

namespace Http {

using HeaderMap = std::map<std::string, std::string>;

struct ServerAddress {
  std::string address;    // base URL of every request, scheme included
  std::int32_t port = 0;  // 0: the URL's own port
};

// Basic authentication; an empty user sends none.
struct TransportCredentials {
  Common::UString user;
  Common::UString password;
};

// Token form: a non-empty token sends "Authorization: <scheme> <token>".
struct TransportAuthorization {
  std::string scheme;
  std::string token;
};

struct TransportRequest {
  std::string path;  // joined to the address with exactly one '/'
  HeaderMap headers;
  std::vector<char> body;
  HeaderMap query;  // escaped, in map order
};

struct TransportResult {
  HeaderMap headers;  // folded by name
  std::vector<char> body;
  std::int64_t status = 0;
  double totalTime = 0;
  std::string address;
  std::int32_t port = 80;
};

struct TransportFilePart {
  std::string name;         // empty: "filepart"
  std::string description;  // carried, never sent
  std::string fileName;
  std::string contentType;
  std::vector<char> data;
};

class Transport : public Common::NonCopyable {
 public:
  virtual ~Transport() = default;
  virtual TransportResult Head(const TransportRequest& request) = 0;
  virtual TransportResult Get(const TransportRequest& request) = 0;
  virtual TransportResult Post(const TransportRequest& request) = 0;
  virtual TransportResult PostMultipart(const TransportRequest& request, const TransportFilePart& part) = 0;
  virtual TransportResult Put(const TransportRequest& request) = 0;
  virtual TransportResult Delete(const TransportRequest& request) = 0;
  virtual TransportResult Patch(const TransportRequest& request) = 0;
};

class TransportFactory : public Common::NonCopyable {
 public:
  virtual ~TransportFactory() = default;
  virtual std::unique_ptr<Transport> CreateTransport(const ServerAddress& server,
                                                     const TransportCredentials& credentials) = 0;
  virtual std::unique_ptr<Transport> CreateTransport(const ServerAddress& server,
                                                     const TransportAuthorization& authorization) = 0;
};

}  // namespace Http
