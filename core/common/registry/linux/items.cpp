/*
 * Holds small helpers for registry names and the per-thread chain of watches through which a
 * failed key file write, met in a destructor, reaches a caller.
 */
#include "core/common/registry/linux/items.h"

#include "core/common/text_conversion.h"
#include "core/include/common/registry/registry.h"

namespace Common {
RegValue::~RegValue() = default;
RegKey::~RegKey() = default;
RegKey::Iterator::~Iterator() = default;

namespace {
thread_local KeyFileWriteWatch* t_innermostWatch = nullptr;
}

KeyFileWriteWatch::KeyFileWriteWatch() : m_outer(t_innermostWatch) { t_innermostWatch = this; }

// Restores the watch that was current before, so watches must end in the reverse order of their
// making.
KeyFileWriteWatch::~KeyFileWriteWatch() { t_innermostWatch = m_outer; }

void KeyFileWriteWatch::Report(const Error& error) {
  KeyFileWriteWatch* watch = t_innermostWatch;
  if (watch != nullptr && error && !watch->m_first) watch->m_first = error;
}
}  // namespace Common

namespace Common::Registry {

// The letter keeps a key and a value of one name apart: "Run" gives "kRun" or "vRun".
UString MakeChildId(ItemSort sort, const UString& name) { return UString(1, sort == KEY ? u'k' : u'v') + name; }

UString UpperName(const UString& name) {
  UString upper = name;
  ToUpperUtf16(upper);
  return upper;
}

std::string NarrowName(const UString& name) {
  std::string narrow;
  narrow.reserve(name.size());
  for (UChar16 unit : name) narrow.push_back(static_cast<char>(unit & 0xFF));
  return narrow;
}

}  // namespace Common::Registry
