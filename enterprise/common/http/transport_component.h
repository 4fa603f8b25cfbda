/*
 * Declares a component that is itself a transport factory and hands the work to a curl factory it
 * owns.
 */
#pragma once
// The curl transport published as a component over one shared options object.
#include <memory>

#include "enterprise/common/http/component.h"
#include "enterprise/common/http/curl_transport.h"

namespace Http {
namespace Curl {

class TransportComponent : public Core::SimpleComponentBase, public Http::TransportFactory {
 public:
  explicit TransportComponent(std::shared_ptr<GlobalOptions> options);
  ~TransportComponent() override;

  std::unique_ptr<Transport> CreateTransport(const ServerAddress& server,
                                             const TransportCredentials& credentials) override;
  std::unique_ptr<Transport> CreateTransport(const ServerAddress& server,
                                             const TransportAuthorization& authorization) override;

 private:
  void RegisterTransportComponentInterfaces();

  // Must stay declared before m_factory: members are initialised in this order, and the
  // constructor passes m_options to the factory. In the other order the factory would be built
  // from a pointer not yet initialised.
  std::shared_ptr<GlobalOptions> m_options;
  std::unique_ptr<Curl::TransportFactory> m_factory;
};

}  // namespace Curl
}  // namespace Http
