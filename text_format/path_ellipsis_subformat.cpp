/*
 * Shortens a path to the limit in the style by replacing middle components with "...", keeping a
 * head and a tail that both end at separators. Texts within the limit, or with fewer than three
 * separators, are written whole.
 */
#include <vector>

#include "core/common/assert.h"
#include "text_format/subformats.h"
#include "text_format/text_functions.h"

namespace TextFormat {

void PathEllipsisSubformat::Format(UString& out, const FormatArgument& argument,
                                   const UString components[kComponentCount]) {
  constexpr const char kSource[] = "text_format/path_ellipsis_subformat";
  if (Tag(argument) != ArgString) {
    AssertFailed("false", kSource, __LINE__);
    return;
  }
  const UString& text = std::get<UString>(argument);
  UString style = components[ComponentStyle];
  TrimSpaces(style);
  std::uint64_t limit = 0;
  if (!ParseUnsignedText(style, limit)) {
    AssertFailed("false", kSource, __LINE__);
    out += text;
    return;
  }
  const std::size_t length = text.size();
  std::vector<std::size_t> separators;
  for (std::size_t i = 0; i < length; ++i)
    if (text[i] == '/' || text[i] == '\\') separators.push_back(i);
  const std::size_t n = separators.size();
  if (limit >= length || n < 3) {
    out += text;
    return;
  }
  auto write = [&](std::size_t head, std::size_t tail) {
    out += text.substr(0, separators[head] + 1);
    out += Widen("...");
    out += text.substr(separators[tail]);
  };
  // Longer tails first (at most the last two components), and for each
  // tail the longest head that fits.
  for (std::size_t tail = n == 3 ? n - 1 : n - 2; tail < n; ++tail) {
    for (std::size_t head = tail; head-- > 0;) {
      // The 4 is the head's own separator plus "...". For "C:\one\two\three.txt" and limit 19,
      // head 1 needs 20 and fails, head 0 needs 16 and gives "C:\...\three.txt".
      if (separators[head] + (length - separators[tail]) + 4 <= limit) {
        write(head, tail);
        return;
      }
    }
  }
  // Nothing fits, so the first and last parts are written even though they exceed the limit.
  write(0, n - 1);
}

}  // namespace TextFormat
