#pragma once
// A diagnostic dump of a unit tree: one line per unit with its name, type
// label and value, its traits in brackets, then its elements or properties
// two spaces deeper.
#include <ostream>
#include <string>

#include "core/common/ustring.h"
#include "enterprise/common/por/view.h"

namespace Por::Util {

// The unit under the name "Root", empty prefix.
void DumpUnit(const View::Unit& unit, const std::string& indent, std::ostream& out, bool newLines);
void PrintUnit(const View::Unit& unit, const Common::UString& name, const std::string& indent,
               const std::string& prefix, bool newLines, std::ostream& out);

}  // namespace Por::Util
