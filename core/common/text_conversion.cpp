/*
 * Converts between UTF-8, UTF-16 and the local code page, and adds upper-casing, environment
 * lookup and trimming. The UTF-8 directions are coded by hand, while the code page and
 * upper-casing go through ICU, which is called twice: once to measure, once to fill. The
 * conversions clear their output first and stop at the first zero unit or at the given length,
 * whichever comes first.
 */
#include "core/common/text_conversion.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "core/common/resource/message_table.h"

#include "enterprise/common/strings/token_parser.h"

namespace {

constexpr unsigned short kReplacement = 0xFFFD;

// The range is tested before the byte is read. A zero byte is no continuation either, so a
// sequence cut short by the end of the text is never read past that end.
inline bool IsContinuation(const unsigned char* text, std::size_t length, std::size_t at) {
  return at < length && (text[at] & 0xC0) == 0x80;
}

// The OEM code-page converter: opened once, on first use, for the language
// current then; an ICU converter keeps state, so it is used under the lock.
class LocalConverter {
 public:
  ~LocalConverter() {
    if (m_converter) ucnv_close(m_converter);
  }

  bool Convert(Common::UString& out, const char* text, std::size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_converter) {
      UErrorCode status = U_ZERO_ERROR;
      // The converter's name is itself a message, so the catalogue in use at this moment decides
      // the code page. If ICU cannot open it, its default converter is taken; if that fails too,
      // the next call tries again.
      m_converter = ucnv_open(GetMessageText(MSG_CODEPAGE_WINDOWS_850), &status);
      if (U_FAILURE(status) || !m_converter) {
        status = U_ZERO_ERROR;
        m_converter = ucnv_open(nullptr, &status);
        if (U_FAILURE(status)) m_converter = nullptr;
      }
      if (!m_converter) return false;
    }
    ucnv_reset(m_converter);
    const auto sourceLength = static_cast<int32_t>(length);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t needed = ucnv_toUChars(m_converter, nullptr, 0, text, sourceLength, &status);
    // With no room given, an overflow is the expected answer and `needed` is valid; only other
    // errors count.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
    out.assign(static_cast<std::size_t>(needed), 0);
    status = U_ZERO_ERROR;
    ucnv_toUChars(m_converter, reinterpret_cast<UChar*>(out.data()), needed, text, sourceLength, &status);
    // The buffer has no room for an ending zero. ICU reports that as a warning, which U_FAILURE
    // does not count.
    if (U_FAILURE(status)) {
      out.clear();
      return false;
    }
    return true;
  }

 private:
  std::mutex m_mutex;
  UConverter* m_converter = nullptr;
};

}  // namespace

std::pair<bool, std::size_t> Utf16ToUtf8(std::string& out, const unsigned short* text, std::size_t length) {
  out.clear();
  if (text == nullptr) return {true, 0};
  std::size_t i = 0;
  while (i < length && text[i] != 0) {
    const unsigned u = text[i];
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
      ++i;
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | u >> 6));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // The pair D83D DE00 gives 0x10000 + (0x3D << 10 | 0x200) = 0x1F600, written as F0 9F 98 80.
      const unsigned c = 0x10000 + ((u & 0x3FF) << 10 | (text[i + 1] & 0x3FFu));
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      i += 2;
    } else {
      // Unpaired surrogates included, so they come back unchanged.
      out.push_back(static_cast<char>(0xE0 | u >> 12));
      out.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      ++i;
    }
  }
  // The count is of UTF-16 units read, without the ending zero; a pair counts as two.
  return {true, i};
}

// Decodes to the end even when the input is malformed, so the output is filled in either case and
// the result tells whether it was well formed.
bool Utf8ToUtf16(Common::UString& out, const char* chars, std::size_t length) {
  out.clear();
  if (chars == nullptr) return true;
  const auto* text = reinterpret_cast<const unsigned char*>(chars);
  bool valid = true;
  std::size_t i = 0;
  while (i < length && text[i] != 0) {
    const unsigned b = text[i];
    if (b < 0x80) {
      out.push_back(static_cast<unsigned short>(b));
      ++i;
    } else if ((b & 0xE0) == 0xC0 && IsContinuation(text, length, i + 1)) {
      const unsigned v = (b & 0x1F) << 6 | (text[i + 1] & 0x3Fu);
      // A longer form than needed is decoded but reported: C1 81 gives 0x41, "A", and the result
      // false.
      if (v < 0x80) valid = false;
      out.push_back(static_cast<unsigned short>(v));
      i += 2;
    } else if ((b & 0xF0) == 0xE0 && IsContinuation(text, length, i + 1) && IsContinuation(text, length, i + 2)) {
      const unsigned v = (b & 0x0F) << 12 | (text[i + 1] & 0x3Fu) << 6 | (text[i + 2] & 0x3Fu);
      if (v < 0x800) valid = false;
      out.push_back(static_cast<unsigned short>(v));  // surrogates pass as they are
      i += 3;
    } else if ((b & 0xF8) == 0xF0 && IsContinuation(text, length, i + 1) && IsContinuation(text, length, i + 2) &&
               IsContinuation(text, length, i + 3)) {
      const unsigned v =
          (b & 0x07) << 18 | (text[i + 1] & 0x3Fu) << 12 | (text[i + 2] & 0x3Fu) << 6 | (text[i + 3] & 0x3Fu);
      if (v <= 0xFFFF) {
        valid = false;
        out.push_back(static_cast<unsigned short>(v));
      } else if (v <= 0x10FFFF) {
        out.push_back(static_cast<unsigned short>(0xD800 | (v - 0x10000) >> 10));
        // The low ten bits need no subtraction, since 0x10000 has none of them set: 0x1F600 gives
        // D83D and then DE00.
        out.push_back(static_cast<unsigned short>(0xDC00 | (v & 0x3FF)));
      } else {
        valid = false;
        out.push_back(kReplacement);
      }
      i += 4;
    } else {
      valid = false;
      // Only one byte is given up, so decoding resumes at the next one: E2 82 41 gives two
      // replacement characters and then "A".
      out.push_back(kReplacement);
      ++i;
    }
  }
  return valid;
}

// Drops the verdict of Utf8ToUtf16: malformed input shows up only as it was decoded, with
// replacement characters where nothing could be made of it.
Common::UString ToUtf16(const char* text) {
  Common::UString out;
  Utf8ToUtf16(out, text, kUpToNul);
  return out;
}

bool LocalToUtf16(Common::UString& out, const char* text, std::size_t length) {
  out.clear();
  std::size_t size = 0;
  while (text && size < length && text[size] != 0) ++size;
  if (size == 0) return true;
  // ICU takes the length as a signed 32-bit number, so a longer text is refused before Convert
  // narrows it.
  if (size > INT32_MAX) return false;
  static LocalConverter converter;
  return converter.Convert(out, text, size);
}

bool ToUpperUtf16(Common::UString& text) {
  const auto* src = reinterpret_cast<const UChar*>(text.data());
  const auto srcLength = static_cast<int32_t>(text.size());
  UErrorCode status = U_ZERO_ERROR;
  // Upper-casing can lengthen a text, as "ß" becomes "SS", hence the measuring call. The null
  // locale means ICU's default one.
  const int32_t needed = u_strToUpper(nullptr, 0, src, srcLength, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  Common::UString upper(static_cast<std::size_t>(needed), 0);
  status = U_ZERO_ERROR;
  u_strToUpper(reinterpret_cast<UChar*>(upper.data()), needed, src, srcLength, nullptr, &status);
  if (U_FAILURE(status)) return false;
  // Swapped in only now, so a failure leaves the caller's text as it was.
  text.swap(upper);
  return true;
}

Common::UString GetEnvW(const unsigned short* name) {
  std::string narrow;
  Utf16ToUtf8(narrow, name, kUpToNul);
  const char* value = std::getenv(narrow.c_str());
  Common::UString out;
  // A value that is not valid UTF-8 is dropped whole, so the caller cannot tell it from an unset
  // variable.
  if (value == nullptr || !Utf8ToUtf16(out, value, kUpToNul)) out.clear();
  return out;
}

// Cuts the bytes IsTextByte rejects from both ends and leaves those in between. The end goes
// first, so a text with no accepted byte is already empty when the front is searched.
std::string TrimCopy(const std::string& text) {
  std::string out = text;
  std::size_t end = out.size();
  while (end > 0 && !IsTextByte(static_cast<unsigned char>(out[end - 1]))) --end;
  out.erase(end);
  std::size_t begin = 0;
  while (begin < out.size() && !IsTextByte(static_cast<unsigned char>(out[begin]))) ++begin;
  out.erase(0, begin);
  return out;
}
