#pragma once
// BXML reading: the two layout readers deliver a document as events to an
// xml_reader_interface.
//
// A document is "BXML", a kind byte (1 = layout A, 2 = layout B), one more
// byte, then the root element. Numbers are 7-bit groups, lowest first, the
// high bit set while another group follows; strings are a length and bytes;
// tag and attribute names are numbered, the name following its number on
// first use.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "core/common/ustring.h"

class i_file;

// Receives the events of a BXML reader; every operation does nothing by default.
class xml_reader_interface {
 public:
  virtual ~xml_reader_interface();
  virtual void startDocument();
  virtual void endDocument();
  virtual void startTag(const std::string& name);
  virtual void endTag();
  virtual void attribute(const std::string& name, const Common::UString& value);
  virtual void text(const Common::UString& value);
  // Layout B content that is not text.
  virtual void rawText(const std::string& bytes);
};

class xml_reader_core {
 public:
  xml_reader_core(i_file& input, xml_reader_interface& receiver);
  virtual ~xml_reader_core();
  // Reads one element (and its subtree) at nesting level `depth`.
  virtual bool readElement(unsigned depth) = 0;
  // startDocument, the root, endDocument; true when nothing failed.
  bool parse();
  // One byte; 0 once reading failed.
  uint8_t readByte();

 protected:
  // True while no read failed and the document is not refused.
  bool ok() const;
  // Refuses the document: no further events.
  void fail() { m_failed = true; }
  uint32_t readNumber();
  void readExact(void* buffer, std::size_t size);
  // False when the number 0 stands for "no name" (allowEnd), reading failed, or
  // the names handed out outgrow the input (the document then fails).
  bool readName(bool allowEnd, std::string& name);
  std::string readBytes(uint32_t length);
  Common::UString readText(uint32_t length);
  Common::UString readString();
  void readContentItem();

  i_file& m_input;
  xml_reader_interface& m_receiver;
  std::map<uint32_t, std::string> m_names;

 private:
  bool m_failed = false;
  uint64_t m_consumed = 0;   // bytes read from the input
  uint64_t m_nameBytes = 0;  // bytes of the names handed out
};

// Layout A, the one the writer produces.
class xml_reader_binary_old : public xml_reader_core {
 public:
  using xml_reader_core::xml_reader_core;
  bool readElement(unsigned depth) override;
};

// Layout B, read only.
class xml_reader_binary_new : public xml_reader_core {
 public:
  using xml_reader_core::xml_reader_core;
  bool readElement(unsigned depth) override;
};

// Reads the rest of a BXML document whose magic has just been read from `input`.
bool ReadBxmlDocument(xml_reader_interface& receiver, i_file& input);
