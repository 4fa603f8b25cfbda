/*
 * Compares two arrays, two composites or the traits of two units and reports to a walker object
 * what both sides have and what just one has. Arrays are matched by position, properties by name,
 * traits by name and equal unit. A walker answers true to stop, and the processors carry that
 * answer back to the walk function. Composites and traits take two passes: the first goes through
 * the left side for pairs and left-only items, the second through the right side for the rest. The
 * equality checks are walkers that stop at the first difference.
 */
#include "enterprise/common/por/walkers.h"

#include <algorithm>

#include "enterprise/common/por/unit_equality.h"

namespace Por::Util {
namespace {

class SecondArrayProcessor : public ItemProcessor<const View::Unit> {
 public:
  SecondArrayProcessor(const View::Unit& left, ArrayElementsWalker& walker) : m_left(left), m_walker(walker) {}
  bool Process(const View::Unit& right) override {
    m_stop = m_walker.OnPair(m_left, right);
    return true;
  }
  // Stays true if the right array hands over nothing at this index, which ends the walk.
  bool m_stop = true;

 private:
  const View::Unit& m_left;
  ArrayElementsWalker& m_walker;
};

class FirstArrayProcessor : public ItemProcessor<const View::Unit> {
 public:
  FirstArrayProcessor(const View::ArrayValue& right, ArrayElementsWalker& walker) : m_right(right), m_walker(walker) {}
  bool Process(const View::Unit& left) override {
    SecondArrayProcessor second(left, m_walker);
    m_right.ProcessAt(m_index, second);
    // Keeps step with the index of the calling loop: one processor serves the whole loop, and an
    // index at which the left array delivers nothing ends it.
    ++m_index;
    m_stop = second.m_stop;
    return true;
  }
  // True before the first delivery: an element that is not delivered ends the walk.
  bool m_stop = true;

 private:
  const View::ArrayValue& m_right;
  ArrayElementsWalker& m_walker;
  std::uint64_t m_index = 0;
};

// The elements of the longer array beyond the shorter one's size.
class OverflowProcessor : public ItemProcessor<const View::Unit> {
 public:
  explicit OverflowProcessor(ArrayElementsWalker& walker) : m_walker(walker) {}
  // Starts false, unlike in the pair processors, so an index that delivers nothing is passed over
  // and the walk goes on.
  bool m_stop = false;

 protected:
  ArrayElementsWalker& m_walker;
};

class LeftOverflowProcessor : public OverflowProcessor {
 public:
  using OverflowProcessor::OverflowProcessor;
  bool Process(const View::Unit& unit) override {
    m_stop = m_walker.OnLeftOnly(unit);
    return true;
  }
};

class RightOverflowProcessor : public OverflowProcessor {
 public:
  using OverflowProcessor::OverflowProcessor;
  bool Process(const View::Unit& unit) override {
    m_stop = m_walker.OnRightOnly(unit);
    return true;
  }
};

class PairProcessor : public ItemProcessor<const View::Property> {
 public:
  PairProcessor(const View::Property& left, CompositePropertyWalker& walker) : m_left(left), m_walker(walker) {}
  bool Process(const View::Property& right) override {
    m_stop = m_walker.OnPair(m_left, right);
    return true;
  }
  bool m_stop = false;

 private:
  const View::Property& m_left;
  CompositePropertyWalker& m_walker;
};

class StubProcessor : public ItemProcessor<const View::Property> {
 public:
  bool Process(const View::Property&) override { return true; }
};

class LeftPropertyProcessor : public ItemProcessor<const View::Property> {
 public:
  LeftPropertyProcessor(const View::CompositeValue& right, CompositePropertyWalker& walker)
      : m_right(right), m_walker(walker) {}
  bool Process(const View::Property& left) override {
    PairProcessor pair(left, m_walker);
    // PairProcessor always answers true, so ForEachNamed returns true exactly when the right side
    // has a property of this name. Only the first one is paired, and the pair's m_stop then holds
    // the walker's answer.
    m_stop = m_right.ForEachNamed(left.GetName(), pair) ? pair.m_stop : m_walker.OnLeftOnly(left);
    return m_stop;
  }
  bool m_stop = false;

 private:
  const View::CompositeValue& m_right;
  CompositePropertyWalker& m_walker;
};

class RightPropertyOverflowProcessor : public ItemProcessor<const View::Property> {
 public:
  RightPropertyOverflowProcessor(const View::CompositeValue& left, CompositePropertyWalker& walker)
      : m_left(left), m_walker(walker) {}
  bool Process(const View::Property& right) override {
    StubProcessor stub;
    // The stub stops at the first hit, so true means that the left side has the name and the first
    // pass has already dealt with it.
    if (m_left.ForEachNamed(right.GetName(), stub)) return false;
    return m_walker.OnRightOnly(right);
  }

 private:
  const View::CompositeValue& m_left;
  CompositePropertyWalker& m_walker;
};

class RightTraitResolver : public ItemProcessor<const View::Trait> {
 public:
  RightTraitResolver(const View::Trait& left, UnitTraitsWalker& walker) : m_left(left), m_walker(walker) {}
  bool Process(const View::Trait& right) override {
    // A trait name may occur more than once, so a differing unit means trying the next trait of
    // that name. x=1 on the left and x=2 on the right therefore make no pair: the first pass
    // reports x=1 as left-only, the second x=2 as right-only.
    if (!UnitsEqual(m_left.GetUnit(), right.GetUnit())) return false;
    m_pair = m_walker.OnPair(m_left, right) ? 1 : 0;
    return true;
  }
  int m_pair = -1;  // -1: no partner yet, else the stop answer of OnPair

 private:
  const View::Trait& m_left;
  UnitTraitsWalker& m_walker;
};

class LeftTraitsProcessor : public ItemProcessor<const View::Trait> {
 public:
  LeftTraitsProcessor(const View::Traits& right, UnitTraitsWalker& walker) : m_right(right), m_walker(walker) {}
  bool Process(const View::Trait& left) override {
    RightTraitResolver resolver(left, m_walker);
    m_right.ForEachNamed(left.GetName(), resolver);
    m_stop = resolver.m_pair < 0 ? m_walker.OnLeftOnly(left) : resolver.m_pair == 1;
    return m_stop;
  }
  bool m_stop = false;

 private:
  const View::Traits& m_right;
  UnitTraitsWalker& m_walker;
};

class LeftTraitResolver : public ItemProcessor<const View::Trait> {
 public:
  explicit LeftTraitResolver(const View::Trait& right) : m_right(right) {}
  bool Process(const View::Trait& left) override {
    // The same test as in the first pass with the sides swapped, so a right trait that found a
    // partner there is not reported again.
    m_found = UnitsEqual(m_right.GetUnit(), left.GetUnit());
    return m_found;
  }
  bool m_found = false;

 private:
  const View::Trait& m_right;
};

class RightTraitsProcessor : public ItemProcessor<const View::Trait> {
 public:
  RightTraitsProcessor(const View::Traits& left, UnitTraitsWalker& walker) : m_left(left), m_walker(walker) {}
  bool Process(const View::Trait& right) override {
    LeftTraitResolver resolver(right);
    m_left.ForEachNamed(right.GetName(), resolver);
    if (resolver.m_found) return false;
    return m_walker.OnRightOnly(right);
  }

 private:
  const View::Traits& m_left;
  UnitTraitsWalker& m_walker;
};

class ArrayEqualityChecker : public ArrayElementsWalker {
 public:
  bool OnPair(const View::Unit& left, const View::Unit& right) override {
    // An unequal pair also stops the walk, so no later pair can overwrite the false.
    m_equal = UnitsEqual(left, right);
    return !m_equal;
  }
  bool OnLeftOnly(const View::Unit&) override { return Unequal(); }
  bool OnRightOnly(const View::Unit&) override { return Unequal(); }
  bool m_equal = true;

 private:
  bool Unequal() {
    m_equal = false;
    return true;
  }
};

class CompositeEqualityChecker : public CompositePropertyWalker {
 public:
  bool OnPair(const View::Property& left, const View::Property& right) override {
    m_equal = UnitsEqual(left.GetUnit(), right.GetUnit());
    return !m_equal;
  }
  bool OnLeftOnly(const View::Property&) override { return Unequal(); }
  bool OnRightOnly(const View::Property&) override { return Unequal(); }
  bool m_equal = true;

 private:
  bool Unequal() {
    m_equal = false;
    return true;
  }
};

}  // namespace

void WalkArrayElements(const View::ArrayValue& left, const View::ArrayValue& right, ArrayElementsWalker& walker) {
  const std::uint64_t leftCount = left.GetCount();
  const std::uint64_t rightCount = right.GetCount();
  const std::uint64_t n = std::min(leftCount, rightCount);
  FirstArrayProcessor first(right, walker);
  for (std::uint64_t i = 0; i < n; ++i) {
    // The previous pair left this false, so it has to be set anew for each index.
    first.m_stop = true;
    left.ProcessAt(i, first);
    if (first.m_stop) return;
  }
  LeftOverflowProcessor leftOnly(walker);
  RightOverflowProcessor rightOnly(walker);
  const bool leftLonger = leftCount > rightCount;
  const View::ArrayValue& longer = leftLonger ? left : right;
  // The cast gives both branches the base type; the two derived processors have no common type of
  // their own.
  OverflowProcessor& overflow = leftLonger ? static_cast<OverflowProcessor&>(leftOnly) : rightOnly;
  // With 3 elements on the left and 5 on the right, indexes 0 to 2 went out as pairs, and 3 and 4
  // now go to OnRightOnly. Equal counts leave nothing to do here.
  for (std::uint64_t i = n; i < longer.GetCount(); ++i) {
    longer.ProcessAt(i, overflow);
    if (overflow.m_stop) return;
  }
}

void WalkCompositeProperties(const View::CompositeValue& left, const View::CompositeValue& right,
                             CompositePropertyWalker& walker) {
  LeftPropertyProcessor lefts(right, walker);
  left.ForEach(lefts);
  // A walker that has asked to stop must get no further callbacks, so the second pass is skipped.
  if (lefts.m_stop) return;
  RightPropertyOverflowProcessor rights(left, walker);
  right.ForEach(rights);
}

void WalkUnitTraits(const View::Unit& left, const View::Unit& right, UnitTraitsWalker& walker) {
  const View::Traits& leftTraits = left.GetTraits();
  const View::Traits& rightTraits = right.GetTraits();
  LeftTraitsProcessor lefts(rightTraits, walker);
  leftTraits.ForEach(lefts);
  if (lefts.m_stop) return;
  RightTraitsProcessor rights(leftTraits, walker);
  rightTraits.ForEach(rights);
}

bool ArraysEqual(const View::ArrayValue& left, const View::ArrayValue& right) {
  ArrayEqualityChecker checker;
  WalkArrayElements(left, right, checker);
  return checker.m_equal;
}

bool CompositesEqual(const View::CompositeValue& left, const View::CompositeValue& right) {
  CompositeEqualityChecker checker;
  // Partners are found by name, so the two sides may list their properties in different orders and
  // still be equal.
  WalkCompositeProperties(left, right, checker);
  return checker.m_equal;
}

}  // namespace Por::Util
