#pragma once
// Pairwise walks over two arrays, two composites and the traits of two
// units, and the structural equality of arrays and composites built on them.
// Every walker operation answers true to end the walk.
#include "core/common/noncopyable.h"
#include "enterprise/common/por/view.h"

namespace Por::Util {

class ArrayElementsWalker : Common::NonCopyable {
 public:
  virtual ~ArrayElementsWalker() = default;
  virtual bool OnPair(const View::Unit& left, const View::Unit& right) = 0;
  virtual bool OnLeftOnly(const View::Unit& left) = 0;
  virtual bool OnRightOnly(const View::Unit& right) = 0;
};

class CompositePropertyWalker : Common::NonCopyable {
 public:
  virtual ~CompositePropertyWalker() = default;
  virtual bool OnPair(const View::Property& left, const View::Property& right) = 0;
  virtual bool OnLeftOnly(const View::Property& left) = 0;
  virtual bool OnRightOnly(const View::Property& right) = 0;
};

class UnitTraitsWalker : Common::NonCopyable {
 public:
  virtual ~UnitTraitsWalker() = default;
  virtual bool OnPair(const View::Trait& left, const View::Trait& right) = 0;
  virtual bool OnLeftOnly(const View::Trait& left) = 0;
  virtual bool OnRightOnly(const View::Trait& right) = 0;
};

// Pairs by index, then the longer side's rest.
void WalkArrayElements(const View::ArrayValue& left, const View::ArrayValue& right, ArrayElementsWalker& walker);
// Pairs by name in the left's order, then the right's names the left lacks.
void WalkCompositeProperties(const View::CompositeValue& left, const View::CompositeValue& right,
                             CompositePropertyWalker& walker);
// Pairs a left trait with the first same-named right trait of an equal unit.
void WalkUnitTraits(const View::Unit& left, const View::Unit& right, UnitTraitsWalker& walker);

bool ArraysEqual(const View::ArrayValue& left, const View::ArrayValue& right);
bool CompositesEqual(const View::CompositeValue& left, const View::CompositeValue& right);

}  // namespace Por::Util
