#pragma once
// Match patterns. A pattern is a unit: its traits name match functions
// (each trait's unit is the function's argument), its value fixes the kind
// that may match, and a composite pattern is matched property by property.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "enterprise/common/por/name_key.h"
#include "enterprise/common/por/view.h"

namespace Por {

// u: the unit being matched; a: the pattern argument.
using MatchFunction = bool (*)(const View::Unit& u, const View::Unit& a);

// Match functions by name, in strcmp order of the names.
class PatternMap {
 public:
  struct Entry {
    NameKey key;
    MatchFunction function;
  };

  constexpr PatternMap() noexcept = default;
  // The function slot of the name, inserted (null) when absent.
  MatchFunction& FindOrInsert(const NameKey& key);
  // Null when the name is not registered.
  MatchFunction Find(const char* name) const;
  void Reserve(std::size_t count) { m_entries.reserve(count); }
  const std::vector<Entry>& Entries() const { return m_entries; }

 private:
  std::vector<Entry> m_entries;
};

bool Match(const View::Unit& u, const View::Unit& pattern);
// Throws ModuleError 0xFA000E when the name is not registered.
MatchFunction GetPatternByName(const NameKey& name);
// Inserts the 20 match functions into an empty map.
void BuildPatternMap(PatternMap& map);
// The process-wide map, built before main.
const PatternMap& GetPatternMap();

std::uint64_t ArraySize(const View::Unit& x);
const View::Unit* ArrayElementAt(const View::Unit& x, std::uint64_t index);
bool ArrayIncludes(const View::Unit& x, const View::Unit& y);
bool ArrayIncludesValue(const View::Unit& x, const View::Unit& y);
// Throws the type mismatch (expected 15) when x holds no array.
void ForEachArrayElement(const View::Unit& x, ItemProcessor<const View::Unit>& processor);

}  // namespace Por
