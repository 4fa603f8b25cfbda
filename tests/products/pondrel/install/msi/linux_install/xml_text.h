#pragma once
// Parses an XML text held in memory, for tests that build elements from text.
#include <memory>
#include <string>

#include "core/file/memfile.h"
#include "core/xml/xml_tag.h"

inline xml_document ParseXmlText(const std::string& text) {
  std::unique_ptr<Common::MemoryFile> file(CreateMemoryFile());
  uint64_t written = 0;
  file->Write(text.data(), text.size(), written);
  file->Seek(0);
  xml_document root;
  unsigned line = 0, column = 0;
  if (!ParseXmlDocument(root, *file, line, column)) root.reset();
  return root;
}
