/*
 * Looks an interface up by identifier, in the object's own table or through its property source,
 * and hands the caller a reference to release.
 */
#include "processor/utils/interface.h"

namespace Processor {

InterfacePointer FindInterface(InterfacePointer object, std::uint32_t id) {
  if (!object) return {};
  const InterfaceTable* table = object.table;
  if (table->id == id) {
    if (table->AddRef) table->AddRef(object.object);
    return object;
  }
  return FindSourceInterface(object, id);
}

InterfacePointer FindSourceInterface(InterfacePointer object, std::uint32_t id) {
  if (!object || !object.table->GetPropertySource) return {};
  InterfacePointer source = object.table->GetPropertySource(object.object);
  if (!source) return {};
  InterfacePointer record =
      source.table->QueryInterface ? source.table->QueryInterface(source.object, id) : InterfacePointer{};
  // The record carries its own reference, so the source can go already.
  ReleaseInterface(source);
  if (!record || record.table->id == id) return record;
  InterfacePointer converted = record.table->Convert ? record.table->Convert(record.object, id) : InterfacePointer{};
  ReleaseInterface(record);
  // A conversion that answers with a different interface counts as not found; the release also
  // empties the result.
  if (converted && converted.table->id != id) ReleaseInterface(converted);
  return converted;
}

}  // namespace Processor
