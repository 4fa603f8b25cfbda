/*
 * Matches greedily from left to right without recursion, going back only to the latest
 * many-wildcard.
 */
#include "core/common/wildcard_match.h"

bool WildcardMatch(const Common::UString& text, const Common::UString& pattern, unsigned short many,
                   unsigned short one) {
  if (pattern.empty()) return true;
  std::size_t t = 0;
  std::size_t p = 0;
  std::size_t star = Common::UString::npos;  // the latest many-wildcard
  std::size_t resume = 0;                    // where its run ends so far
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == many) {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == one || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != Common::UString::npos) {
      // Lets the wildcard take one more unit and retries. Text "aab" with "*ab" fails at the
      // second a, then matches from there.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == many) ++p;
  return p == pattern.size();
}
