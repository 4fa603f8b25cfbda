#pragma once
// LIKE-pattern match over UTF-16 texts.
#include "core/common/ustring.h"

// True when `pattern` matches the whole `text`: `many` matches any run of
// code units (also none), `one` exactly one, anything else itself (exact,
// case-sensitive). No escape character. An empty pattern matches every text.
bool WildcardMatch(const Common::UString& text, const Common::UString& pattern, unsigned short many,
                   unsigned short one);
