/*
 * Decides whether two units are equal, in two independent parts. For values, both units are
 * unwrapped to a kind index and an untyped pointer, and contents are read only when the kinds
 * agree. For traits, each side must be included in the other, so the order in which they are held
 * does not matter. A trait's unit goes through UnitsEqual again, so traits of traits count too.
 */
#include "enterprise/common/por/unit_equality.h"

#include <cstring>

#include "enterprise/common/por/value_type.h"
#include "enterprise/common/por/walkers.h"

namespace Por::Util {
namespace {

template <class V>
bool ScalarEqual(const void* l, const void* r) {
  return static_cast<const V*>(l)->GetValue() == static_cast<const V*>(r)->GetValue();
}

// Passes on a reference when GetValue returns one; the GUID case needs that, since it takes the
// address of the result.
template <class V>
decltype(auto) Stored(const void* value) {
  return static_cast<const V*>(value)->GetValue();
}

// The diagonal of the value comparison: two values of one kind.
bool SameKindEqual(int kind, const void* l, const void* r) {
  using namespace View;
  // Both pointers are cast to the type this one index names, so the caller must have found the
  // kinds equal first.
  switch (kind) {
    case 0: return true;
    case 1: return ScalarEqual<BoolValue>(l, r);
    case 2: return ScalarEqual<ByteValue>(l, r);
    case 3: return ScalarEqual<SByteValue>(l, r);
    case 4: return ScalarEqual<WordValue>(l, r);
    case 5: return ScalarEqual<SWordValue>(l, r);
    case 6: return ScalarEqual<DWordValue>(l, r);
    case 7: return ScalarEqual<SDWordValue>(l, r);
    case 8: return ScalarEqual<QWordValue>(l, r);
    case 9: return ScalarEqual<SQWordValue>(l, r);
    case 10: return ScalarEqual<DoubleValue>(l, r);
    case 11: return Stored<BlobValue>(l) == Stored<BlobValue>(r);
    case 12: return std::memcmp(&Stored<GuidValue>(l), &Stored<GuidValue>(r), sizeof(Common::Guid)) == 0;
    case 13: return Stored<StringValue>(l) == Stored<StringValue>(r);
    case 14: return CompareErrors(Stored<ErrorValue>(l), Stored<ErrorValue>(r)) == 0;
    case 15: return ArraysEqual(*static_cast<const ArrayValue*>(l), *static_cast<const ArrayValue*>(r));
    case 16: return CompositesEqual(*static_cast<const CompositeValue*>(l), *static_cast<const CompositeValue*>(r));
    default: return true;  // two units without a value
  }
}

class TargetTraitsProcessor : public ItemProcessor<const View::Trait> {
 public:
  explicit TargetTraitsProcessor(const View::Unit& unit) : m_unit(unit) {}
  bool Process(const View::Trait& candidate) override {
    m_found = UnitsEqual(m_unit, candidate.GetUnit());
    // Stops at the first equal candidate; going on would let a later, different one overwrite
    // m_found.
    return m_found;
  }
  bool m_found = false;

 private:
  const View::Unit& m_unit;
};

class SourceTraitsIncludeProcessor : public ItemProcessor<const View::Trait> {
 public:
  explicit SourceTraitsIncludeProcessor(const View::Traits& target) : m_target(target) {}
  bool Process(const View::Trait& trait) override {
    TargetTraitsProcessor target(trait.GetUnit());
    m_target.ForEachNamed(trait.GetName(), target);
    m_included = target.m_found;
    // One trait without an equal partner settles the answer; with no traits at all m_included
    // keeps its initial true.
    return !m_included;
  }
  bool m_included = true;

 private:
  const View::Traits& m_target;
};

}  // namespace

bool ValuesEqual(const View::Unit& left, const View::Unit& right) {
  bool equal = false;
  WithValue(left, [&](int leftKind, const void* l) {
    WithValue(right,
              [&](int rightKind, const void* r) { equal = leftKind == rightKind && SameKindEqual(leftKind, l, r); });
  });
  return equal;
}

bool TraitsIncluded(const View::Unit& a, const View::Unit& b) {
  const View::Traits& target = b.GetTraits();
  SourceTraitsIncludeProcessor processor(target);
  a.GetTraits().ForEach(processor);
  return processor.m_included;
}

// One direction is not enough: {A} is included in {A, B}, but B has no partner the other way
// round.
bool TraitsEqual(const View::Unit& a, const View::Unit& b) { return TraitsIncluded(a, b) && TraitsIncluded(b, a); }

bool UnitsEqual(const View::Unit& a, const View::Unit& b) {
  // Also makes a unit holding a NaN equal to itself, which ValuesEqual alone would deny.
  if (&a == &b) return true;
  return TraitsEqual(a, b) && ValuesEqual(a, b);
}

}  // namespace Por::Util
