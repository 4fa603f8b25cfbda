#pragma once
// Serialization meta-information: a trait list for every serializable type
// and the property traits of the logon record, built before main.
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace Serialization {

struct MetaInfoTrait {
  const char* trait;     // "Is", "Obscured"
  const char* value;     // "StringValue", "NilValue"
  const char* argument;  // the qualified type name, or ""
};

using MetaInfoTraits = std::vector<MetaInfoTrait>;
using MetaInfoTraitsPtr = std::shared_ptr<MetaInfoTraits>;

struct CStringLess {
  bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};
using PropertyMetaInfo = std::map<const char*, MetaInfoTraitsPtr, CStringLess>;

// Takes ownership of `traits`; deleted when the shared owner cannot be made.
void MakeMetaInfoTraitsPtr(MetaInfoTraitsPtr& out, MetaInfoTraits* traits);
void PushMetaInfoTrait(MetaInfoTraits& traits, const MetaInfoTrait& trait);
// A new list holding ("Is", "StringValue", qualifiedName).
void InitTypeMetaInfo(MetaInfoTraitsPtr& out, const char* qualifiedName);
void InitLogonPropertyMetaInfo(PropertyMetaInfo& properties);

struct TypeMetaInfo {
  const char* name;  // qualified
  MetaInfoTraitsPtr traits;
};

// The registered types in the order of registration.
const std::vector<TypeMetaInfo>& GetRegisteredTypeMetaInfo();
const PropertyMetaInfo& GetLogonPropertyMetaInfo();

}  // namespace Serialization
