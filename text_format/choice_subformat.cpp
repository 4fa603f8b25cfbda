/*
 * Picks one text out of a list such as "0#none|5<#some" by comparing the argument with each item's
 * limit. Format turns away unsuitable arguments, RunItems splits the style into items with a small
 * state machine, and SelectItem tests one item and appends its text. Items are tried from left to
 * right until one matches with a text that is not empty; if none does, nothing is appended.
 */
#include <cmath>

#include "core/common/assert.h"
#include "text_format/subformats.h"
#include "text_format/text_functions.h"

namespace TextFormat {
namespace {

constexpr const char kSource[] = "text_format/choice_subformat";
constexpr UChar16 kQuote = 0xF800;
constexpr UChar16 kLessOrEqual = 0x2264;

// Relies on the order of the tags: what passes here must be a number or a text, because the
// default branch of Compare reads a text.
bool Accepted(const FormatArgument& argument) { return Tag(argument) <= ArgString; }

// -1 when the argument is above the limit, 1 when below, 0 when equal.
int Compare(const FormatArgument& argument, std::int64_t limit) {
  auto order = [](auto a, auto b) { return a > b ? -1 : (a < b ? 1 : 0); };
  switch (Tag(argument)) {
    case ArgDouble: {
      const double value = std::get<double>(argument);
      if (std::isnan(value)) return 0;
      return order(value, static_cast<double>(limit));
    }
    case ArgSigned: return order(std::get<std::int64_t>(argument), limit);
    case ArgUnsigned: {
      const std::uint64_t value = std::get<std::uint64_t>(argument);
      // Such a value would turn negative in the cast below, yet it is above every possible limit.
      if (value >= 0x8000000000000000ull) return -1;
      return order(static_cast<std::int64_t>(value), limit);
    }
    default: return order(static_cast<std::int64_t>(std::get<UString>(argument).size()), limit);
  }
}

}  // namespace

void ChoiceSubformat::Format(UString& out, const FormatArgument& argument, const UString components[kComponentCount]) {
  if (!Accepted(argument)) {
    AssertFailed("false", kSource, __LINE__);
    return;
  }
  RunItems(out, argument, components[ComponentStyle]);
}

void ChoiceSubformat::RunItems(UString& out, const FormatArgument& argument, const UString& style) {
  UString item[3];  // limit, relations, text
  int state = 0;
  bool quoting = false;
  for (const UChar16 unit : style) {
    if (unit == kQuote) {
      quoting = !quoting;
      // A quote after the relations starts the text, so that a quoted "<" or "#" is not taken for
      // another relation.
      if (state == 1) state = 2;
    } else if (quoting) {
      item[state].push_back(unit);
    } else if (unit == ' ') {
      if (state != 0) {
        item[2].push_back(unit);
        state = 2;
      }
    } else if (unit == '<' && state == 1) {
      // "<" is a relation only in first place: "5<#" has two relations, but in "0<<b>" the second
      // "<" opens the text.
      item[2].push_back(unit);
      state = 2;
    } else if (unit == '#' || unit == '>' || unit == '<' || unit == kLessOrEqual) {
      if (state == 2) {
        item[2].push_back(unit);
      } else {
        item[1].push_back(unit);
        state = 1;
      }
    } else if (unit == '|') {
      if (state == 0) {
        item[0].push_back(unit);
        continue;
      }
      UString scratch;
      if (SelectItem(scratch, argument, item)) {
        out += scratch;
        return;
      }
      for (UString& part : item) part.clear();
      state = 0;
    } else {
      if (state == 1) state = 2;
      item[state].push_back(unit);
    }
  }
  // The last item has no bar behind it, so it is tested here.
  SelectItem(out, argument, item);
}

bool ChoiceSubformat::SelectItem(UString& out, const FormatArgument& argument, const UString item[3]) {
  std::int64_t limit = 0;
  if (!ParseInt64Text(item[0], limit)) {
    AssertFailed("false", kSource, __LINE__);
    return false;
  }
  const int r = Compare(argument, limit);
  // One relation that holds is enough. For "5<#" and the argument 7, Compare gives -1 and "<"
  // holds; for 5 it gives 0 and "#" does; for 3 neither.
  for (const UChar16 relation : item[1]) {
    bool holds = false;
    if (relation == '#' || relation == kLessOrEqual) {
      holds = r == 0;
    } else if (relation == '<') {
      holds = r == -1;
    } else if (relation == '>') {
      holds = r == 1;
    } else {
      AssertFailed("false", kSource, __LINE__);
      continue;
    }
    if (holds) {
      out += item[2];
      // An item with an empty text lets the next one try.
      return !item[2].empty();
    }
  }
  return false;
}

}  // namespace TextFormat
