#pragma once
// Memory-backed file objects for the XML tests: an input that hands out its
// bytes in pieces of a chosen size, and an output with an optional capacity.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common/text_conversion.h"
#include "core/include/file/file.h"
#include "core/xml/xml_tag.h"

class MemoryInput : public i_file {
 public:
  explicit MemoryInput(std::string bytes, std::size_t piece = 1 << 20) : m_bytes(std::move(bytes)), m_piece(piece) {}
  // Reads fail with 0x40001 once this many bytes have been handed out.
  std::size_t failAt = std::string::npos;

  void Read(void* buffer, uint64_t size, uint64_t& count) override {
    count = 0;
    if (HoldsFailure()) return;
    if (m_pos >= failAt) {
      SetPendingError(Common::Error(FILE_ERROR_READ, "read failed", DORNICK_ERROR_HERE));
      return;
    }
    std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(size), m_piece, m_bytes.size() - m_pos});
    std::memcpy(buffer, m_bytes.data() + m_pos, n);
    m_pos += n;
    count = n;
  }
  std::size_t position() const { return m_pos; }
  std::size_t size() const { return m_bytes.size(); }

 protected:
  uint64_t SeekTo(uint64_t position) {
    m_pos = std::min<std::size_t>(static_cast<std::size_t>(position), m_bytes.size());
    return m_pos;
  }

 private:
  std::string m_bytes;
  std::size_t m_piece;
  std::size_t m_pos = 0;
};

// The same bytes as a random-access file, which can tell how much is left.
class MemoryFile : public MemoryInput, public virtual raccess_file {
 public:
  using MemoryInput::MemoryInput;
  uint64_t Seek(uint64_t position) override { return SeekTo(position); }
  uint64_t SeekCurrent(int64_t delta) override { return SeekTo(position() + static_cast<uint64_t>(delta)); }
  uint64_t SeekEnd(int64_t delta) override { return SeekTo(size() + static_cast<uint64_t>(delta)); }
};

class MemoryOutput : public o_file {
 public:
  explicit MemoryOutput(std::size_t capacity = std::string::npos) : m_capacity(capacity) {}
  void Write(const void* data, uint64_t size, uint64_t& count) override {
    count = 0;
    if (HoldsFailure()) return;
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), m_capacity - bytes.size());
    bytes.append(static_cast<const char*>(data), n);
    count = n;
  }
  void Flush() override { ++flushes; }
  std::string bytes;
  int flushes = 0;

 private:
  std::size_t m_capacity;
};

inline Common::UString U(const char* utf8) { return ToUtf16(utf8); }

// A compact picture of a tree: name, (attributes), then [text] and {child}
// in document order; units outside printable ASCII as \uXXXX.
inline std::string Escape(const Common::UString& text) {
  std::string out;
  for (unsigned short u : text) {
    if (u >= 0x20 && u < 0x7F && u != '\\') {
      out += static_cast<char>(u);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", u);
      out += buf;
    }
  }
  return out;
}

inline std::string Dump(const xml_tag& tag) {
  std::string out = tag.Name;
  if (!tag.Attributes.empty()) {
    out += '(';
    bool first = true;
    for (const auto& [name, value] : tag.Attributes) {
      if (!first) out += ',';
      first = false;
      out += name + "=" + Escape(value);
    }
    out += ')';
  }
  for (std::size_t i = 0; i < tag.Text.size(); ++i) {
    out += "[" + Escape(tag.Text[i]) + "]";
    if (i < tag.Children.size()) out += "{" + Dump(*tag.Children[i]) + "}";
  }
  return out;
}

// A test name from a case description.
inline std::string CaseName(const char* description) {
  std::string name;
  for (const char* c = description; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

inline bool Parse(const std::string& bytes, xml_document& root, unsigned& line, unsigned& column,
                  std::size_t piece = 1 << 20) {
  MemoryInput input(bytes, piece);
  return ParseXmlDocument(root, input, line, column);
}

inline std::string Write(const xml_document& root, unsigned flags) {
  MemoryOutput output;
  WriteXmlDocument(root, output, flags);
  return output.bytes;
}
