#pragma once
// The text XML writer: element layout and the escaping of texts and values.
#include <string>

#include "core/common/ustring.h"

class xml_tag;
class o_file;

// Appends `text` to `line` as UTF-8 with the escapes that the reader gives
// back unchanged; `attribute` is true for attribute values.
void EscapeXmlText(std::string& line, const Common::UString& text, bool attribute);

// Writes the element and its subtree. `level` is the indentation level: -1 for
// none, 0 for the root when indenting; children are written at level + 1.
void WriteXmlElement(const xml_tag& element, o_file& output, int level);
