/*
 * Writes an xml_tag tree as BXML layout A and builds such a tree from reader events. The writer
 * walks depth first with one name table for the whole document. The builder keeps a stack of open
 * tags: a start tag is attached to the document or the top tag and pushed, attributes and text go
 * to the top, and an end tag pops it.
 */
#include "core/xml/binary.h"

#include <map>

#include "core/common/assert.h"
#include "core/common/resource/message_table.h"
#include "core/common/text_conversion.h"
#include "core/include/file/file.h"

namespace {

constexpr const char kSource[] = "core/xml/binary";

class BxmlWriter {
 public:
  explicit BxmlWriter(o_file& output) : m_output(output) {}

  bool Element(const xml_tag& tag) {
    Name(tag.Name);
    if (tag.Attributes.size() > 255) {
      // The count is one byte; a wrong count would garble the rest.
      if (!m_output.HoldsFailure()) {
        m_output.SetPendingError(Common::Error(FILE_ERROR_NOT_SUPPORTED, GetMessageText(MSG_FILE_NOT_SUPPORTED),
                                               Common::MakeErrorLocation(kSource, __func__, __LINE__)));
      }
      return false;
    }
    uint8_t count = static_cast<uint8_t>(tag.Attributes.size());
    m_output.Write(&count, 1);
    for (const auto& [name, value] : tag.Attributes) {
      Name(name);
      String(value);
    }
    if (tag.Text.size() != tag.Children.size() + 1) {
      AssertFailed("tag->Text.size() == (tag->Children.size() + 1)", kSource, 155);
    }
    // Texts and children alternate, beginning and ending with a text, so two children give a count
    // of 3: text, child, text, child, text.
    Number(static_cast<uint32_t>(tag.Text.size()));
    String(tag.Text.empty() ? Common::UString() : tag.Text[0]);
    for (std::size_t i = 0; i < tag.Children.size(); ++i) {
      if (!Element(*tag.Children[i])) return false;
      String(i + 1 < tag.Text.size() ? tag.Text[i + 1] : Common::UString());
    }
    return true;
  }

 private:
  // Emits the low seven bits first, the high bit marking a further byte: 300 becomes 0xAC 0x02. A
  // 32-bit value needs at most five bytes.
  void Number(uint32_t value) {
    uint8_t bytes[5];
    std::size_t n = 0;
    while (value > 127) {
      bytes[n++] = static_cast<uint8_t>((value & 0x7F) | 0x80);
      value >>= 7;
    }
    bytes[n++] = static_cast<uint8_t>(value);
    m_output.Write(bytes, n);
  }

  void Bytes(const std::string& bytes) {
    Number(static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) m_output.Write(bytes.data(), bytes.size());
  }

  void String(const Common::UString& value) {
    std::string utf8;
    Utf16ToUtf8(utf8, value.c_str(), value.size());
    Bytes(utf8);
  }

  // Numbers are given in order of first use, starting at 0, and the spelling follows only a new
  // number; the reader relies on this to tell new names from known ones.
  void Name(const std::string& name) {
    auto it = m_names.find(name);
    if (it != m_names.end()) {
      Number(it->second);
      return;
    }
    uint32_t number = static_cast<uint32_t>(m_names.size());
    m_names.emplace(name, number);
    Number(number);
    Bytes(name);
  }

  o_file& m_output;
  std::map<std::string, uint32_t> m_names;
};

}  // namespace

bool WriteBxmlDocument(const xml_tag& root, o_file& output) {
  static const uint8_t kHeader[] = {'B', 'X', 'M', 'L', 1, 1};
  output.Write(kHeader, sizeof kHeader);
  bool written = BxmlWriter(output).Element(root);
  return written && !output.HoldsFailure();
}

void binary_reader::startDocument() { tagStack.clear(); }

void binary_reader::endDocument() { DORNICK_ASSERT_AT(!tagStack.size(), kSource, 296); }

void binary_reader::startTag(const std::string& name) {
  auto tag = std::make_unique<xml_tag>(name);
  xml_tag* raw = tag.get();
  if (tagStack.empty()) {
    m_document = std::move(tag);
  } else {
    xml_tag* top = tagStack.back();
    top->insertChild(top->Text.size(), std::move(tag));
  }
  // The stack does not own its tags; ownership has already moved to the document or the parent.
  tagStack.push_back(raw);
}

void binary_reader::endTag() {
  if (!tagStack.empty()) tagStack.pop_back();
}

void binary_reader::attribute(const std::string& name, const Common::UString& value) {
  if (!DORNICK_ASSERT_AT(tagStack.size(), kSource, 315)) return;
  tagStack.back()->Attributes.emplace(name, value);
}

void binary_reader::text(const Common::UString& value) {
  if (!DORNICK_ASSERT_AT(tagStack.size(), kSource, 321)) return;
  if (!DORNICK_ASSERT_AT(tagStack.back()->Text.size(), kSource, 322)) return;
  // Replaces the last text slot, so a second text event with no child between them overwrites the
  // first.
  tagStack.back()->Text.back() = value;
}
