#pragma once
// The library's order over units: values first (kind index, then the kind's
// own rule), then traits. Every result is exactly -1, 0 or 1.
#include "enterprise/common/por/view.h"

namespace Por::Util {

// 0 for the same object without looking at it.
int CompareUnits(const View::Unit& a, const View::Unit& b);
bool UnitLess(const View::Unit& a, const View::Unit& b);
int CompareValues(const View::Unit& a, const View::Unit& b);
int CompareTraits(const View::Unit& a, const View::Unit& b);

}  // namespace Por::Util
