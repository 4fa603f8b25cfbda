/*
 * Puts one argument into a text through SubstituteArgs, with a null format also counting as empty.
 */
#include "products/pondrel/install/msi/linux_install/format_with_argument.h"

#include "core/common/number_text.h"

std::string FormatWithArgument(const char* format, const char* argument) {
  return SubstituteArgs(format != nullptr ? format : "", {argument != nullptr ? argument : ""});
}
