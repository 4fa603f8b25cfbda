// The document entry points sit above the element tree: they call the
// readers and writers that build and walk it.
#include "core/include/file/file.h"
#include "core/xml/binary.h"
#include "core/xml/xml_reader.h"
#include "core/xml/xml_tag.h"
#include "core/xml/xml_writer.h"

bool ParseXmlDocument(xml_document& root, i_file& input, unsigned& line, unsigned& column) {
  root.reset();
  return ReadTextXmlDocument(root, input, line, column);
}

void WriteXmlDocument(const xml_document& root, o_file& output, unsigned flags) {
  if (!root) return;
  if (flags & XML_WRITE_BXML) {
    WriteBxmlDocument(*root, output);
    output.Flush();
    return;
  }
  if (flags & XML_WRITE_BOM) output.Write("\xEF\xBB\xBF", 3);
  if (!(flags & XML_WRITE_NO_DECLARATION)) {
    static const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";
    output.Write(kDeclaration, sizeof kDeclaration - 1);
  }
  WriteXmlElement(*root, output, (flags & XML_WRITE_INDENT) ? 0 : -1);
  output.Write("\r\n", 2);
  output.Flush();
}
