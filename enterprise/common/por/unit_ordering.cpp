/*
 * Puts units in order, for sorting and for range matching. CompareUnits looks at the kind index
 * first, then at the value within one kind, then at the traits; the units inside arrays,
 * composites and traits come back to CompareUnits. For composites and traits, items found on one
 * side only are remembered during the walk and weighed at its end. Callers test for -1 and 1 by
 * equality, so a comparison must return one of -1, 0 and 1, not just a sign.
 */
#include "enterprise/common/por/unit_ordering.h"

#include <algorithm>
#include <cstring>

#include "enterprise/common/por/unit_equality.h"
#include "enterprise/common/por/value_type.h"
#include "enterprise/common/por/walkers.h"

namespace Por::Util {
namespace {

template <class T>
int Ordered(const T& l, const T& r) {
  if (l < r) return -1;
  return l != r ? 1 : 0;
}

template <class V>
int CompareScalar(const void* l, const void* r) {
  return Ordered(static_cast<const V*>(l)->GetValue(), static_cast<const V*>(r)->GetValue());
}

template <class V>
decltype(auto) Stored(const void* value) {
  return static_cast<const V*>(value)->GetValue();
}

// NaN on either side gives 1, in either order.
int CompareDouble(double l, double r) {
  if (r > l) return -1;
  return l == r ? 0 : 1;
}

int CompareBytes(const unsigned char* l, std::size_t leftSize, const unsigned char* r, std::size_t rightSize) {
  const std::size_t shorter = std::min(leftSize, rightSize);
  // An empty blob may have no data pointer, hence no memcmp for length 0. A tie on the common part
  // makes the shorter one less: {1, 2} comes before {1, 2, 0}.
  const int c = shorter ? std::memcmp(l, r, shorter) : 0;
  // memcmp promises only a sign, so its result is reduced to -1 or 1.
  if (c != 0) return c < 0 ? -1 : 1;
  return Ordered(leftSize, rightSize);
}

int CompareGuids(const Common::Guid& l, const Common::Guid& r) {
  // Field by field, the first field that differs decides; the last eight
  // bytes count as one big-endian number, that is byte by byte.
  if (int c = Ordered(l.Data1, r.Data1)) return c;
  if (int c = Ordered(l.Data2, r.Data2)) return c;
  if (int c = Ordered(l.Data3, r.Data3)) return c;
  return CompareBytes(l.Data4, sizeof l.Data4, r.Data4, sizeof r.Data4);
}

int CompareStrings(const Common::UString& l, const Common::UString& r) {
  const std::size_t shorter = std::min(l.size(), r.size());
  for (std::size_t i = 0; i < shorter; ++i) {
    // Plain code unit order, without locale or case rules: "Z" (0x5A) comes before "a" (0x61).
    if (l[i] != r[i]) return l[i] < r[i] ? -1 : 1;
  }
  return Ordered(l.size(), r.size());
}

class ArrayComparisonWalker : public ArrayElementsWalker {
 public:
  bool OnPair(const View::Unit& left, const View::Unit& right) override {
    m_result = CompareUnits(left, right);
    return m_result != 0;
  }
  bool OnLeftOnly(const View::Unit&) override {
    m_result = 1;
    return true;
  }
  bool OnRightOnly(const View::Unit&) override {
    m_result = -1;
    return true;
  }
  int m_result = 0;
};

int CompareArrays(const View::ArrayValue& l, const View::ArrayValue& r) {
  const std::uint64_t leftCount = l.GetCount();
  const std::uint64_t rightCount = r.GetCount();
  // The count outranks the contents, unlike in strings and blobs: [9] is less than [1, 2].
  if (leftCount != rightCount) return leftCount < rightCount ? -1 : 1;
  ArrayComparisonWalker walker;
  WalkArrayElements(l, r, walker);
  return walker.m_result;
}

// The first left-only and right-only names are recorded with a flag each,
// so that a property named "" counts as present.
class CompositeComparisonWalker : public CompositePropertyWalker {
 public:
  bool OnPair(const View::Property& left, const View::Property& right) override {
    if (!m_leftOnly && !m_rightOnly && m_result == 0) m_result = CompareUnits(left.GetUnit(), right.GetUnit());
    // The walk goes on after a difference because a one-sided name found later overrides it: for
    // {a=1, b=1} against {a=2}, the pair a gives -1, but b on the left alone makes the answer 1.
    return false;
  }
  bool OnLeftOnly(const View::Property& left) override {
    if (!m_leftOnly) {
      m_leftName = left.GetName();
      m_leftOnly = true;
    }
    // With a one-sided name recorded for each side the answer is fixed, so the walk can end.
    return m_rightOnly;
  }
  bool OnRightOnly(const View::Property& right) override {
    if (!m_rightOnly) {
      m_rightName = right.GetName();
      m_rightOnly = true;
    }
    return m_leftOnly;
  }
  int Answer() const {
    if (m_leftOnly && m_rightOnly) return CompareNames(m_leftName.GetName(), m_rightName.GetName());
    // Extra properties on one side only make that side the greater one.
    if (m_leftOnly) return 1;
    if (m_rightOnly) return -1;
    return m_result;
  }

 private:
  int m_result = 0;
  bool m_leftOnly = false;
  bool m_rightOnly = false;
  NameKey m_leftName;
  NameKey m_rightName;
};

int CompareComposites(const View::CompositeValue& l, const View::CompositeValue& r) {
  CompositeComparisonWalker walker;
  WalkCompositeProperties(l, r, walker);
  return walker.Answer();
}

// Two values of one kind.
int CompareSameKind(int kind, const void* l, const void* r) {
  using namespace View;
  // Both pointers are cast by this one index, so it must be the kind of both values.
  switch (kind) {
    case 0: return 0;
    case 1: return Ordered<unsigned char>(Stored<BoolValue>(l), Stored<BoolValue>(r));
    case 2: return CompareScalar<ByteValue>(l, r);
    case 3: return CompareScalar<SByteValue>(l, r);
    case 4: return CompareScalar<WordValue>(l, r);
    case 5: return CompareScalar<SWordValue>(l, r);
    case 6: return CompareScalar<DWordValue>(l, r);
    case 7: return CompareScalar<SDWordValue>(l, r);
    case 8: return CompareScalar<QWordValue>(l, r);
    case 9: return CompareScalar<SQWordValue>(l, r);
    case 10: return CompareDouble(Stored<DoubleValue>(l), Stored<DoubleValue>(r));
    case 11: {
      const Blob& lb = Stored<BlobValue>(l);
      const Blob& rb = Stored<BlobValue>(r);
      return CompareBytes(lb.data(), lb.size(), rb.data(), rb.size());
    }
    case 12: return CompareGuids(Stored<GuidValue>(l), Stored<GuidValue>(r));
    case 13: return CompareStrings(Stored<StringValue>(l), Stored<StringValue>(r));
    case 14: return CompareErrors(Stored<ErrorValue>(l), Stored<ErrorValue>(r));
    case 15: return CompareArrays(*static_cast<const ArrayValue*>(l), *static_cast<const ArrayValue*>(r));
    case 16: return CompareComposites(*static_cast<const CompositeValue*>(l), *static_cast<const CompositeValue*>(r));
    default: return 0;  // two units without a value
  }
}

class TraitsComparisonWalker : public UnitTraitsWalker {
 public:
  bool OnPair(const View::Trait& left, const View::Trait& right) override {
    // Once an unpaired trait is held, later pairs cannot change the answer; before that, the first
    // pair that differs ends the walk.
    if (m_leftHeld || m_rightHeld) return false;
    m_result = CompareUnits(left.GetUnit(), right.GetUnit());
    return m_result != 0;
  }
  bool OnLeftOnly(const View::Trait& trait) override { return Single(trait, m_leftHeld, m_leftClosed, m_rightClosed); }
  bool OnRightOnly(const View::Trait& trait) override {
    return Single(trait, m_rightHeld, m_rightClosed, m_leftClosed);
  }
  int Answer() const {
    if (m_leftHeld && !m_rightHeld) return 1;
    if (m_rightHeld && !m_leftHeld) return -1;
    if (m_leftHeld && m_rightHeld) {
      const int names = CompareNames(m_leftHeld->GetName().GetName(), m_rightHeld->GetName().GetName());
      // Equal names fall back on the units of the two held traits.
      return names != 0 ? names : CompareUnits(m_leftHeld->GetUnit(), m_rightHeld->GetUnit());
    }
    return m_result;
  }

 private:
  // Holds the smallest unpaired trait of the first unpaired name of a side.
  static bool Single(const View::Trait& trait, const View::Trait*& held, bool& closed, const bool& otherClosed) {
    // A closed side ignores further traits, and the walk ends when both sides are closed.
    if (closed) return otherClosed;
    if (!held) {
      held = &trait;
      return false;
    }
    // Relies on the traits of one name arriving together: a new name means that the held trait is
    // final.
    if (CompareNames(trait.GetName().GetName(), held->GetName().GetName()) != 0) {
      closed = true;
      return otherClosed;
    }
    // Of several unpaired traits with one name the least is kept: units 7 and then 4 leave 4 held.
    if (UnitLess(trait.GetUnit(), held->GetUnit())) held = &trait;
    return false;
  }

  int m_result = 0;
  bool m_leftClosed = false;
  bool m_rightClosed = false;
  // The held pointers refer to traits of the compared units, which must outlive the call to
  // Answer.
  const View::Trait* m_leftHeld = nullptr;
  const View::Trait* m_rightHeld = nullptr;
};

}  // namespace

// A DWord 9 (kind 6) is less than an SDWord 1 (kind 7), as the numbers are compared only within
// one kind.
int CompareValues(const View::Unit& a, const View::Unit& b) {
  int result = 0;
  WithValue(a, [&](int leftKind, const void* l) {
    WithValue(b, [&](int rightKind, const void* r) {
      // Different kinds: the indexes alone decide, no value is read.
      if (leftKind != rightKind)
        result = leftKind < rightKind ? -1 : 1;
      else
        result = CompareSameKind(leftKind, l, r);
    });
  });
  return result;
}

int CompareTraits(const View::Unit& a, const View::Unit& b) {
  TraitsComparisonWalker walker;
  WalkUnitTraits(a, b, walker);
  return walker.Answer();
}

int CompareUnits(const View::Unit& a, const View::Unit& b) {
  // Spares the walk, and gives 0 for a unit holding a NaN compared with itself, where
  // CompareDouble would give 1.
  if (&a == &b) return 0;
  const int r = CompareValues(a, b);
  return r != 0 ? r : CompareTraits(a, b);
}

bool UnitLess(const View::Unit& a, const View::Unit& b) { return CompareUnits(a, b) == -1; }

}  // namespace Por::Util
