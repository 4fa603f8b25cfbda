#include "core/xml/xml_reader.h"

#include <emmintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/include/file/file.h"
#include "core/xml/binary.h"
#include "core/xml/simple_reader.h"

namespace {

inline bool IsWhiteSpace(unsigned char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }
inline bool IsNameStart(unsigned char b) {
  return b == ':' || b == '_' || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}
inline bool IsNameChar(unsigned char b) { return IsNameStart(b) || b == '-' || b == '.' || (b >= '0' && b <= '9'); }
inline bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Bytes asked for per read; the first look takes only the four magic bytes, so
// that a BXML reader continues right after them.
constexpr std::size_t kReadSize = 32768;
constexpr std::size_t kStartReadSize = 4;
// Skipped runs give their bytes back after this many, to keep the buffer small.
constexpr std::size_t kSkipChunk = 4096;
// The most units reserved at once for a text of a file of known size.
constexpr uint64_t kReserveLimit = uint64_t(1) << 30;
// A text longer than this many units goes on in blocks of kSpillUnits.
constexpr std::size_t kSpillFrom = 1 << 20;
constexpr std::size_t kSpillUnits = 1 << 20;
// Text and white-space runs are delivered in pieces of about this many bytes,
// so that the buffer stays small however long a text is.
constexpr std::size_t kRunChunk = 16384;

// Sixteen bytes at once (SSE2, part of every x86-64): true when each of them
// is above `floor`.
inline bool AllAbove(const unsigned char* p, unsigned char floor) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i above = _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(static_cast<char>(floor + 1))), bytes);
  return _mm_movemask_epi8(above) == 0xFFFF;
}

// True when each of sixteen bytes belongs to every kind of text run: above
// 32 and none of "&", "<", the two quotes and "]".
inline bool AllInEveryRun(const unsigned char* p) {
  if (!AllAbove(p, 32)) return false;
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i stop = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('&'));
  stop = _mm_or_si128(stop, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('<')));
  stop = _mm_or_si128(stop, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')));
  stop = _mm_or_si128(stop, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\'')));
  stop = _mm_or_si128(stop, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(']')));
  return _mm_movemask_epi8(stop) == 0;
}

// Sixteen bytes of printable ASCII widened to UTF-16 units; false (nothing
// written) when any byte is outside 0x20-0x7F.
inline bool WidenPrintable(const unsigned char* p, Common::UChar16* out) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if (_mm_movemask_epi8(bytes) != 0 || !AllAbove(p, 0x1F)) return false;
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
  return true;
}

constexpr std::size_t kBlock = 16;

// True when a run that has reached `length` bytes, with `next` following, is
// cut there. A UTF-8 sequence is not cut; more than three continuation bytes
// in a row are no sequence, and the part before the cut already fails on them.
inline bool RunIsLong(std::size_t length, unsigned char next) {
  return length >= kRunChunk && (!IsContinuation(next) || length >= kRunChunk + 4);
}

}  // namespace

xml_lexer::xml_lexer(i_file& input) : m_input(input) {
  m_buffer.reserve(kReadSize + 64);
  // A file knows its size: no text can be longer than what is left of it.
  if (auto* sized = dynamic_cast<sized_file*>(&input)) {
    m_sizeKnown = true;
    m_size = sized->Size();
  }
  next();
}

void xml_lexer::Fill() {
  if (m_ended) return;
  if (m_start > 0) {
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
    m_cursor -= m_start;
    m_start = 0;
  }
  std::size_t ask = kReadSize;
  if (m_mode == ModeStart) ask = m_buffer.size() < kStartReadSize ? kStartReadSize - m_buffer.size() : 1;
  std::size_t old = m_buffer.size();
  m_buffer.resize(old + ask);
  uint64_t got = 0;
  m_input.Read(m_buffer.data() + old, ask, got);
  if (got > ask) got = 0;
  m_buffer.resize(old + static_cast<std::size_t>(got));
  m_taken += got;
  if (got == 0) {
    // A single zero byte marks the end; a zero byte anywhere else is an error.
    m_ended = true;
    m_buffer.push_back(0);
  }
}

void xml_lexer::MoveStart(std::size_t to) {
  unsigned line = m_line;
  unsigned column = m_column;
  const unsigned char* bytes = m_buffer.data();
  for (std::size_t i = m_start; i < to; ++i) {
    // Blocks without TAB or LF (nearly all of a long text) only add to the column.
    while (to - i >= kBlock && AllAbove(bytes + i, '\n')) {
      column += static_cast<unsigned>(kBlock);
      i += kBlock;
    }
    if (i == to) break;
    unsigned char b = bytes[i];
    if (b > '\n') {  // nearly every byte: one test
      ++column;
    } else if (b == '\t') {
      column = (column | 7) + 1;
    } else if (b == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  m_line = line;
  m_column = column;
  m_start = to;
  if (m_cursor < to) m_cursor = to;
}

bool xml_lexer::Matches(std::size_t at, const char* literal) {
  for (std::size_t i = 0; literal[i]; ++i) {
    if (Peek(at + i) != static_cast<unsigned char>(literal[i])) return false;
  }
  return true;
}

std::size_t xml_lexer::NameLength(std::size_t at) {
  if (!IsNameStart(Peek(at))) return 0;
  std::size_t k = at + 1;
  while (IsNameChar(Peek(k))) ++k;
  return k - at;
}

std::size_t xml_lexer::SkipWhiteSpace() {
  std::size_t k = 0;
  while (k < kRunChunk && IsWhiteSpace(Peek(k))) ++k;
  return k;
}

template <class InRun>
std::size_t xml_lexer::RunLength(InRun inRun) {
  std::size_t k = 1;  // the first byte is in the run
  for (;;) {
    // Bytes already read are scanned in place; below kRunChunk only the byte
    // itself can end the run. Beyond them, or at the cut, byte by byte.
    const unsigned char* p = m_buffer.data() + m_start;
    const std::size_t fast = std::min(m_buffer.size() - m_start, kRunChunk);
    while (k + kBlock <= fast && AllInEveryRun(p + k)) k += kBlock;
    while (k < fast && inRun(p[k])) ++k;
    if (k < fast) return k;
    const unsigned char c = Peek(k);
    if (!inRun(c) || RunIsLong(k, c)) return k;
    ++k;
  }
}

void xml_lexer::next() {
  if (m_token == TokenEnd) return;
  m_token = Scan();
  // The text has ended: what waits in blocks joins its string now, while
  // the string is where the text tokens left it.
  if (m_token != TokenText) {
    FlushSpill();
    EndReserved();
  }
}

xml_lexer::Token xml_lexer::Scan() {
  for (;;) {
    MoveStart(m_cursor);
    Token t = kSkipped;
    switch (m_mode) {
      case ModeStart: t = ScanStart(); break;
      case ModeContent: t = ScanContent(); break;
      case ModeTag: t = ScanTag(); break;
      case ModeDoubleQuoted: t = ScanValue('"'); break;
      case ModeSingleQuoted: t = ScanValue('\''); break;
      case ModeCData: t = ScanCData(); break;
      case ModeComment: t = ScanSkipped("-->"); break;
      case ModeInstruction: t = ScanSkipped("?>"); break;
      case ModeDoctype: t = ScanDoctype(); break;
    }
    if (t != kSkipped) return t;
  }
}

xml_lexer::Token xml_lexer::Default() {
  MoveStart(m_cursor);
  return m_ended && m_start + 1 == m_buffer.size() ? TokenEnd : TokenError;
}

xml_lexer::~xml_lexer() {
  for (const SpillBlock& block : m_spill) munmap(block.units, block.capacity * sizeof(Common::UChar16));
}

Common::UChar16* xml_lexer::Room(Common::UString& text, std::size_t most) {
  if (!m_spill.empty() && &text != m_spillTarget) FlushSpill();
  if (m_spill.empty() && text.size() >= kSpillFrom && text.size() + most > text.capacity()) ReserveRest(text, most);
  if (m_spill.empty() && (text.size() < kSpillFrom || text.size() + most <= text.capacity())) {
    m_roomInSpill = false;
    m_roomAt = text.size();
    text.resize(m_roomAt + most);
    return text.data() + m_roomAt;
  }
  m_spillTarget = &text;
  if (m_spill.empty() || m_spill.back().capacity - m_spill.back().used < most) {
    // Blocks of their own mapping, so that each one's memory is gone the
    // moment it has joined the string.
    const std::size_t capacity = std::max(kSpillUnits, most);
    void* units =
        mmap(nullptr, capacity * sizeof(Common::UChar16), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (units == MAP_FAILED) throw std::bad_alloc();
    m_spill.push_back({static_cast<Common::UChar16*>(units), 0, capacity});
  }
  m_roomInSpill = true;
  return m_spill.back().units + m_spill.back().used;
}

void xml_lexer::ReserveRest(Common::UString& text, std::size_t most) {
  if (!m_sizeKnown) return;
  // Each byte still to come gives at most one unit (a pair comes from four
  // bytes), and one space may go in front of a token. Room never touched
  // costs no memory; a reservation far beyond the text is given back when
  // the text ends.
  const uint64_t rest = (m_size > m_taken ? m_size - m_taken : 0) + (m_buffer.size() - m_start);
  const uint64_t want = static_cast<uint64_t>(text.size()) + rest + most + 1;
  if (want > kReserveLimit) return;
  try {
    text.reserve(static_cast<std::size_t>(want));
    m_reserved = &text;
  } catch (const std::bad_alloc&) {
    // The blocks take over.
  }
}

void xml_lexer::EndReserved() {
  Common::UString* text = m_reserved;
  m_reserved = nullptr;
  if (text != nullptr && text->capacity() > 2 * text->size() + kSpillFrom) text->shrink_to_fit();
}

void xml_lexer::Used(Common::UString& text, std::size_t units) {
  if (m_roomInSpill) {
    m_spill.back().used += units;
    m_spilled += units;
  } else {
    text.resize(m_roomAt + units);
  }
}

void xml_lexer::FlushSpill() {
  if (m_spill.empty()) return;
  Common::UString& text = *m_spillTarget;
  text.reserve(text.size() + m_spilled);
  for (const SpillBlock& block : m_spill) {
    text.append(block.units, block.used);
    munmap(block.units, block.capacity * sizeof(Common::UChar16));
  }
  m_spill.clear();
  m_spilled = 0;
  m_spillTarget = nullptr;
}

Common::UString& xml_lexer::BeginText() {
  Common::UString* text = m_intoValue;
  if (m_intoElement) text = &m_intoElement->Text.back();
  if (!text) {
    m_scratch.clear();
    text = &m_scratch;
  }
  if (m_ws == WsPending) {
    *Room(*text, 1) = u' ';
    Used(*text, 1);
  }
  m_ws = WsAfterText;
  return *text;
}

xml_lexer::Token xml_lexer::Text(const char16_t* text, std::size_t length, std::size_t consumed) {
  Common::UString& into = BeginText();
  Common::UChar16* out = Room(into, length);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<Common::UChar16>(text[i]);
  Used(into, length);
  m_cursor = m_start + consumed;
  return TokenText;
}

xml_lexer::Token xml_lexer::DecodeRun(std::size_t length) {
  // The run is in the buffer now: Peek has read every byte of it.
  const unsigned char* p = m_buffer.data() + m_start;
  Common::UString& text = BeginText();
  // Decoded straight into the text's place; a byte yields at most one unit.
  Common::UChar16* out = Room(text, length);
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < length) {
    while (length - i >= kBlock && WidenPrintable(p + i, out + n)) {
      n += kBlock;
      i += kBlock;
    }
    if (i == length) break;
    unsigned char b = p[i];
    if (b < 0x80) {
      if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') break;
      out[n++] = b;
      ++i;
      continue;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    uint32_t c;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      break;
    }
    if (i + need >= length) break;  // cut off by the end of the run
    if (p[i + 1] < lo || p[i + 1] > hi) break;
    bool ok = true;
    for (std::size_t j = 1; j <= need; ++j) {
      if (j > 1 && !IsContinuation(p[i + j])) ok = false;
      c = c << 6 | (p[i + j] & 0x3F);
    }
    if (!ok || c == 0xFFFE || c == 0xFFFF) break;
    if (c >= 0x10000) {
      c -= 0x10000;
      out[n++] = static_cast<Common::UChar16>(0xD800 | (c >> 10));
      out[n++] = static_cast<Common::UChar16>(0xDC00 | (c & 0x3FF));
    } else {
      out[n++] = static_cast<Common::UChar16>(c);
    }
    i += need + 1;
  }
  Used(text, n);
  if (i < length) {
    // Reported at the first byte of the refused sequence.
    m_cursor = m_start + i;
    MoveStart(m_cursor);
    return TokenError;
  }
  m_cursor = m_start + length;
  return TokenText;
}

xml_lexer::Token xml_lexer::ScanStart() {
  if (Matches(0, "BXML")) {
    m_cursor = m_start + 4;
    return TokenBxml;
  }
  std::size_t mark = Matches(0, "\xEF\xBB\xBF") ? 3 : 0;
  m_cursor = m_start + mark;
  m_mode = ModeContent;
  return kSkipped;
}

xml_lexer::Token xml_lexer::ScanReference() {
  // At "&".
  if (Peek(1) == '#') {
    bool hex = Peek(2) == 'x';
    std::size_t k = hex ? 3 : 2;
    std::size_t first = k;
    uint32_t value = 0;
    for (;; ++k) {
      unsigned char b = Peek(k);
      uint32_t digit;
      if (b >= '0' && b <= '9') {
        digit = b - '0';
      } else if (hex && b >= 'a' && b <= 'f') {
        digit = b - 'a' + 10;
      } else if (hex && b >= 'A' && b <= 'F') {
        digit = b - 'A' + 10;
      } else {
        break;
      }
      value = value * (hex ? 16 : 10) + digit;
      if (value > 0x10FFFF) value = 0x110000;  // stays out of range, never wraps
    }
    if (k == first || Peek(k) != ';' || value > 0x10FFFF) return TokenError;
    char16_t units[2];
    std::size_t n = 1;
    if (value > 0xFFFF) {
      value -= 0x10000;
      units[0] = static_cast<char16_t>(0xD800 | (value >> 10));
      units[1] = static_cast<char16_t>(0xDC00 | (value & 0x3FF));
      n = 2;
    } else {
      units[0] = static_cast<char16_t>(value);
    }
    return Text(units, n, k + 1);
  }
  static const struct {
    const char* name;
    char16_t value;
  } kEntities[] = {{"&amp;", u'&'}, {"&apos;", u'\''}, {"&gt;", u'>'}, {"&lt;", u'<'}, {"&quot;", u'"'}};
  for (const auto& entity : kEntities) {
    if (Matches(0, entity.name)) return Text(&entity.value, 1, std::strlen(entity.name));
  }
  return TokenError;
}

xml_lexer::Token xml_lexer::ScanContent() {
  unsigned char b = Peek(0);
  if (IsWhiteSpace(b)) {
    std::size_t n = SkipWhiteSpace();
    if (preserve) return DecodeRun(n);
    m_cursor = m_start + n;
    if (m_ws == WsAfterText) m_ws = WsPending;
    return kSkipped;
  }
  if (b == '&') return ScanReference();
  if (b == '<') {
    if (Matches(1, "!--")) {
      m_cursor = m_start + 4;
      m_mode = ModeComment;
      return kSkipped;
    }
    if (Matches(1, "!DOCTYPE") && IsWhiteSpace(Peek(9))) {
      m_cursor = m_start + 10;
      m_mode = ModeDoctype;
      return kSkipped;
    }
    if (Matches(1, "![CDATA[")) {
      // Pending white space comes first, as one space; the section follows.
      if (m_ws == WsPending) return Text(u"", 0, 0);
      m_cursor = m_start + 9;
      m_mode = ModeCData;
      m_ws = WsAfterText;
      return kSkipped;
    }
    if (Peek(1) == '/') {
      std::size_t n = NameLength(2);
      if (n == 0) return Default();
      m_name.assign(reinterpret_cast<const char*>(m_buffer.data() + m_start + 2), n);
      m_cursor = m_start + 2 + n;
      m_mode = ModeTag;
      m_ws = WsAfterText;
      return TokenEndTag;
    }
    if (Peek(1) == '?') {
      m_cursor = m_start + 2;
      m_mode = ModeInstruction;
      return kSkipped;
    }
    std::size_t n = NameLength(1);
    if (n == 0) return Default();
    if (m_ws == WsPending) return Text(u"", 0, 0);
    m_name.assign(reinterpret_cast<const char*>(m_buffer.data() + m_start + 1), n);
    m_cursor = m_start + 1 + n;
    m_mode = ModeTag;
    m_ws = WsFresh;
    return TokenStartTag;
  }
  if (b > 32) {
    return DecodeRun(RunLength([](unsigned char c) { return c > 32 && c != '&' && c != '<'; }));
  }
  return Default();
}

xml_lexer::Token xml_lexer::ScanTag() {
  unsigned char b = Peek(0);
  if (IsWhiteSpace(b)) {
    std::size_t n = SkipWhiteSpace();  // may read on and move the buffer
    m_cursor = m_start + n;
    return kSkipped;
  }
  if (b == '/') {
    if (Peek(1) != '>') return TokenError;
    m_cursor = m_start + 2;
    m_mode = ModeContent;
    m_ws = WsAfterText;
    return TokenEmptyClose;
  }
  if (b == '>') {
    m_cursor = m_start + 1;
    m_mode = ModeContent;
    return TokenTagClose;
  }
  if (b == '=') {
    std::size_t k = 1;
    while (IsWhiteSpace(Peek(k))) ++k;
    unsigned char q = Peek(k);
    if (q != '"' && q != '\'') return TokenError;
    m_cursor = m_start + k + 1;
    m_mode = q == '"' ? ModeDoubleQuoted : ModeSingleQuoted;
    m_ws = WsFresh;
    return TokenValueStart;
  }
  std::size_t n = NameLength(0);
  if (n > 0) {
    m_name.assign(reinterpret_cast<const char*>(m_buffer.data() + m_start), n);
    m_cursor = m_start + n;
    return TokenAttributeName;
  }
  return Default();
}

xml_lexer::Token xml_lexer::ScanValue(unsigned char quote) {
  unsigned char b = Peek(0);
  if (IsWhiteSpace(b)) {
    std::size_t n = SkipWhiteSpace();  // may read on and move the buffer
    m_cursor = m_start + n;
    if (m_ws == WsAfterText) m_ws = WsPending;
    return kSkipped;
  }
  if (b == quote) {
    m_cursor = m_start + 1;
    m_mode = ModeTag;
    m_ws = WsFresh;
    return kSkipped;
  }
  if (b == '&') return ScanReference();
  if (b > 32 && b != '<') {
    return DecodeRun(RunLength([quote](unsigned char c) { return c > 32 && c != '&' && c != '<' && c != quote; }));
  }
  return Default();
}

xml_lexer::Token xml_lexer::ScanCData() {
  unsigned char b = Peek(0);
  if (b == '\t') return Text(u"\t", 1, 1);
  if (b == '\n') return Text(u"\n", 1, 1);
  if (b == '\r') {
    m_cursor = m_start + 1;
    return kSkipped;
  }
  if (b == ']') {
    if (Peek(1) == ']' && Peek(2) == '>') {
      m_mode = ModeContent;
      return Text(u"", 0, 3);
    }
    return Text(u"]", 1, 1);
  }
  if (b > 31) {
    return DecodeRun(RunLength([](unsigned char c) { return c > 31 && c != ']'; }));
  }
  return Default();
}

xml_lexer::Token xml_lexer::ScanSkipped(const char* terminator) {
  const std::size_t length = std::strlen(terminator);
  for (std::size_t k = 0; k < kSkipChunk; ++k) {
    unsigned char b = Peek(k);
    if (b == static_cast<unsigned char>(terminator[0]) && Matches(k, terminator)) {
      m_cursor = m_start + k + length;
      m_mode = ModeContent;
      return kSkipped;
    }
    if (b < 32 && b != '\t' && b != '\n' && b != '\r') {
      m_cursor = m_start + k;
      return Default();
    }
  }
  m_cursor = m_start + kSkipChunk;
  return kSkipped;
}

xml_lexer::Token xml_lexer::ScanDoctype() {
  for (std::size_t k = 0; k < kSkipChunk; ++k) {
    unsigned char b = Peek(k);
    if (b == '>') {
      m_cursor = m_start + k + 1;
      m_mode = ModeContent;
      return kSkipped;
    }
    // An internal subset is not read.
    if (b == '[' || (b < 32 && b != '\t' && b != '\n' && b != '\r')) {
      m_cursor = m_start + k;
      return Default();
    }
  }
  m_cursor = m_start + kSkipChunk;
  return kSkipped;
}

bool ReadXmlElement(xml_tag& element, xml_lexer& lexer, bool preserve, unsigned depth) {
  bool own = preserve;
  while (lexer.token() == xml_lexer::TokenAttributeName) {
    std::string name = lexer.tokenName();
    if (element.Attributes.count(name)) return false;
    lexer.next();
    if (lexer.token() != xml_lexer::TokenValueStart) return false;
    Common::UString& value = element.Attributes[name];
    lexer.textInto(&value);
    lexer.next();
    while (lexer.token() == xml_lexer::TokenText) lexer.next();
    static const Common::UString kPreserve = {'p', 'r', 'e', 's', 'e', 'r', 'v', 'e'};
    if (name == "xml:space" && value == kPreserve) {
      lexer.preserve = true;
      own = true;
    }
  }
  if (lexer.token() == xml_lexer::TokenEmptyClose) {
    lexer.preserve = preserve;
    lexer.textInto(element.Parent);
    lexer.next();
    return true;
  }
  if (lexer.token() != xml_lexer::TokenTagClose) return false;
  lexer.textInto(&element);
  lexer.next();
  for (;;) {
    switch (lexer.token()) {
      case xml_lexer::TokenText: lexer.next(); break;  // already in element's last text
      case xml_lexer::TokenStartTag: {
        // Refused before recursing, so hostile nesting cannot exhaust the stack.
        if (depth >= kXmlMaxDepth) return false;
        xml_tag* child = element.insertChild(element.Text.size(), std::make_unique<xml_tag>(lexer.tokenName()));
        lexer.next();
        if (!ReadXmlElement(*child, lexer, own, depth + 1)) return false;
        break;
      }
      case xml_lexer::TokenEndTag:
        if (lexer.tokenName() != element.Name) return false;
        lexer.next();
        if (lexer.token() != xml_lexer::TokenTagClose) return false;
        lexer.preserve = preserve;
        lexer.textInto(element.Parent);
        lexer.next();
        return true;
      default: return false;
    }
  }
}

bool ReadTextXmlDocument(xml_document& root, i_file& input, unsigned& line, unsigned& column) {
  xml_lexer lexer(input);
  if (lexer.token() == xml_lexer::TokenBxml) {
    line = 1;
    column = 1;
    binary_reader builder(root);
    return ReadBxmlDocument(builder, input);
  }
  bool ok = false;
  if (lexer.token() == xml_lexer::TokenStartTag) {
    root = std::make_unique<xml_tag>(lexer.tokenName());
    lexer.next();
    ok = ReadXmlElement(*root, lexer, false) && lexer.token() == xml_lexer::TokenEnd;
  }
  line = lexer.line();
  column = lexer.column() + 1;
  return ok && !input.HoldsFailure();
}
