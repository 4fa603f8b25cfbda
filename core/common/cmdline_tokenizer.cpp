#include "core/common/cmdline_tokenizer.h"

#include <vector>

#include "core/common/resource/message_table.h"

namespace {

using Common::UString;

// Error 10, located at the reading step that found the fault ("Get" or
// "ReadUntilQuote"), whichever helper holds the check.
#define CMDLINE_ERROR(function)                                 \
  ::Common::Error(10, GetMessageText(MSG_CMDLINE_PARSE_FAILED), \
                  ::Common::MakeErrorLocation("core/common/cmdline_tokenizer", function, __LINE__))

constexpr unsigned short kBackslash = 0x5C;
constexpr unsigned short kDoubleQuote = 0x22;
constexpr unsigned short kApostrophe = 0x27;

enum class Kind { Character, Quote, Blank, End };

struct Item {
  Kind kind;
  unsigned short character;
};

class CommandLineReader {
 public:
  CommandLineReader(const unsigned short* text, int syntax)
      : m_text(text), m_shell(syntax == kCommandLineShellSyntax) {}

  // Reads one item.
  Item Get() {
    if (m_backslashes > 0) {
      --m_backslashes;
      return {Kind::Character, kBackslash};
    }
    if (m_afterBackslashes != After::Nothing) {
      const After after = m_afterBackslashes;
      m_afterBackslashes = After::Nothing;
      if (after == After::LiteralQuote) return {Kind::Character, kDoubleQuote};
      return DoubleQuote();
    }
    const unsigned short c = m_text[m_position];
    if (c == 0) return {Kind::End, 0};
    ++m_position;
    if (c == kBackslash) return m_shell ? ShellBackslash() : BackslashRun();
    if ((c == ' ' || c == '\t') && m_quote == Quote::None) return {Kind::Blank, c};
    if (c == kDoubleQuote) {
      if (m_quote == Quote::Single) return {Kind::Character, c};
      return DoubleQuote();
    }
    if (c == kApostrophe) {
      if (m_shell && m_quote == Quote::None) {
        m_quote = Quote::Single;
        return {Kind::Quote, c};
      }
      if (m_quote == Quote::Single) {
        m_quote = Quote::None;
        return {Kind::Quote, c};
      }
    }
    return {Kind::Character, c};
  }

 private:
  enum class Quote { None, Single, Double };
  enum class After { Nothing, LiteralQuote, QuoteDelimiter };

  Item DoubleQuote() {
    m_quote = m_quote == Quote::Double ? Quote::None : Quote::Double;
    return {Kind::Quote, kDoubleQuote};
  }

  Item ShellBackslash() {
    const unsigned short next = m_text[m_position];
    if (m_quote == Quote::None) {
      if (next == 0) throw CMDLINE_ERROR("Get");
      ++m_position;
      return {Kind::Character, next};
    }
    if (m_quote == Quote::Double && (next == kBackslash || next == kDoubleQuote)) {
      ++m_position;
      return {Kind::Character, next};
    }
    return {Kind::Character, kBackslash};
  }

  // A run of backslashes under the quote-escape rules.
  Item BackslashRun() {
    std::size_t count = 1;
    while (m_text[m_position] == kBackslash) {
      ++count;
      ++m_position;
    }
    if (m_text[m_position] == kDoubleQuote) {
      ++m_position;
      m_backslashes = count / 2;
      m_afterBackslashes = count % 2 == 0 ? After::QuoteDelimiter : After::LiteralQuote;
    } else {
      m_backslashes = count;
    }
    return Get();
  }

  const unsigned short* m_text;
  bool m_shell;
  std::size_t m_position = 0;
  Quote m_quote = Quote::None;
  std::size_t m_backslashes = 0;
  After m_afterBackslashes = After::Nothing;
};

// Appends the characters of a quoted run up to its closing delimiter.
void ReadUntilQuote(CommandLineReader& reader, UString& argument) {
  for (;;) {
    const Item item = reader.Get();
    if (item.kind == Kind::End) throw CMDLINE_ERROR("ReadUntilQuote");
    if (item.kind == Kind::Quote) return;
    argument.push_back(item.character);
  }
}

}  // namespace

std::unique_ptr<Common::TokenEnumerator>& SplitCommandLine(std::unique_ptr<Common::TokenEnumerator>& out,
                                                           const unsigned short* line, int syntax) {
  static const unsigned short kEmpty[] = {0};
  CommandLineReader reader(line ? line : kEmpty, syntax);
  std::vector<UString> arguments;
  Item item = reader.Get();
  for (;;) {
    while (item.kind == Kind::Blank) item = reader.Get();
    if (item.kind == Kind::End) break;
    UString& argument = arguments.emplace_back();
    while (item.kind == Kind::Character || item.kind == Kind::Quote) {
      if (item.kind == Kind::Character) {
        argument.push_back(item.character);
        item = reader.Get();
        continue;
      }
      ReadUntilQuote(reader, argument);
      item = reader.Get();
      // A quote delimiter right after the closing one, of either kind, stands
      // for its quote character and the quoted run goes on ("a""b" is a"b).
      while (item.kind == Kind::Quote) {
        argument.push_back(item.character);
        ReadUntilQuote(reader, argument);
        item = reader.Get();
      }
    }
  }
  std::vector<const unsigned short*> pointers;
  for (const auto& argument : arguments) pointers.push_back(argument.c_str());
  return CreateTokenEnumerator(out, pointers.data(), pointers.data() + pointers.size());
}
