// The order of two error chains, shared by the equality of error values and
// the unit ordering.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "enterprise/common/por/unit_equality.h"

namespace Por::Util {
namespace {

int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

std::size_t WideLength(const unsigned short* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// One named parameter of both heads, compared as -1, 0 or 1.
int CompareParameter(const Common::Error& a, const Common::Error& b, const std::string& name) {
  const unsigned short* wideA = a.GetWide(name.c_str());
  const unsigned short* wideB = b.GetWide(name.c_str());
  if (wideA && wideB) {
    const std::size_t lengthA = WideLength(wideA);
    const std::size_t lengthB = WideLength(wideB);
    // The longer value orders first.
    if (lengthA != lengthB) return lengthA > lengthB ? -1 : 1;
    return Sign(std::memcmp(wideA, wideB, lengthA * sizeof(unsigned short)));
  }
  if (wideB) return -1;
  if (wideA) return 1;
  const char* ansiA = a.GetAnsi(name.c_str());
  const char* ansiB = b.GetAnsi(name.c_str());
  if (ansiA && ansiB) return Sign(std::strcmp(ansiA, ansiB));
  if (ansiB) return -1;
  if (ansiA) return 1;
  const std::int64_t numberA = a.GetNumber(name.c_str());
  const std::int64_t numberB = b.GetNumber(name.c_str());
  // The greater number orders first.
  if (numberA == numberB) return 0;
  return numberA > numberB ? -1 : 1;
}

// The parameters of both heads, entry by entry; the entry after the last
// comma of a list is never compared.
int CompareParameters(const Common::Error& a, const Common::Error& b) {
  const char* listA = a.GetFieldNames();
  const char* listB = b.GetFieldNames();
  if (!listA || !listB) return listA ? 1 : (listB ? -1 : 0);
  for (;;) {
    const char* commaA = std::strchr(listA, ',');
    const char* commaB = std::strchr(listB, ',');
    if (!commaA || !commaB) return commaA ? 1 : (commaB ? -1 : 0);
    const std::string nameA(listA, static_cast<std::size_t>(commaA - listA));
    const std::string nameB(listB, static_cast<std::size_t>(commaB - listB));
    const std::size_t shorter = std::min(nameA.size(), nameB.size());
    int r = Sign(std::memcmp(nameA.data(), nameB.data(), shorter));
    if (r == 0 && nameA.size() != nameB.size()) r = nameA.size() < nameB.size() ? -1 : 1;
    if (r != 0) return r;
    r = CompareParameter(a, b, nameA);
    if (r != 0) return r;
    listA = commaA + 1;
    listB = commaB + 1;
  }
}

}  // namespace

int CompareErrors(const Common::Error& a, const Common::Error& b) {
  // The codes of the two chains decide first, head to tail; then the
  // parameters, from the deepest common reason up to the heads. Walked in a
  // loop, so that a long chain read from outside cannot exhaust the stack.
  // The records are held by reference while they are compared.
  std::vector<std::pair<Common::Error, Common::Error>> levels;
  Common::Error x = a;
  Common::Error y = b;
  for (;;) {
    if (x.IsEmpty()) {
      if (!y.IsEmpty() && y.GetCode() != 0) return -1;
      break;
    }
    if (y.IsEmpty()) {
      if (x.GetCode() != 0) return 1;
      break;
    }
    if (x.GetCode() != y.GetCode()) return x.GetCode() < y.GetCode() ? -1 : 1;
    if (x.GetCode() == 0) break;
    levels.emplace_back(x, y);
    x = x.GetReason();
    y = y.GetReason();
  }
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    const int r = CompareParameters(level->first, level->second);
    if (r != 0) return r;
  }
  return 0;
}

int CompareErrors(const View::ErrorValue& a, const View::ErrorValue& b) {
  return CompareErrors(a.GetValue(), b.GetValue());
}

}  // namespace Por::Util
