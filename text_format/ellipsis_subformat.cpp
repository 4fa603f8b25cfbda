/*
 * Shortens a string argument to the width given in the style and marks the cut with "...". Format
 * reads the width and decides whether to cut at all; CutPosition then looks for a word boundary. A
 * negative style means the same width with padding afterwards, and a style that is no number is
 * asserted and leaves the text whole.
 */
#include <unicode/brkiter.h>

#include <memory>

#include "core/common/assert.h"
#include "text_format/subformats.h"
#include "text_format/text_functions.h"

namespace TextFormat {
namespace {

constexpr const char kSource[] = "text_format/ellipsis_subformat";

// Where the text is cut for the width: the last word boundary that leaves
// room for "...", or width - 3 when the first word is already too long.
// Null iterator: none could be made.
bool CutPosition(const UString& text, std::size_t width, std::size_t& cut) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getDefault(), status));
  if (U_FAILURE(status) || !words) return false;
  const icu::UnicodeString unicode(false, reinterpret_cast<const char16_t*>(text.c_str()),
                                   static_cast<std::int32_t>(text.size()));
  words->setText(unicode);
  // Needs a width above 3 or the subtraction wraps; Format only calls with 5 or more. For "Hello
  // wonderful world" and width 10 the room is 7, the boundaries are 5, 6 and 15, and the cut falls
  // at 6, giving "Hello ...".
  const std::size_t room = width - 3;
  cut = 0;
  for (std::int32_t boundary = words->next(); boundary != icu::BreakIterator::DONE; boundary = words->next()) {
    if (static_cast<std::size_t>(boundary) > room) break;
    cut = static_cast<std::size_t>(boundary);
  }
  if (cut == 0) cut = room;
  return true;
}

}  // namespace

void EllipsisSubformat::Format(UString& out, const FormatArgument& argument,
                               const UString components[kComponentCount]) {
  if (Tag(argument) != ArgString) {
    AssertFailed("false", kSource, __LINE__);
    return;
  }
  const UString& text = std::get<UString>(argument);
  UString style = components[ComponentStyle];
  TrimSpaces(style);
  std::int32_t parsed = 0;
  if (!ParseInt32Text(style, parsed)) {
    AssertFailed("false", kSource, __LINE__);
    out += text;
    return;
  }
  const bool pad = parsed < 0;
  // Negated in 64 bits, because the lowest 32-bit value has no positive counterpart in 32 bits.
  const auto width = static_cast<std::size_t>(pad ? -static_cast<std::int64_t>(parsed) : parsed);
  std::size_t cut = 0;
  // Widths of 4 or less, zero included, leave the text uncut.
  if (width <= 4 || width >= text.size()) {
    out += text;
  } else if (!CutPosition(text, width, cut)) {
    AssertFailed("false", kSource, __LINE__);
    out += text;
  } else {
    out += text.substr(0, cut);
    out += Widen("...");
  }
  if (pad) PadOutput(out, width);
}

}  // namespace TextFormat
