/*
 * Cuts a text at given tokens and reports the pieces and the tokens, in text order, to an
 * analyzer. TokenizeString picks a state depending on whether an escape token is set and wraps it
 * in a StatefulAnalyzer. TokenParser then walks the text and reports to that wrapper, and the
 * state decides what reaches the caller's analyzer. OnBegin comes before all other events and
 * OnEnd after them.
 */
#include "enterprise/common/strings/token_parser.h"

#include <memory>

#include "core/common/error.h"
#include "core/common/resource/message_table.h"

namespace {

using Common::UString;

#define TOKEN_PARSER_HERE ::Common::MakeErrorLocation("enterprise/common/strings/token_parser", __func__, __LINE__)

void EnsureThereIsAnyToken(const std::set<UString>& tokens) {
  if (tokens.empty()) throw Common::Error(0xE60002, GetMessageText(MSG_TOKENS_EMPTY_LIST), TOKEN_PARSER_HERE);
}

// An empty token would match everywhere with length 0, so Step would never move forward and the
// loop in TokenizeString would not end.
void EnsureThereIsNoEmptyToken(const std::set<UString>& tokens) {
  if (tokens.count(UString()) != 0)
    throw Common::Error(0xE60001, GetMessageText(MSG_TOKENS_EMPTY_TOKEN), TOKEN_PARSER_HERE);
}

// A state decides which tokens the parser looks for and what reaches the
// caller's analyzer.
class TokenAnalyzerState : public Core::TokenAnalyzer {
 public:
  virtual std::set<UString> GetTokens() const = 0;
};

class AnalyzerRawState : public TokenAnalyzerState {
 public:
  AnalyzerRawState(Core::TokenAnalyzer& target, const std::set<UString>& tokens) : m_target(target), m_tokens(tokens) {}
  void OnBegin() override { m_target.OnBegin(); }
  void OnToken(const UString& token) override { m_target.OnToken(token); }
  void OnExpression(const UString& expression) override { m_target.OnExpression(expression); }
  void OnEnd() override { m_target.OnEnd(); }
  std::set<UString> GetTokens() const override { return m_tokens; }

 private:
  // Held by reference, so the caller's analyzer must outlive the state.
  Core::TokenAnalyzer& m_target;
  std::set<UString> m_tokens;
};

// Joins escaped delimiters into the pending expression; the escape token
// and the delimiter it protects stay in the text.
class EscapementAwareState : public TokenAnalyzerState {
 public:
  EscapementAwareState(Core::TokenAnalyzer& target, const std::set<UString>& tokens, const UString& escape)
      : m_target(target), m_tokens(tokens), m_escape(escape) {}

  void OnBegin() override { m_target.OnBegin(); }

  // With "," as token and "^" as escape, "a^,b,c" collects "a", "^", "," and "b" in m_pending. The
  // second comma is not escaped, so it sends the expression "a^,b" and then the token; "c" follows
  // from OnEnd.
  void OnToken(const UString& token) override {
    m_lastToken = token;
    if (token == m_escape) {
      m_pending += token;
      // Toggled, not set, so that an escape can protect another escape: in "^^," the comma is a
      // delimiter again.
      m_escaped = !m_escaped;
    } else if (m_escaped) {
      m_pending += token;
      m_escaped = false;
    } else {
      m_target.OnExpression(m_pending);
      m_pending.clear();
      m_target.OnToken(token);
    }
  }

  void OnExpression(const UString& expression) override {
    // The parser reports empty expressions between adjacent tokens; they must
    // not end an escape.
    if (expression.empty()) return;
    m_pending += expression;
    // Ordinary text uses up an escape, so in "^a," the comma still splits.
    m_escaped = false;
  }

  void OnEnd() override {
    // After a final delimiter an empty expression is still due: "a," ends with one, just as it
    // does without an escape token. An empty text has seen no token and reports none.
    if (!m_pending.empty() || !m_lastToken.empty()) m_target.OnExpression(m_pending);
    m_target.OnEnd();
  }

  std::set<UString> GetTokens() const override {
    std::set<UString> all = m_tokens;
    // The escape must be among the tokens, or the parser would pass it on as ordinary text and
    // OnToken would never see it.
    all.insert(m_escape);
    return all;
  }

 private:
  Core::TokenAnalyzer& m_target;
  std::set<UString> m_tokens;
  UString m_escape;
  UString m_pending;
  bool m_escaped = false;
  UString m_lastToken;
};

// What the parser reports to: forwards every event to the state it owns.
class StatefulAnalyzer : public Core::TokenAnalyzer {
 public:
  explicit StatefulAnalyzer(std::unique_ptr<TokenAnalyzerState> state) : m_state(std::move(state)) {}
  void OnBegin() override { m_state->OnBegin(); }
  void OnToken(const UString& token) override { m_state->OnToken(token); }
  void OnExpression(const UString& expression) override { m_state->OnExpression(expression); }
  void OnEnd() override { m_state->OnEnd(); }
  TokenAnalyzerState& State() { return *m_state; }

 private:
  std::unique_ptr<TokenAnalyzerState> m_state;
};

}  // namespace

TokenParser::TokenParser(const UString& text, const std::set<UString>& tokens, Core::TokenAnalyzer& analyzer)
    : m_text(text), m_tokens(tokens), m_analyzer(analyzer) {
  EnsureThereIsAnyToken(m_tokens);
  EnsureThereIsNoEmptyToken(m_tokens);
}

// Handles one position: reports a token found there, with the text before it, or moves on by one
// unit. For "a,b" with "," it reports "a", "," and "b". Returns false once the text is used up,
// and at once for an empty text.
bool TokenParser::Step() {
  if (m_position >= m_text.size()) return false;
  // Greatest first: of two matching tokens the longer one compares greater.
  const UString* match = nullptr;
  for (auto it = m_tokens.rbegin(); it != m_tokens.rend(); ++it) {
    if (m_text.compare(m_position, it->size(), *it) == 0) {
      match = &*it;
      break;
    }
  }
  if (match) {
    // Reported even when empty, as between two adjacent tokens, so each token is preceded by an
    // expression.
    m_analyzer.OnExpression(m_text.substr(m_expressionStart, m_position - m_expressionStart));
    m_analyzer.OnToken(*match);
    m_position += match->size();
    m_expressionStart = m_position;
  } else {
    ++m_position;
  }
  // Sends the tail after the last token; it is empty when the text ends with a token.
  if (m_position >= m_text.size()) m_analyzer.OnExpression(m_text.substr(m_expressionStart));
  return true;
}

void TokenizeString(const UString& text, const TokenizerOptions& options, Core::TokenAnalyzer& analyzer) {
  std::unique_ptr<TokenAnalyzerState> state;
  if (!options.escape.empty())
    state = std::make_unique<EscapementAwareState>(analyzer, options.tokens, options.escape);
  else
    state = std::make_unique<AnalyzerRawState>(analyzer, options.tokens);
  StatefulAnalyzer stateful(std::move(state));
  stateful.OnBegin();
  const std::set<UString> tokens = stateful.State().GetTokens();
  // TokenParser throws on an empty set, so with no tokens and no escape the whole text, even an
  // empty one, goes out as a single expression.
  if (!tokens.empty()) {
    TokenParser parser(text, tokens, stateful);
    while (parser.Step()) {
    }
  } else {
    stateful.OnExpression(text);
  }
  stateful.OnEnd();
}
