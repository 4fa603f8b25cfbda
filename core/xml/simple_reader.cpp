#include "core/xml/simple_reader.h"

#include <algorithm>

#include "core/common/assert.h"
#include "core/common/text_conversion.h"
#include "core/include/file/file.h"
#include "core/xml/xml_tag.h"

namespace {

constexpr const char kSource[] = "core/xml/simple_reader";
// A 32-bit number never needs more groups than this.
constexpr unsigned kMaxNumberGroups = 5;
// Strings are read in pieces of this size, so a length beyond the end of the
// input costs no more memory than the input itself.
constexpr uint32_t kReadPiece = 65536;
// A known name costs one byte however long it is, so every element could copy
// a long name for a byte of input. The names handed out may add up to this
// many times the bytes read, plus an allowance that small documents never reach.
constexpr uint64_t kNameBytesPerInputByte = 64;
constexpr uint64_t kNameBytesAllowance = 16u << 20;

}  // namespace

xml_reader_interface::~xml_reader_interface() = default;
void xml_reader_interface::startDocument() {}
void xml_reader_interface::endDocument() {}
void xml_reader_interface::startTag(const std::string&) {}
void xml_reader_interface::endTag() {}
void xml_reader_interface::attribute(const std::string&, const Common::UString&) {}
void xml_reader_interface::text(const Common::UString&) {}
void xml_reader_interface::rawText(const std::string&) {}

xml_reader_core::xml_reader_core(i_file& input, xml_reader_interface& receiver)
    : m_input(input), m_receiver(receiver) {}

xml_reader_core::~xml_reader_core() = default;

bool xml_reader_core::ok() const { return !m_failed && !m_input.HoldsFailure(); }

bool xml_reader_core::parse() {
  m_receiver.startDocument();
  readElement(1);
  if (!ok()) return false;
  m_receiver.endDocument();
  return true;
}

void xml_reader_core::readExact(void* buffer, std::size_t size) {
  // Streams may hand out less than asked; only the end of the input is short.
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size && !m_input.HoldsFailure()) {
    uint64_t count = 0;
    m_input.Read(bytes + done, size - done, count);
    if (count == 0 || count > size - done) break;
    done += static_cast<std::size_t>(count);
  }
  m_consumed += done;
  // The exact read leaves "end of file" pending for what is missing.
  if (done < size) m_input.Read(bytes + done, size - done);
}

uint8_t xml_reader_core::readByte() {
  uint8_t b = 0;
  if (ok()) readExact(&b, 1);
  return ok() ? b : 0;
}

uint32_t xml_reader_core::readNumber() {
  uint32_t value = 0;
  for (unsigned group = 0; ok(); ++group) {
    if (group == kMaxNumberGroups) {
      fail();
      break;
    }
    uint8_t b = readByte();
    if (!ok()) break;
    value |= static_cast<uint32_t>(b & 0x7F) << (7 * group);
    if (!(b & 0x80)) break;
  }
  return value;
}

std::string xml_reader_core::readBytes(uint32_t length) {
  std::string bytes;
  if (length > kReadPiece) {
    // Where the input can tell its size, a length beyond it fails at once.
    if (auto* file = dynamic_cast<raccess_file*>(&m_input)) {
      uint64_t position = file->SeekCurrent(0);
      uint64_t size = file->Size();
      if (m_input.HoldsFailure() || position > size || size - position < length) {
        fail();
        return bytes;
      }
    }
  }
  while (ok() && bytes.size() < length) {
    std::size_t piece = std::min<std::size_t>(length - bytes.size(), kReadPiece);
    std::size_t old = bytes.size();
    bytes.resize(old + piece);
    readExact(bytes.data() + old, piece);
  }
  if (!ok()) bytes.clear();
  return bytes;
}

Common::UString xml_reader_core::readText(uint32_t length) {
  std::string bytes = readBytes(length);
  Common::UString out;
  Utf8ToUtf16(out, bytes.data(), bytes.size());
  return out;
}

Common::UString xml_reader_core::readString() {
  uint32_t length = readNumber();
  if (!ok()) return Common::UString();
  return readText(length);
}

bool xml_reader_core::readName(bool allowEnd, std::string& name) {
  uint32_t number = readNumber();
  if (!ok() || (number == 0 && allowEnd)) return false;
  auto it = m_names.find(number);
  if (it != m_names.end()) {
    name = it->second;
  } else {
    uint32_t length = readNumber();
    if (!ok()) return false;
    name = readBytes(length);
    if (!ok()) return false;
    m_names.emplace(number, name);
  }
  m_nameBytes += name.size();
  if (m_nameBytes > m_consumed * kNameBytesPerInputByte + kNameBytesAllowance) {
    fail();
    return false;
  }
  return true;
}

void xml_reader_core::readContentItem() {
  uint32_t length = readNumber();
  if (!ok()) return;
  if (length & 1) {
    std::string bytes = readBytes((length - 1) / 2);
    if (ok()) m_receiver.rawText(bytes);
  } else {
    Common::UString value = readText(length / 2);
    if (ok()) m_receiver.text(value);
  }
}

bool xml_reader_binary_old::readElement(unsigned depth) {
  std::string name;
  if (!readName(false, name)) return false;
  if (depth > kXmlMaxDepth) {
    fail();
    return false;
  }
  m_receiver.startTag(name);
  unsigned attributes = readByte();
  for (unsigned i = 0; i < attributes && ok(); ++i) {
    std::string attributeName;
    if (!readName(false, attributeName)) return false;
    Common::UString value = readString();
    if (!ok()) return false;
    m_receiver.attribute(attributeName, value);
  }
  uint32_t textCount = readNumber();
  if (!ok()) return false;
  if (textCount == 0) {
    AssertFailed("textCount", kSource, 135);
    fail();
    return false;
  }
  Common::UString value = readString();
  if (!ok()) return false;
  m_receiver.text(value);
  for (uint32_t i = 1; i < textCount; ++i) {
    if (!readElement(depth + 1)) return false;
    value = readString();
    if (!ok()) return false;
    m_receiver.text(value);
  }
  m_receiver.endTag();
  return true;
}

bool xml_reader_binary_new::readElement(unsigned depth) {
  std::string name;
  if (!readName(true, name)) return false;
  if (depth > kXmlMaxDepth) {
    fail();
    return false;
  }
  m_receiver.startTag(name);
  std::string attributeName;
  while (readName(true, attributeName)) {
    uint32_t length = readNumber();
    if (!ok()) return false;
    if (length & 1) AssertFailed("(textLength & 1) == 0", kSource, 194);
    Common::UString value = readText(length / 2);
    if (!ok()) return false;
    m_receiver.attribute(attributeName, value);
  }
  if (!ok()) return false;
  readContentItem();
  while (ok() && readElement(depth + 1)) readContentItem();
  if (!ok()) return false;
  m_receiver.endTag();
  return true;
}

bool ReadBxmlDocument(xml_reader_interface& receiver, i_file& input) {
  xml_reader_binary_old layoutA(input, receiver);
  uint8_t kind = layoutA.readByte();
  layoutA.readByte();
  if (input.HoldsFailure()) return false;
  if (kind == 1) return layoutA.parse();
  if (kind == 2) return xml_reader_binary_new(input, receiver).parse();
  return false;
}
