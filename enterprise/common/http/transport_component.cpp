/*
 * Publishes the curl transport factory as a component that can be found by interface name. The
 * constructor builds the factory over the shared options and registers three interfaces; both
 * CreateTransport overloads then forward to that factory.
 */
#include "enterprise/common/http/transport_component.h"

namespace Common {

// The result is untyped, so the caller must cast it back to exactly the type registered under that
// name. An unknown or null name gives null.
void* DynamicCasterImpl::Cast(const char* typeName) {
  if (!typeName) return nullptr;
  auto found = m_interfaces.find(typeName);
  return found == m_interfaces.end() ? nullptr : found->second;
}

}  // namespace Common

namespace Http {
namespace Curl {

// The options parameter is moved from first, so the factory is built from m_options.
TransportComponent::TransportComponent(std::shared_ptr<GlobalOptions> options)
    : Core::SimpleComponentBase(0x247, "Curl HTTP transport factory", 1),
      m_options(std::move(options)),
      m_factory(std::make_unique<Curl::TransportFactory>(m_options)) {
  RegisterTransportComponentInterfaces();
}

TransportComponent::~TransportComponent() = default;

void TransportComponent::RegisterTransportComponentInterfaces() {
  RegisterInterface<Http::TransportFactory>(this);
  RegisterInterface<ComponentManagement::Component>(this);
  RegisterInterface<TransportComponent>(this);
}

std::unique_ptr<Transport> TransportComponent::CreateTransport(const ServerAddress& server,
                                                               const TransportCredentials& credentials) {
  return m_factory->CreateTransport(server, credentials);
}

std::unique_ptr<Transport> TransportComponent::CreateTransport(const ServerAddress& server,
                                                               const TransportAuthorization& authorization) {
  return m_factory->CreateTransport(server, authorization);
}

}  // namespace Curl
}  // namespace Http
