#pragma once
// Variants of one type and value, for the tests' tables of cases.
#include <cstdint>
#include <functional>
#include <string>

#include "processor/utils/variant.h"
#include "tests/processor/text_helpers.h"

// The variant that `set` leaves, for the types without a maker of their own.
inline Processor::Variant Make(const std::function<void(Processor::Variant&)>& set) {
  Processor::Variant v;
  set(v);
  return v;
}
inline Processor::Variant Text(const std::string& text) {
  return Make([&](Processor::Variant& v) { v.SetString(U(text)); });
}
inline Processor::Variant Long(std::int64_t n) {
  return Make([n](Processor::Variant& v) { v.SetLong(n); });
}
inline Processor::Variant ULong(std::uint64_t n) {
  return Make([n](Processor::Variant& v) { v.SetULong(n); });
}
inline Processor::Variant Long64(std::int64_t n) {
  return Make([n](Processor::Variant& v) { v.SetLong64(n); });
}
inline Processor::Variant ULong64(std::uint64_t n) {
  return Make([n](Processor::Variant& v) { v.SetULong64(n); });
}
inline Processor::Variant Double(double n) {
  return Make([n](Processor::Variant& v) { v.SetDouble(n); });
}
// `ms`: milliseconds since 1970-01-01 UTC.
inline Processor::Variant Date(double ms) {
  return Make([ms](Processor::Variant& v) { v.SetDate(ms); });
}
