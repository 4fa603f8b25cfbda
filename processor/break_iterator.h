#pragma once
// Boundaries of a UTF-16 text: ICU's line and word boundaries in the
// default locale, and the "/" separators of a path.
#include <cstdint>
#include <memory>

#include "processor/utils/string16.h"

namespace Processor {

class Iterator {
 public:
  virtual ~Iterator() = default;
};

class BreakIterator : public Iterator {
 public:
  virtual void Previous() = 0;
  virtual void Next() = 0;
  // The current position is a boundary of the text.
  virtual bool IsValid() = 0;
  // Starts over on `text` at position 0.
  virtual void SetText(const String& text) = 0;
  // The current position, a code-unit offset.
  virtual std::int32_t Current() = 0;
};

// 0 line boundaries, 1 word boundaries, 2 path separators; null for any
// other type or when ICU cannot make its iterator.
std::unique_ptr<BreakIterator> CreateBreakIterator(std::int32_t type);

}  // namespace Processor
