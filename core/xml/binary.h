#pragma once
// BXML writing (layout A) and the builder that turns reader events into a tree.
#include <vector>

#include "core/xml/simple_reader.h"
#include "core/xml/xml_tag.h"

class o_file;

// Writes "BXML", kind 1, the byte 1 and the root; true when the output holds
// no failure afterwards. An element with more than 255 attributes cannot be
// written: writing stops and the output is left holding 0x4000e.
bool WriteBxmlDocument(const xml_tag& root, o_file& output);

// Builds the tree of the events into the caller's document.
class binary_reader : public xml_reader_interface {
 public:
  explicit binary_reader(xml_document& document) : m_document(document) {}
  void startDocument() override;
  void endDocument() override;
  void startTag(const std::string& name) override;
  void endTag() override;
  void attribute(const std::string& name, const Common::UString& value) override;
  void text(const Common::UString& value) override;

 private:
  xml_document& m_document;
  std::vector<xml_tag*> tagStack;
};
