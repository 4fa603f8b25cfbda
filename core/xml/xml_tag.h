#pragma once
// One XML element and the whole-document entry points.
//
// Every XML document of the system (install.xml, uninstall.xml, resource.xml,
// registry key files, BXML documents) lives in memory as a tree of xml_tag.
// Fields are public; callers read and edit them directly, keeping the text
// invariant: Text.size() == Children.size() + 1, Text[i] standing before
// Children[i] and the last text before the end tag.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/ustring.h"
#include "core/xml/xml_attributes.h"
#include "core/xml/xml_texts.h"

class i_file;
class o_file;

class xml_tag {
 public:
  explicit xml_tag(std::string name);
  // Deep copy; the copy has no parent, every copied child points at its new parent.
  xml_tag(const xml_tag& other);
  xml_tag& operator=(const xml_tag&) = delete;
  ~xml_tag();

  // Attribute value, or a copy of `def` when absent.
  Common::UString getString(const std::string& name, const Common::UString& def) const;
  // Value cut unit by unit to its low 8 bits, or `def` when absent.
  std::string getStringA(const std::string& name, const std::string& def) const;
  // strtoul base 10 of the narrowed value, low 32 bits; `def` when absent.
  uint32_t getUInt(const std::string& name, uint32_t def) const;
  // Inserts the attribute or replaces its value.
  void setString(const std::string& name, const Common::UString& value);

  // Inserts `child` after Text[textPos - 1] (textPos 0 to Text.size()); a new
  // empty text is inserted at textPos. Passing Text.size() appends. Returns the child.
  xml_tag* insertChild(std::size_t textPos, std::unique_ptr<xml_tag> child);
  // Inserts `child` before Children[childPos] (or at the end); a new empty text
  // precedes it. Returns the child.
  xml_tag* insertChildAt(std::size_t childPos, std::unique_ptr<xml_tag> child);
  // Unlinks `child`, joining the texts around it; false when it is not a child.
  // The caller takes the removed element over (its Parent is left as it was).
  bool removeChild(xml_tag* child);

  std::string Name;
  xml_attributes Attributes;
  std::vector<std::unique_ptr<xml_tag>> Children;
  xml_texts Text;
  xml_tag* Parent = nullptr;
};

// A document: its root element, or none.
using xml_document = std::unique_ptr<xml_tag>;

// Flags of WriteXmlDocument. The system writes XML_WRITE_INDENT | XML_WRITE_BOM.
enum : unsigned {
  XML_WRITE_INDENT = 1,  // each element on its own line, one TAB per level
  XML_WRITE_BOM = 2,     // EF BB BF first
  XML_WRITE_NO_DECLARATION = 4,
  XML_WRITE_BXML = 8,  // the binary form; the other bits then do nothing
};

// Deepest element nesting the readers accept; deeper input fails the parse.
inline constexpr unsigned kXmlMaxDepth = 1000;

// The document entry points, defined in xml_document.cpp above the readers
// and writers.
//
// Reads a whole text or BXML document (told apart by the magic "BXML") from
// `input` into `root`, destroying what `root` held before. True when the
// document was read as its form requires and `input` holds no failure. `line`
// and `column` (1-based; column in bytes, TAB stops every 8) tell where the
// last token read begins, which after a failure is where reading stopped;
// BXML documents give 1:1. After a failure `root` may hold a partial tree.
bool ParseXmlDocument(xml_document& root, i_file& input, unsigned& line, unsigned& column);

// Writes the document (nothing for an empty `root`), then flushes. Write
// failures are left pending in `output` for the caller to inspect.
void WriteXmlDocument(const xml_document& root, o_file& output, unsigned flags);
