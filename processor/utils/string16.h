#pragma once
// The text library's UTF-16 string. It owns its text (copies never share)
// and always keeps a terminating zero behind it, so the text can be handed
// to ICU and to C-style callers as it is.
#include <cstddef>
#include <cstdint>

#include "core/common/ustring.h"

namespace Processor {

using UChar16 = Common::UChar16;

class String {
 public:
  String() = default;
  // Up to the first zero unit; null gives an empty text.
  String(const UChar16* text);  // NOLINT(google-explicit-constructor): texts pass as strings
  String(const UChar16* text, std::size_t length);
  // 8-bit text taken as UTF-8 (invalid sequences become U+FFFD); null gives
  // an empty text.
  explicit String(const char* text);
  explicit String(const Common::UString& text) : m_text(text) {}

  std::size_t Length() const noexcept { return m_text.size(); }
  bool IsEmpty() const noexcept { return m_text.empty(); }
  UChar16 operator[](std::size_t index) const { return m_text[index]; }
  void SetAt(std::size_t index, UChar16 unit) { m_text[index] = unit; }

  String& Append(const String& other) {
    m_text += other.m_text;
    return *this;
  }
  String& Append(const UChar16* text, std::size_t length) {
    m_text.append(text, length);
    return *this;
  }
  String& Append(UChar16 unit) {
    m_text.push_back(unit);
    return *this;
  }
  // ASCII text, one unit per byte.
  String& AppendAscii(const char* text);
  void Clear() noexcept { m_text.clear(); }
  // The length is cut or extended with zero units.
  void Resize(std::size_t length) { m_text.resize(length); }

  // Code-unit order: negative, zero or positive.
  int Compare(const String& other) const noexcept { return m_text.compare(other.m_text); }
  friend bool operator==(const String& a, const String& b) noexcept { return a.m_text == b.m_text; }
  friend bool operator<(const String& a, const String& b) noexcept { return a.m_text < b.m_text; }

  // NUL-terminated; valid until the string changes.
  const UChar16* Terminated() const noexcept { return m_text.c_str(); }
  // Writable units, Length() of them.
  UChar16* Data() noexcept { return m_text.data(); }
  const Common::UString& Text() const noexcept { return m_text; }

 private:
  Common::UString m_text;
};

}  // namespace Processor
