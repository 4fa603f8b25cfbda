#pragma once
// The object model behind TInterface variants: an object pointer travels
// with the pointer of its interface table. A table names its interface by a
// 32-bit identifier; other interfaces of the object are found through its
// property source. Operations an interface lacks are null.
#include <cstdint>

namespace Processor {

class Variant;
struct InterfaceTable;

struct InterfacePointer {
  void* object = nullptr;
  const InterfaceTable* table = nullptr;
  explicit operator bool() const noexcept { return object != nullptr && table != nullptr; }
};

struct InterfaceTable {
  std::uint32_t id;
  void (*AddRef)(void* object);
  void (*Release)(void* object);
  // The object's property source, as a new reference; none when empty.
  InterfacePointer (*GetPropertySource)(void* object);
  // On a property source: the record of interface `id` (a new reference).
  InterfacePointer (*QueryInterface)(void* object, std::uint32_t id);
  // On a record of another identifier: interface `id` of the object it
  // stands for (a new reference).
  InterfacePointer (*Convert)(void* object, std::uint32_t id);
  // On a value interface: the value as the wanted tag (the answer may have
  // another tag; TVariant asks for the value as it is).
  void (*GetValue)(void* object, std::int32_t wanted, Variant& out);
  // On the property interface: the named property (a new reference).
  InterfacePointer (*GetProperty)(void* object, const char* name);
  // On the property interface: the object's own 8-bit text.
  const char* (*GetText)(void* object);
};

// The value interface, asked by ToText and ToDouble.
inline constexpr std::uint32_t kValueInterfaceId = 0x28C08C89;
// The property interface and the value interface of a property, through
// which the message formats find an object's name.
inline constexpr std::uint32_t kPropertyInterfaceId = 0x1CF3BDE6;
inline constexpr std::uint32_t kPropertyValueInterfaceId = 0x1B0849E6;

inline void ReleaseInterface(InterfacePointer& pointer) {
  if (pointer.object && pointer.table && pointer.table->Release) pointer.table->Release(pointer.object);
  pointer = {};
}

// Interface `id` of `object` as a new reference, or none: the object itself
// when its table is that interface, otherwise through its property source
// (converting a record of another identifier). Every other reference taken
// on the way is released.
InterfacePointer FindInterface(InterfacePointer object, std::uint32_t id);
// The same, always through the property source.
InterfacePointer FindSourceInterface(InterfacePointer object, std::uint32_t id);

}  // namespace Processor
