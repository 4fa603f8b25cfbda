/*
 * Checks how the walkers pair up two arrays, two composites or the traits of two units. Recorder
 * turns each callback into a line of text, and three adapters connect it to the walker interfaces;
 * a test then compares the whole list, so the order of events counts too. A callback that answers
 * true stops the walk. The array and composite walkers take typed views instead of units, which
 * ArrayOf and CompositeOf fetch out of a Ptr. The last test covers ArraysEqual and
 * CompositesEqual.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "enterprise/common/por/unit_printing.h"
#include "enterprise/common/por/value_type.h"
#include "enterprise/common/por/walkers.h"
#include "tests/enterprise/common/por/test_units.h"

namespace {

using namespace PorTest;

// A unit as one line of text, to name walker events.
std::string Text(const View::Unit& unit) {
  std::ostringstream out;
  // The name is left empty but the space after it stays, so Int(1) becomes " (i) = 1". That is why
  // the expected events show two spaces after "pair" or "left".
  Por::Util::PrintUnit(unit, {}, "", "", false, out);
  return out.str();
}

// Records the events; stops at the first left-only item when asked.
struct Recorder {
  std::vector<std::string> events;
  bool stopAtLeftOnly = false;
  bool Pair(const std::string& l, const std::string& r) {
    events.push_back("pair " + l + " " + r);
    // False lets the walk go on; only Left can answer true.
    return false;
  }
  bool Left(const std::string& l) {
    events.push_back("left " + l);
    return stopAtLeftOnly;
  }
  bool Right(const std::string& r) {
    events.push_back("right " + r);
    return false;
  }
};

struct ArrayRecorder : Por::Util::ArrayElementsWalker, Recorder {
  bool OnPair(const View::Unit& l, const View::Unit& r) override { return Pair(Text(l), Text(r)); }
  bool OnLeftOnly(const View::Unit& l) override { return Left(Text(l)); }
  bool OnRightOnly(const View::Unit& r) override { return Right(Text(r)); }
};

// Records names only, so a pair whose values differ looks the same as an equal one.
struct CompositeRecorder : Por::Util::CompositePropertyWalker, Recorder {
  bool OnPair(const View::Property& l, const View::Property& r) override {
    return Pair(l.GetName().GetName(), r.GetName().GetName());
  }
  bool OnLeftOnly(const View::Property& l) override { return Left(l.GetName().GetName()); }
  bool OnRightOnly(const View::Property& r) override { return Right(r.GetName().GetName()); }
};

struct TraitRecorder : Por::Util::UnitTraitsWalker, Recorder {
  // Text starts with a space, so the parts join to "T (i) = 1". The unit is included because
  // traits may share a name.
  static std::string Name(const View::Trait& t) { return t.GetName().GetName() + Text(t.GetUnit()); }
  bool OnPair(const View::Trait& l, const View::Trait& r) override { return Pair(Name(l), Name(r)); }
  bool OnLeftOnly(const View::Trait& l) override { return Left(Name(l)); }
  bool OnRightOnly(const View::Trait& r) override { return Right(Name(r)); }
};

// The unit must hold an array: the kind index is ignored and the cast from void* is unchecked. The
// reference points into the node, so a temporary such as ArrayOf(Arr({})) is good only within the
// same full expression.
const View::ArrayValue& ArrayOf(const Ptr& unit) {
  const View::ArrayValue* found = nullptr;
  Por::Util::WithValue(*unit, [&](int, const void* v) { found = static_cast<const View::ArrayValue*>(v); });
  return *found;
}

// Same terms as ArrayOf, but the unit must hold a composite.
const View::CompositeValue& CompositeOf(const Ptr& unit) {
  const View::CompositeValue* found = nullptr;
  Por::Util::WithValue(*unit, [&](int, const void* v) { found = static_cast<const View::CompositeValue*>(v); });
  return *found;
}

TEST(Walkers, ArrayEvents) {
  struct Case {
    Ptr left, right;
    std::vector<std::string> events;
  };
  // Elements pair by position, and what the longer side has left over is reported one-sided.
  const Case cases[] = {
      {Arr({Int(1), Int(2), Int(3)}),
       Arr({Int(1), Int(2)}),
       {"pair  (i) = 1  (i) = 1", "pair  (i) = 2  (i) = 2", "left  (i) = 3"}},
      {Arr({}), Arr({Int(5)}), {"right  (i) = 5"}},
  };
  for (const Case& c : cases) {
    ArrayRecorder recorder;
    Por::Util::WalkArrayElements(ArrayOf(c.left), ArrayOf(c.right), recorder);
    EXPECT_EQ(recorder.events, c.events);
  }
}

// An array whose ProcessAt delivers nothing at one index (ForEach skips it).
class HoledArray : public View::ArrayValue {
 public:
  HoledArray(std::vector<Ptr> elements, std::uint64_t hole) : m_elements(std::move(elements)), m_hole(hole) {}
  // The hole still counts, so the walker cannot learn from the count that an element will be
  // missing.
  std::uint64_t GetCount() const override { return m_elements.size(); }
  void ProcessAt(std::uint64_t index, ItemProcessor<const View::Unit>& processor) const override {
    if (index < m_elements.size() && index != m_hole) processor.Process(*m_elements[index]);
  }
  void ForEach(ItemProcessor<const View::Unit>& processor) const override {
    for (std::uint64_t i = 0; i < m_elements.size(); ++i)
      if (i != m_hole && processor.Process(*m_elements[i])) return;
  }

 private:
  std::vector<Ptr> m_elements;
  std::uint64_t m_hole;
};

// A pair whose element is not delivered, on either side, ends the walk.
TEST(Walkers, UndeliveredElementEndsTheArrayWalk) {
  // Index 0 pairs, index 1 is missing on the left, and the walk ends: index 2 is not paired
  // although both sides have it, and the fourth element of full is not reported as right-only.
  const HoledArray holedLeft({Int(1), Int(2), Int(3)}, 1);
  const HoledArray holedRight({Int(1), Int(2), Int(3), Int(4)}, 1);
  const Ptr full = Arr({Int(1), Int(2), Int(3), Int(4)});
  ArrayRecorder left;
  Por::Util::WalkArrayElements(holedLeft, ArrayOf(full), left);
  EXPECT_EQ(left.events, std::vector<std::string>{"pair  (i) = 1  (i) = 1"});
  ArrayRecorder right;
  // Here the right side holds the hole and is longer; its elements at 2 and 3 are not reported
  // either.
  Por::Util::WalkArrayElements(ArrayOf(Arr({Int(1), Int(2)})), holedRight, right);
  EXPECT_EQ(right.events, std::vector<std::string>{"pair  (i) = 1  (i) = 1"});
}

TEST(Walkers, CompositeEventsAndStop) {
  // Pairing goes by name. By position, a would meet b and there would be no one-sided events.
  Ptr left = Comp({{"a", Int(1)}, {"b", Int(2)}});
  Ptr right = Comp({{"b", Int(2)}, {"c", Int(3)}});
  CompositeRecorder recorder;
  Por::Util::WalkCompositeProperties(CompositeOf(left), CompositeOf(right), recorder);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"left a", "pair b b", "right c"}));

  CompositeRecorder stopping;
  // The stop comes at a, the first event, so neither the pair b nor the right-only c may follow.
  stopping.stopAtLeftOnly = true;
  Por::Util::WalkCompositeProperties(CompositeOf(left), CompositeOf(right), stopping);
  EXPECT_EQ(stopping.events, (std::vector<std::string>{"left a"}));
}

TEST(Walkers, TraitEvents) {
  // Names alone would pair T=1 with T=2. The units are compared as well, so T=1 is left over and
  // the equal T=2 traits meet.
  Ptr left = Int(0)->With("T", Int(1))->With("T", Int(2));
  Ptr right = Int(0)->With("T", Int(2));
  TraitRecorder recorder;
  Por::Util::WalkUnitTraits(*left, *right, recorder);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"left T (i) = 1", "pair T (i) = 2 T (i) = 2"}));
}

TEST(Walkers, StructuralEquality) {
  EXPECT_TRUE(Por::Util::ArraysEqual(ArrayOf(Arr({Int(1), Int(2)})), ArrayOf(Arr({Int(1), Int(2)}))));
  // The numbers match and only a trait on the second element differs, so equality has to look at
  // the elements' traits too.
  EXPECT_FALSE(
      Por::Util::ArraysEqual(ArrayOf(Arr({Int(1), Int(2)})), ArrayOf(Arr({Int(1), Int(2)->With("t", Nil())}))));
  EXPECT_FALSE(Por::Util::ArraysEqual(ArrayOf(Arr({Int(1)})), ArrayOf(Arr({Int(1), Int(2)}))));
  EXPECT_TRUE(Por::Util::ArraysEqual(ArrayOf(Arr({})), ArrayOf(Arr({}))));
  EXPECT_FALSE(Por::Util::CompositesEqual(CompositeOf(Comp({{"a", Int(1)}})), CompositeOf(Comp({{"b", Int(1)}}))));
}

}  // namespace
