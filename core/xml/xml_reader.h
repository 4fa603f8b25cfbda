#pragma once
// The text XML reader: the tokenizer xml_lexer and the element builder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/ustring.h"
#include "core/xml/xml_tag.h"

class i_file;

class xml_lexer {
 public:
  enum Token : int {
    TokenEnd,
    TokenError,
    TokenStartTag,
    TokenTagClose,
    TokenEmptyClose,
    TokenEndTag,
    TokenAttributeName,
    TokenValueStart,
    TokenText,
    TokenBxml,
  };

  // Reads the first token at once.
  explicit xml_lexer(i_file& input);
  ~xml_lexer();
  xml_lexer(const xml_lexer&) = delete;
  xml_lexer& operator=(const xml_lexer&) = delete;

  // Reads the following token; TokenEnd stays TokenEnd.
  void next();

  Token token() const { return m_token; }
  const std::string& tokenName() const { return m_name; }
  // Where the following text tokens are decoded: appended in place to the last
  // text of `element` (looked up only when text comes, so that elements
  // without text allocate none), or to `value`. Without a place text goes to
  // a scratch string, reused from token to token.
  void textInto(xml_tag* element) {
    FlushSpill();
    EndReserved();
    m_intoElement = element;
    m_intoValue = nullptr;
  }
  void textInto(Common::UString* value) {
    FlushSpill();
    EndReserved();
    m_intoElement = nullptr;
    m_intoValue = value;
  }
  // Position of the token start: line from 1, column in bytes from 0.
  unsigned line() const { return m_line; }
  unsigned column() const { return m_column; }

  // White space in content is delivered unchanged (xml:space="preserve").
  bool preserve = false;

 private:
  enum Mode {
    ModeStart,
    ModeContent,
    ModeTag,
    ModeDoubleQuoted,
    ModeSingleQuoted,
    ModeCData,
    ModeComment,
    ModeInstruction,
    ModeDoctype,
  };
  enum WsState { WsFresh, WsAfterText, WsPending };

  // Returned by the scanners when bytes were skipped and scanning goes on.
  static constexpr Token kSkipped = static_cast<Token>(-1);

  Token Scan();
  Token ScanStart();
  Token ScanContent();
  Token ScanTag();
  Token ScanValue(unsigned char quote);
  Token ScanCData();
  Token ScanSkipped(const char* terminator);
  Token ScanDoctype();
  Token ScanReference();
  Token Default();
  Token Text(const char16_t* text, std::size_t length, std::size_t consumed);
  Token DecodeRun(std::size_t length);
  std::size_t SkipWhiteSpace();
  // Length of the run starting at the token start whose bytes satisfy
  // `inRun`, cut after about kRunChunk bytes (never inside a UTF-8 sequence).
  template <class InRun>
  std::size_t RunLength(InRun inRun);
  std::size_t NameLength(std::size_t at);

  // Byte at offset k from the token start, reading on as needed; 0 past the end.
  unsigned char Peek(std::size_t k) {
    while (m_start + k >= m_buffer.size()) {
      if (m_ended) return 0;
      Fill();
    }
    return m_buffer[m_start + k];
  }
  bool Matches(std::size_t at, const char* literal);
  void Fill();
  void MoveStart(std::size_t to);
  Common::UString& BeginText();
  // Room for up to `most` units of `text`, at its end or, once the text is
  // long, in a spill block; Used() then says how many were written.
  Common::UChar16* Room(Common::UString& text, std::size_t most);
  void Used(Common::UString& text, std::size_t units);
  void FlushSpill();
  // Once a text is long, its string is given room for the rest of a file of
  // known size, so that the text is decoded straight into its place.
  void ReserveRest(Common::UString& text, std::size_t most);
  void EndReserved();

  i_file& m_input;
  std::vector<unsigned char> m_buffer;
  std::size_t m_start = 0;
  std::size_t m_cursor = 0;
  bool m_ended = false;
  Mode m_mode = ModeStart;
  WsState m_ws = WsFresh;
  unsigned m_line = 1;
  unsigned m_column = 0;
  Token m_token = TokenError;
  std::string m_name;
  xml_tag* m_intoElement = nullptr;
  Common::UString* m_intoValue = nullptr;
  Common::UString m_scratch;
  // A long text goes on in blocks instead of growing its string, which would
  // copy it at every doubling and briefly need twice its size; the blocks
  // join the string in one allocation when the text ends.
  struct SpillBlock {
    Common::UChar16* units;
    std::size_t used;
    std::size_t capacity;
  };
  std::vector<SpillBlock> m_spill;
  Common::UString* m_spillTarget = nullptr;
  std::size_t m_spilled = 0;
  std::size_t m_roomAt = 0;
  bool m_roomInSpill = false;
  bool m_sizeKnown = false;
  uint64_t m_size = 0;
  uint64_t m_taken = 0;
  Common::UString* m_reserved = nullptr;
};

// Reads attributes and content of `element` (created from the start tag the
// lexer has just left) up to and including its end; `preserve` is the
// enclosing element's white-space setting, `depth` the element's level. Text
// after the end goes on in the last text of `element.Parent`.
bool ReadXmlElement(xml_tag& element, xml_lexer& lexer, bool preserve, unsigned depth = 1);

// The text branch of ParseXmlDocument, handing BXML over to its reader.
bool ReadTextXmlDocument(xml_document& root, i_file& input, unsigned& line, unsigned& column);
