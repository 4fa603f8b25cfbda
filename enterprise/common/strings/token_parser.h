#pragma once
// An event-driven tokenizer: a UTF-16 text is split at delimiter strings
// (the "tokens"); the pieces between them (the "expressions") and the tokens
// are reported to an analyzer. An optional escape token lets a delimiter
// stand inside an expression; the escape and the delimiter it protects stay
// in the expression's text.
#include <cctype>
#include <cstddef>
#include <set>
#include <string>

#include "core/common/ustring.h"

namespace Core {

class TokenAnalyzer {
 public:
  virtual ~TokenAnalyzer() = default;
  virtual void OnBegin() = 0;
  // A delimiter was found.
  virtual void OnToken(const Common::UString& token) = 0;
  // The text between two delimiters, possibly empty.
  virtual void OnExpression(const Common::UString& expression) = 0;
  virtual void OnEnd() = 0;
};

// Writes every expression through an output iterator (for example a
// back-inserter of a vector of UTF-16 strings).
template <class OutputIterator>
class ExpressionWriter : public TokenAnalyzer {
 public:
  explicit ExpressionWriter(OutputIterator out) : m_out(out) {}
  void OnBegin() override {}
  void OnToken(const Common::UString&) override {}
  void OnExpression(const Common::UString& expression) override { *m_out++ = expression; }
  void OnEnd() override {}

 private:
  OutputIterator m_out;
};

}  // namespace Core

struct TokenizerOptions {
  std::set<Common::UString> tokens;
  Common::UString escape;  // empty: no escaping
};

// Splits `text` and reports to `analyzer`. Throws Common::Error 0xE60001
// when the tokens hold an empty string.
void TokenizeString(const Common::UString& text, const TokenizerOptions& options, Core::TokenAnalyzer& analyzer);

// Drives one split step by step. Construction throws Common::Error 0xE60002
// for an empty token set and 0xE60001 for a set holding the empty string.
class TokenParser {
 public:
  TokenParser(const Common::UString& text, const std::set<Common::UString>& tokens, Core::TokenAnalyzer& analyzer);
  // One step; false once the text was consumed.
  bool Step();

 private:
  Common::UString m_text;
  std::set<Common::UString> m_tokens;
  Core::TokenAnalyzer& m_analyzer;
  std::size_t m_position = 0;
  std::size_t m_expressionStart = 0;
};

// False only for ASCII white space; bytes from 0x80 up are always text.
inline bool IsTextByte(unsigned char byte) { return byte >= 0x80 || !std::isspace(byte); }
