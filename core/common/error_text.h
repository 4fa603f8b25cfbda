#pragma once
// One text for an error chain, for logs and message boxes: every node with
// its code, message, location and properties, one labelled item per line,
// each line after the first beginning with "| ".
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/ustring.h"

// "Success" (in the current language) for an empty error.
Common::UString FormatErrorChain(const Common::Error& error);

// The property names a node answers (its GetFieldNames split at ","), in
// order, without empty pieces.
std::vector<std::string> FieldNames(const Common::ErrorInfo* node);
