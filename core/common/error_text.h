#pragma once
// One text for an error chain, for logs and message boxes: every node with
// its code, message, location and properties, one labelled item per line,
// each line after the first beginning with "| ".
#include "core/common/error.h"
#include "core/common/ustring.h"

// "Success" (in the current language) for an empty error.
Common::UString FormatErrorChain(const Common::Error& error);
