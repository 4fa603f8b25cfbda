/*
 * Builds the type-mismatch error by filling a message template with the names of the expected and
 * the actual kind, in that order; ThrowTypeMismatch wraps it in a ModuleError, unlike the visitor
 * in the header, which throws the plain error.
 */
#include "enterprise/common/por/types_mismatch.h"

#include "core/common/number_text.h"
#include "core/common/resource/message_table.h"
#include "enterprise/common/por/module_error.h"
#include "enterprise/common/por/value_type.h"

namespace Por::Util::Detail {

Common::Error MakeTypeMismatchError(int expected, int actual) {
  LogStack("Por::Util::Detail::MakeTypeMismatchError");
  const unsigned short* pattern = GetMessageText(MSG_POR_TYPE_MISMATCH);
  // A null message text becomes an empty template.
  const Common::UString text =
      SubstituteArgs16(pattern ? pattern : Common::UString(), {GetValueTypeName(expected), GetValueTypeName(actual)});
  return MakeTraceLevelError(kTypeMismatchCode, text,
                             PorLocation("enterprise/common/por/types_mismatch", "MakeTypeMismatchError", 62));
}

void ThrowTypeMismatch(int expected, int actual) { throw ModuleError(MakeTypeMismatchError(expected, actual)); }

}  // namespace Por::Util::Detail
