/*
 * Tests a unit against a pattern that is itself a unit. Match first compares the kinds, then
 * passes the pattern's traits by name to match functions, and finally walks the properties of a
 * composite pattern, calling itself for their units; Not and Or come back to Match as well. The
 * functions sit in one sorted table that is filled during static initialisation and only read
 * afterwards. Visitors and processors carry the results in members, and a processor returns true
 * to end its walk early.
 */
#include "enterprise/common/por/unit_match.h"

#include <algorithm>
#include <cstring>

#include "core/common/number_text.h"
#include "core/common/resource/message_table.h"
#include "core/common/text_conversion.h"
#include "core/common/wildcard_match.h"
#include "enterprise/common/por/const_data_accessor.h"
#include "enterprise/common/por/module_error.h"
#include "enterprise/common/por/unit_equality.h"
#include "enterprise/common/por/unit_ordering.h"
#include "enterprise/common/por/unit_queries.h"
#include "enterprise/common/por/value_type.h"

namespace Por {
namespace {

constexpr char kSource[] = "enterprise/common/por/unit_match";

// Constant-initialised, filled by the initialiser below before main and
// freed at exit.
constinit PatternMap g_patternMap;

[[noreturn]] void ThrowPatternError(MessageId message, const Common::UString& name, const char* function,
                                    std::uint32_t line) {
  const unsigned short* pattern = GetMessageText(message);
  const Common::UString text = SubstituteArgs16(pattern ? pattern : Common::UString(), {name});
  throw ModuleError(Common::Error(kPatternErrorCode, text.c_str(), PorLocation(kSource, function, line)));
}

[[noreturn]] void ThrowStructureMismatch(const char* function, std::uint32_t line) {
  ThrowPatternError(MSG_POR_STRUCTURE_MISMATCH, {}, function, line);
}

bool IsString(const View::Unit& unit) { return Util::GetValueTypeIndex(unit) == View::kStringKind; }
bool IsArray(const View::Unit& unit) { return Util::GetValueTypeIndex(unit) == View::kArrayKind; }

// --- array queries

class ArrayMeter : public View::NullVisitor {
 public:
  using View::NullVisitor::Visit;
  // A unit without an array leaves the count at 0, so ArraySize does not tell it from an empty
  // array.
  void Visit(const View::ArrayValue& value) override { m_count = value.GetCount(); }
  std::uint64_t m_count = 0;
};

class UnitResolver : public ItemProcessor<const View::Unit> {
 public:
  bool Process(const View::Unit& unit) override {
    m_unit = &unit;
    return true;
  }
  // Stays null when ProcessAt hands over no unit. The pointer is used after the walk, so the array
  // must keep the element alive.
  const View::Unit* m_unit = nullptr;
};

class ArrayReader : public View::NullVisitor {
 public:
  explicit ArrayReader(std::uint64_t index) : m_index(index) {}
  using View::NullVisitor::Visit;
  void Visit(const View::ArrayValue& value) override {
    UnitResolver resolver;
    value.ProcessAt(m_index, resolver);
    m_unit = resolver.m_unit;
  }
  const View::Unit* m_unit = nullptr;

 private:
  std::uint64_t m_index;
};

// Equal is UnitsEqual when the traits of an element count and ValuesEqual when they do not.
template <bool (*Equal)(const View::Unit&, const View::Unit&)>
class EqualUnitFinder : public ItemProcessor<const View::Unit> {
 public:
  explicit EqualUnitFinder(const View::Unit& sought) : m_sought(sought) {}
  bool Process(const View::Unit& element) override {
    m_found = Equal(m_sought, element);
    return m_found;
  }
  bool m_found = false;

 private:
  const View::Unit& m_sought;
};

template <bool (*Equal)(const View::Unit&, const View::Unit&)>
class ArrayInclusionChecker : public View::NullVisitor {
 public:
  explicit ArrayInclusionChecker(const View::Unit& sought) : m_sought(sought) {}
  using View::NullVisitor::Visit;
  void Visit(const View::ArrayValue& value) override {
    EqualUnitFinder<Equal> finder(m_sought);
    value.ForEach(finder);
    m_found = finder.m_found;
  }
  bool m_found = false;

 private:
  const View::Unit& m_sought;
};

// --- matching

class PatternTraitProcessor : public ItemProcessor<const View::Trait> {
 public:
  explicit PatternTraitProcessor(const View::Unit& u) : m_u(u) {}
  // Traits are joined by AND, and the first failure ends the walk. With GreaterEqual 3 and Less 7
  // on one pattern, 5 passes both, while 7 passes the first and fails the second. An unregistered
  // name throws only if the walk gets that far.
  bool Process(const View::Trait& trait) override {
    m_result = GetPatternByName(trait.GetName())(m_u, trait.GetUnit());
    return !m_result;
  }
  bool m_result = true;

 private:
  const View::Unit& m_u;
};

class SourcePropertyMatcher : public ItemProcessor<const View::Property> {
 public:
  explicit SourcePropertyMatcher(const View::Unit& pattern) : m_pattern(pattern) {}
  bool Process(const View::Property& source) override {
    m_result = Match(source.GetUnit(), m_pattern);
    // Ends the walk after one property, so just the first source property of a name is matched. A
    // name the source lacks leaves m_result false, which makes the pattern's properties mandatory.
    return true;
  }
  bool m_result = false;

 private:
  const View::Unit& m_pattern;
};

// Walks the pattern's side: source properties that the pattern does not name are not looked at, so
// {a, b} can match a pattern that has only a.
class PatternPropertyMatcher : public ItemProcessor<const View::Property> {
 public:
  explicit PatternPropertyMatcher(const View::CompositeValue& source) : m_source(source) {}
  bool Process(const View::Property& property) override {
    SourcePropertyMatcher matcher(property.GetUnit());
    m_source.ForEachNamed(property.GetName(), matcher);
    m_result = matcher.m_result;
    return !m_result;
  }
  bool m_result = true;

 private:
  const View::CompositeValue& m_source;
};

// Second half of a double dispatch, entered once the pattern is known to be composite. The initial
// true would let a source of another kind pass, so Match must have compared the kinds before.
class CompositeSourceVisitor : public View::NullVisitor {
 public:
  explicit CompositeSourceVisitor(const View::CompositeValue& pattern) : m_pattern(pattern) {}
  using View::NullVisitor::Visit;
  void Visit(const View::CompositeValue& source) override {
    PatternPropertyMatcher matcher(source);
    m_pattern.ForEach(matcher);
    m_result = matcher.m_result;
  }
  bool m_result = true;

 private:
  const View::CompositeValue& m_pattern;
};

class PatternVisitor : public View::NullVisitor {
 public:
  explicit PatternVisitor(const View::Unit& u) : m_u(u) {}
  using View::NullVisitor::Visit;
  void Visit(const View::CompositeValue& pattern) override {
    CompositeSourceVisitor source(pattern);
    m_u.Accept(source);
    m_result = source.m_result;
  }
  // Stays true for a pattern that is not composite; Match has by then judged it by traits or
  // value.
  bool m_result = true;

 private:
  const View::Unit& m_u;
};

// --- the match functions

bool AnyValuePattern(const View::Unit&, const View::Unit&) { return true; }

// Both bounds present and of one kind.
void ValidateBetweenPattern(const View::Unit& to, const View::Unit& from) {
  if (!Util::HaveSameType(from, to)) ThrowPatternError(MSG_POR_RANGE_CHECK_FAILED, {}, "ValidateBetweenPattern", 60);
}

// Both bounds belong to the range: with From 3 and To 7, 3 compares 0 to From and -1 to To and
// passes, while 8 compares 1 to To and fails. Bounds of different kinds throw even when u could
// not match anyway.
bool BetweenPattern(const View::Unit& u, const View::Unit& a) {
  const Util::ConstDataAccessor range(&a);
  const View::Unit& to = range.GetChild("To").GetValidUnit();
  const View::Unit& from = range.GetChild("From").GetValidUnit();
  ValidateBetweenPattern(to, from);
  if (!Util::HaveSameType(u, to)) return false;
  if (Util::CompareUnits(u, from) == -1) return false;
  return Util::CompareUnits(u, to) != 1;
}

bool EqualValuePattern(const View::Unit& u, const View::Unit& a) { return Util::ValuesEqual(u, a); }

// The kind test must come first: CompareUnits orders different kinds by index, so without it a
// string (13) would count as greater than any DWord (6). When the values tie, CompareUnits goes on
// to the traits. The three functions below follow the same scheme.
bool GreaterPattern(const View::Unit& u, const View::Unit& a) {
  return Util::HaveSameType(u, a) && Util::CompareUnits(u, a) == 1;
}
bool GreaterEqualPattern(const View::Unit& u, const View::Unit& a) {
  return Util::HaveSameType(u, a) && Util::CompareUnits(u, a) != -1;
}
bool LessPattern(const View::Unit& u, const View::Unit& a) {
  return Util::HaveSameType(u, a) && Util::CompareUnits(u, a) == -1;
}
bool LessEqualPattern(const View::Unit& u, const View::Unit& a) {
  return Util::HaveSameType(u, a) && Util::CompareUnits(u, a) != 1;
}

// Here u is the array and a the element sought; InPattern and ValueInPattern swap the roles, so
// that a lists the accepted units. The Value forms ignore the elements' traits.
bool IncludedInArrayPattern(const View::Unit& u, const View::Unit& a) { return ArrayIncludes(u, a); }
bool ValueIncludedInArrayPattern(const View::Unit& u, const View::Unit& a) { return ArrayIncludesValue(u, a); }
bool InPattern(const View::Unit& u, const View::Unit& a) { return ArrayIncludes(a, u); }
bool ValueInPattern(const View::Unit& u, const View::Unit& a) { return ArrayIncludesValue(a, u); }
bool IsPattern(const View::Unit& u, const View::Unit& a) { return Util::HasTraitWithValue(u, "Is", a); }

class ArrayElementsLikeMatcher : public ItemProcessor<const View::Unit> {
 public:
  explicit ArrayElementsLikeMatcher(Common::UString pattern) : m_pattern(std::move(pattern)) {}
  bool Process(const View::Unit& element) override {
    if (!IsString(element)) return false;
    m_found = WildcardMatch(Util::GetStringValue(element), m_pattern, '%', '_');
    return m_found;
  }
  bool m_found = false;

 private:
  Common::UString m_pattern;
};

void ValidateLikePattern(const View::Unit& a) {
  if (!IsString(a)) ThrowStructureMismatch("ValidateLikePattern", 144);
}

bool LikePattern(const View::Unit& u, const View::Unit& a) {
  // Runs before u is looked at, so an argument that is no string throws for a source of any kind.
  ValidateLikePattern(a);
  // One matching element is enough, and elements that are not strings are passed over.
  if (Util::IsSearchableArray(u)) {
    ArrayElementsLikeMatcher matcher(Util::GetStringValue(a));
    ForEachArrayElement(u, matcher);
    return matcher.m_found;
  }
  if (IsString(u)) return WildcardMatch(Util::GetStringValue(u), Util::GetStringValue(a), '%', '_');
  return false;
}

// Match also returns false for a different kind, so Not holds for a unit whose kind differs from
// the argument's. An argument of kind 0 without traits matches everything, and Not then fails.
bool NotPattern(const View::Unit& u, const View::Unit& a) { return !Match(u, a); }

bool OrPattern(const View::Unit& u, const View::Unit& a) {
  const std::uint64_t count = ArraySize(a);
  // Covers both an empty array and an argument that is no array: without alternatives there is no
  // restriction.
  if (count == 0) return true;
  for (std::uint64_t i = 0; i < count; ++i) {
    const View::Unit* alternative = ArrayElementAt(a, i);
    // Each alternative is a full pattern; the first match ends the loop, so later ones are not
    // evaluated.
    if (alternative && Match(u, *alternative)) return true;
  }
  return false;
}

bool SourcePattern(const View::Unit& u, const View::Unit& a) {
  // AnyValue is read here as a marker on the argument, not run as a match function: it accepts a
  // Source trait whatever its value.
  if (Util::HasTrait(a, "AnyValue")) return Util::HasTrait(u, "Source");
  return Util::HasTraitWithValue(u, "Source", a);
}

bool PrimaryKeyPattern(const View::Unit& u, const View::Unit& a) { return Util::HasTraitWithValue(u, "PrimaryKey", a); }
bool ForeignKeyPattern(const View::Unit& u, const View::Unit& a) { return Util::HasTraitWithValue(u, "ForeignKey", a); }

bool DirectRelativePattern(const View::Unit& u, const View::Unit& a) {
  if (!IsString(a)) ThrowStructureMismatch("DirectRelativePattern", 201);
  if (!IsString(u)) return false;
  const Common::UString& text = Util::GetStringValue(u);
  const Common::UString& prefix = Util::GetStringValue(a);
  // The length test guards std::equal, which reads prefix.size() units from text. "ab" is a prefix
  // of "abc", "a" is too short, and an empty prefix matches any string. There is no case folding.
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
}

class ArrayElementsMatcher : public ItemProcessor<const View::Unit> {
 public:
  explicit ArrayElementsMatcher(const View::Unit& array) : m_array(array) {}
  bool Process(const View::Unit& element) override {
    m_found = ArrayIncludesValue(m_array, element);
    return m_found;
  }
  bool m_found = false;

 private:
  const View::Unit& m_array;
};

// Unlike in LikePattern, a source of the wrong kind is an error here, not a mismatch. For u [1, 2]
// and a [2, 3], 1 finds no partner, 2 does and ends the walk; an empty array on either side gives
// false.
bool HasIntersectionPattern(const View::Unit& u, const View::Unit& a) {
  if (!IsArray(u)) ThrowStructureMismatch("HasIntersectionPattern", 264);
  if (!IsArray(a)) ThrowStructureMismatch("HasIntersectionPattern", 267);
  ArrayElementsMatcher matcher(a);
  ForEachArrayElement(u, matcher);
  return matcher.m_found;
}

// Runs before main: no I/O, one allocation for the entries (the keys point
// at their literals).
[[maybe_unused]] const bool g_patternMapBuilt = (BuildPatternMap(g_patternMap), true);

}  // namespace

// The returned reference points into the vector and holds only until the next insertion, so assign
// through it at once.
MatchFunction& PatternMap::FindOrInsert(const NameKey& key) {
  const auto at =
      std::lower_bound(m_entries.begin(), m_entries.end(), key.GetName(),
                       [](const Entry& e, const char* name) { return std::strcmp(e.key.GetName(), name) < 0; });
  if (at != m_entries.end() && std::strcmp(at->key.GetName(), key.GetName()) == 0) return at->function;
  // Inserting at the lower bound keeps the order both searches rely on: "In" lands before
  // "IncludedInArray" although it is added later.
  return m_entries.insert(at, Entry{key, nullptr})->function;
}

MatchFunction PatternMap::Find(const char* name) const {
  const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), name,
                                   [](const Entry& e, const char* n) { return std::strcmp(e.key.GetName(), n) < 0; });
  if (at == m_entries.end() || std::strcmp(at->key.GetName(), name) != 0) return nullptr;
  return at->function;
}

void BuildPatternMap(PatternMap& map) {
  // Keep the count in step with the entries below; one more would make the vector reallocate. The
  // calls may come in any order, as each insertion finds its place.
  map.Reserve(20);
  map.FindOrInsert("AnyValue") = AnyValuePattern;
  map.FindOrInsert("Between") = BetweenPattern;
  map.FindOrInsert("EqualValue") = EqualValuePattern;
  map.FindOrInsert("Greater") = GreaterPattern;
  map.FindOrInsert("GreaterEqual") = GreaterEqualPattern;
  map.FindOrInsert("IncludedInArray") = IncludedInArrayPattern;
  map.FindOrInsert("ValueIncludedInArray") = ValueIncludedInArrayPattern;
  map.FindOrInsert("In") = InPattern;
  map.FindOrInsert("ValueIn") = ValueInPattern;
  map.FindOrInsert("Is") = IsPattern;
  map.FindOrInsert("Less") = LessPattern;
  map.FindOrInsert("LessEqual") = LessEqualPattern;
  map.FindOrInsert("Like") = LikePattern;
  map.FindOrInsert("Not") = NotPattern;
  map.FindOrInsert("Or") = OrPattern;
  map.FindOrInsert("Source") = SourcePattern;
  map.FindOrInsert("PrimaryKey") = PrimaryKeyPattern;
  map.FindOrInsert("ForeignKey") = ForeignKeyPattern;
  map.FindOrInsert("DirectRelative") = DirectRelativePattern;
  map.FindOrInsert("HasIntersection") = HasIntersectionPattern;
}

const PatternMap& GetPatternMap() { return g_patternMap; }

MatchFunction GetPatternByName(const NameKey& name) {
  if (MatchFunction function = g_patternMap.Find(name.GetName())) return function;
  Common::UString wide;
  // The cast prevents sign extension: byte 0xE9 becomes 0x00E9, where a signed char would give
  // 0xFFE9.
  for (const char* p = name.GetName(); *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
  ThrowPatternError(MSG_POR_NAME_NOT_REGISTERED, wide, "GetPatternByName", 312);
}

bool Match(const View::Unit& u, const View::Unit& pattern) {
  const bool hasTraits = Util::HasTraits(pattern);
  // A pattern of kind 0 without traits is a wildcard, accepted before the kinds are compared.
  if (Util::GetValueTypeIndex(pattern) == 0 && !hasTraits) return true;
  if (!Util::HaveSameType(u, pattern)) return false;
  // With traits, a scalar pattern's own value only supplies the kind: a DWord 0 with the trait
  // Greater 5 matches a DWord 8, and the 0 is not compared. A composite skips ValuesEqual even
  // without traits, since PatternVisitor judges it property by property.
  if (hasTraits || Util::IsComposite(pattern)) {
    PatternTraitProcessor traits(u);
    pattern.GetTraits().ForEach(traits);
    if (!traits.m_result) return false;
  } else if (!Util::ValuesEqual(u, pattern)) {
    return false;
  }
  PatternVisitor visitor(u);
  pattern.Accept(visitor);
  return visitor.m_result;
}

std::uint64_t ArraySize(const View::Unit& x) {
  ArrayMeter meter;
  x.Accept(meter);
  return meter.m_count;
}

const View::Unit* ArrayElementAt(const View::Unit& x, std::uint64_t index) {
  ArrayReader reader(index);
  x.Accept(reader);
  return reader.m_unit;
}

bool ArrayIncludes(const View::Unit& x, const View::Unit& y) {
  ArrayInclusionChecker<Util::UnitsEqual> checker(y);
  x.Accept(checker);
  return checker.m_found;
}

bool ArrayIncludesValue(const View::Unit& x, const View::Unit& y) {
  ArrayInclusionChecker<Util::ValuesEqual> checker(y);
  x.Accept(checker);
  return checker.m_found;
}

void ForEachArrayElement(const View::Unit& x, ItemProcessor<const View::Unit>& processor) {
  View::ForEachArrayElementVisitor visitor(processor);
  x.Accept(visitor);
}

}  // namespace Por
