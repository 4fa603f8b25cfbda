#include "core/linex/plain_command.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsPlainChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("_./:,+@%=-", c) != nullptr;
}

bool IsNameChar(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (!first && c >= '0' && c <= '9');
}

// Only the locale may be set in front of a command: other names (PATH, the
// shell's own variables) change how bash itself would look up or run it.
bool IsAllowedAssignment(std::string_view name) {
  return name == "LANG" || name == "LANGUAGE" || name.rfind("LC_", 0) == 0;
}

struct Token {
  std::string text;
  bool quotedAny = false;       // some part was quoted or escaped
  std::size_t plainPrefix = 0;  // length of the leading unquoted part
  bool redirect = false;        // starts with an unquoted [digit]> operator
};

// Splits the line into tokens; nullopt at anything the shell would treat
// specially.
std::optional<std::vector<Token>> Tokenize(std::string_view line) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    Token token;
    bool plainSoFar = true;
    // A redirection operator at the start of a token: ">", ">>", "1>", "2>>"...
    std::size_t j = i;
    if (j < n && (line[j] == '1' || line[j] == '2') && j + 1 < n && line[j + 1] == '>') ++j;
    if (j < n && line[j] == '>') {
      token.redirect = true;
      for (std::size_t k = i; k <= j; ++k) token.text.push_back(line[k]);
      i = j + 1;
      if (i < n && line[i] == '>') token.text.push_back(line[i++]);
      if (i < n && line[i] == '&') {
        if (i + 1 >= n || line[i + 1] < '0' || line[i + 1] > '2') return std::nullopt;
        token.text.push_back('&');
        token.text.push_back(line[i + 1]);
        i += 2;
        if (i < n && line[i] != ' ' && line[i] != '\t') return std::nullopt;
        tokens.push_back(std::move(token));
        continue;
      }
      tokens.push_back(std::move(token));
      continue;  // the target follows as a word of its own, with or without a blank
    }
    while (i < n && line[i] != ' ' && line[i] != '\t') {
      const char c = line[i];
      if (c == '\'') {
        const std::size_t end = line.find('\'', i + 1);
        if (end == std::string_view::npos) return std::nullopt;
        token.text.append(line.substr(i + 1, end - i - 1));
        token.quotedAny = true;
        plainSoFar = false;
        i = end + 1;
      } else if (c == '\\') {
        if (i + 1 >= n || line[i + 1] == '\n') return std::nullopt;
        token.text.push_back(line[i + 1]);
        token.quotedAny = true;
        plainSoFar = false;
        i += 2;
      } else if (IsPlainChar(c)) {
        token.text.push_back(c);
        if (plainSoFar) token.plainPrefix = token.text.size();
        ++i;
      } else {
        return std::nullopt;
      }
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// True for a word that bash runs itself (builtin or reserved word) instead
// of looking it up as a program.
bool IsShellOwnWord(const std::string& word) {
  static const char* const kWords[] = {
      ".",        ":",        "[",       "[[",      "]]",     "{",       "}",       "!",       "alias",    "bg",
      "bind",     "break",    "builtin", "caller",  "case",   "cd",      "command", "compgen", "complete", "compopt",
      "continue", "coproc",   "declare", "dirs",    "disown", "do",      "done",    "echo",    "elif",     "else",
      "enable",   "esac",     "eval",    "exec",    "exit",   "export",  "false",   "fc",      "fg",       "fi",
      "for",      "function", "getopts", "hash",    "help",   "history", "if",      "in",      "jobs",     "kill",
      "let",      "local",    "logout",  "mapfile", "popd",   "printf",  "pushd",   "pwd",     "read",     "readarray",
      "readonly", "return",   "select",  "set",     "shift",  "shopt",   "source",  "suspend", "test",     "then",
      "time",     "times",    "trap",    "true",    "type",   "typeset", "ulimit",  "umask",   "unalias",  "unset",
      "until",    "wait",     "while"};
  return std::any_of(std::begin(kWords), std::end(kWords), [&](const char* w) { return word == w; });
}

}  // namespace

std::optional<PlainCommand> ParsePlainCommand(std::string_view line) {
  std::optional<std::vector<Token>> tokens = Tokenize(line);
  if (!tokens) return std::nullopt;
  PlainCommand command;
  for (std::size_t k = 0; k < tokens->size(); ++k) {
    Token& token = (*tokens)[k];
    if (token.redirect) {
      PlainCommand::Redirect redirect;
      const std::string& op = token.text;
      std::size_t at = 0;
      if (op[0] == '1' || op[0] == '2') redirect.fd = op[at++] - '0';
      ++at;  // '>'
      if (at < op.size() && op[at] == '>') {
        redirect.append = true;
        ++at;
      }
      if (at < op.size()) {  // ">&N"
        if (redirect.append) return std::nullopt;
        redirect.target = op[at + 1] - '0';
      } else {
        if (k + 1 >= tokens->size() || (*tokens)[k + 1].redirect || (*tokens)[k + 1].text != "/dev/null")
          return std::nullopt;
        ++k;
      }
      command.redirects.push_back(redirect);
      command.forks = true;
      continue;
    }
    if (command.words.empty()) {
      const std::size_t equals = token.text.find('=');
      if (equals != std::string::npos && equals < token.plainPrefix && equals > 0) {
        const std::string name = token.text.substr(0, equals);
        bool isName = true;
        for (std::size_t c = 0; c < name.size(); ++c) isName = isName && IsNameChar(name[c], c == 0);
        if (isName) {
          if (!IsAllowedAssignment(name)) return std::nullopt;
          command.assignments.push_back(token.text);
          continue;
        }
      }
      // A reserved word is one only when written plainly; bash looks up a
      // quoted builtin name all the same, so both are left to it.
      if (IsShellOwnWord(token.text)) return std::nullopt;
    }
    command.words.push_back(std::move(token.text));
  }
  if (command.words.empty()) return std::nullopt;
  return command;
}
