// Prints the serialization tables as start-up built them: one line per type
// (name, trait count, the traits), then the logon record's properties.
#include <cstdio>

#include "enterprise/serialize/meta_info.h"

int main() {
  for (const Serialization::TypeMetaInfo& type : Serialization::GetRegisteredTypeMetaInfo()) {
    std::printf("type %s %zu", type.name, type.traits->size());
    for (const Serialization::MetaInfoTrait& trait : *type.traits)
      std::printf(" %s/%s/%s", trait.trait, trait.value, trait.argument);
    std::printf("\n");
  }
  const Serialization::PropertyMetaInfo& properties = Serialization::GetLogonPropertyMetaInfo();
  for (const auto& [name, traits] : properties) {
    std::printf("property %s %zu", name, traits->size());
    for (const Serialization::MetaInfoTrait& trait : *traits)
      std::printf(" %s/%s/[%s]", trait.trait, trait.value, trait.argument);
    std::printf("\n");
  }
  std::printf("lookup Domain %s\n", properties.count("Domain") ? "found" : "none");
  return 0;
}
