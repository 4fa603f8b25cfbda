/*
 * Checks that the curl transport component hands out its interfaces by type name and that its
 * transports outlive it. The first test asks Cast for mangled names and compares addresses. The
 * second makes one transport through the cast factory and one directly, then counts the owners of
 * the shared options.
 */
#include <gtest/gtest.h>

#include "enterprise/common/http/transport_component.h"

namespace {

TEST(TransportComponent, InterfacesByTypeName) {
  // Cast is asked with these strings, so renaming a type changes its key: P marks a pointer, N to
  // E a nested name, and 16 is the length of TransportFactory.
  EXPECT_STREQ(typeid(Http::TransportFactory*).name(), "PN4Http16TransportFactoryE");
  EXPECT_STREQ(typeid(ComponentManagement::Component*).name(), "PN19ComponentManagement9ComponentE");
  EXPECT_STREQ(typeid(Http::Curl::TransportComponent*).name(), "PN4Http4Curl18TransportComponentE");

  Http::Curl::TransportComponent component(std::make_shared<Http::Curl::GlobalOptions>());
  Common::DynamicCaster& caster = component;
  EXPECT_EQ(caster.Cast(nullptr), nullptr);
  EXPECT_EQ(caster.Cast("PN4Http9TransportE"), nullptr);
  EXPECT_EQ(caster.Cast("PN4Http4Curl18TransportComponentE"), &component);
  EXPECT_EQ(caster.Cast("PN4Http16TransportFactoryE"), static_cast<Http::TransportFactory*>(&component));
  EXPECT_EQ(caster.Cast("PN19ComponentManagement9ComponentE"),
            static_cast<ComponentManagement::Component*>(&component));
  // The factory base lies at another address than the object, so Cast has to return an adjusted
  // pointer.
  EXPECT_NE(static_cast<void*>(static_cast<Http::TransportFactory*>(&component)), static_cast<void*>(&component));

  EXPECT_EQ(component.GetId(), 0x247u);
  EXPECT_EQ(component.GetName(), "Curl HTTP transport factory");
  EXPECT_EQ(component.GetVersion(), 1);
}

TEST(TransportComponent, TransportsOutliveTheComponentAndShareItsOptions) {
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  std::unique_ptr<Http::Transport> first, second;
  {
    Http::Curl::TransportComponent component(options);
    auto* factory = static_cast<Http::TransportFactory*>(component.Cast("PN4Http16TransportFactoryE"));
    first = factory->CreateTransport({"https://h", 0}, Http::TransportCredentials{});
    second = component.CreateTransport({"https://h", 0}, Http::TransportAuthorization{"Bearer", "t"});
  }
  // The local pointer and the two transports make three; the component's own share went with it.
  EXPECT_EQ(options.use_count(), 3);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
}

}  // namespace
