#pragma once
// Kind index of a unit's value and the kinds' names in messages.
#include <type_traits>

#include "core/common/ustring.h"
#include "enterprise/common/por/view.h"

namespace Por::Util {

// 0 to 16 by the value's kind, 17 when the unit visits no value.
int GetValueTypeIndex(const View::Unit& unit);
// "nil" ... "composite" for 0 to 16, else the index in decimal.
Common::UString GetValueTypeName(int index);

// Sets *index to the visited kind (the operation of the index visitor).
struct GetValueTypeIndexVisitor {
  int* index;
  template <class V>
  void Handle(const V&) {
    *index = View::kKindIndex<V>;
  }
};

// Runs fn(kind, value address) while the unit's Accept is visiting its
// value, so the address is valid for the whole call; a unit without a value
// calls fn(17, nullptr).
namespace Detail {
template <class Fn>
struct WithValueOp {
  Fn* fn;
  bool visited = false;
  template <class V>
  void Handle(const V& value) {
    visited = true;
    (*fn)(View::kKindIndex<V>, static_cast<const void*>(&value));
  }
};
}  // namespace Detail

template <class Fn>
void WithValue(const View::Unit& unit, Fn&& fn) {
  Detail::WithValueOp<std::remove_reference_t<Fn>> op{&fn};
  View::Detail::UnitVisitorAdaptor<Detail::WithValueOp<std::remove_reference_t<Fn>>> visitor(&op);
  unit.Accept(visitor);
  if (!op.visited) fn(View::kNoValueKind, static_cast<const void*>(nullptr));
}

}  // namespace Por::Util
