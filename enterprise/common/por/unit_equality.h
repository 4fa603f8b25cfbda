#pragma once
// Equality of values, of trait sets and of whole units, and the order of
// two error chains that the equality of error values uses.
#include "core/common/error.h"
#include "enterprise/common/por/view.h"

namespace Por::Util {

// Values alone (kind and value); traits are ignored. A NaN equals nothing.
bool ValuesEqual(const View::Unit& left, const View::Unit& right);
// Every trait of a has an equal (UnitsEqual) same-named trait in b.
bool TraitsIncluded(const View::Unit& a, const View::Unit& b);
bool TraitsEqual(const View::Unit& a, const View::Unit& b);
// Same object, or equal traits and equal values.
bool UnitsEqual(const View::Unit& a, const View::Unit& b);

// Order of two error chains: -1, 0 or 1. An absent error equals code 0.
int CompareErrors(const Common::Error& a, const Common::Error& b);
int CompareErrors(const View::ErrorValue& a, const View::ErrorValue& b);

}  // namespace Por::Util
