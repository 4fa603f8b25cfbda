/*
 * Builds the readable text of an error chain by appending to a single UTF-16 string.
 * FormatErrorChain walks the chain and AppendNode writes one node: code, message, location, then
 * the properties listed by FieldNames. Values that may hold line feeds pass through
 * AppendIndented, so they keep the block's left margin.
 */
#include "core/common/error_text.h"

#include <cstdio>

#include "core/common/number_text.h"
#include "core/common/resource/message_table.h"
#include "core/common/text_conversion.h"

namespace {

using Common::UString;

// Each byte becomes one unit without decoding. The cast stops a negative char from being
// sign-extended: byte 0xE9 gives 0x00E9, not 0xFFE9.
void AppendWidened(UString& out, const char* text) {
  for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
}

// The format must take exactly one unsigned long long. 32 characters are enough for the longest
// results, 20 decimal digits or "0x" and 16 hex digits.
void AppendNumber(UString& out, const char* format, std::uint64_t value) {
  char digits[32];
  std::snprintf(digits, sizeof digits, format, static_cast<unsigned long long>(value));
  AppendWidened(out, digits);
}

void AppendHex(UString& out, std::uint64_t value) { AppendNumber(out, "0x%llx", value); }

// Every line feed in a value is followed by "| " so the block stays one.
void AppendIndented(UString& out, const UString& text) {
  for (unsigned short c : text) {
    out.push_back(c);
    if (c == '\n') {
      out.push_back('|');
      out.push_back(' ');
    }
  }
}

void AppendItemStart(UString& out, const unsigned short* label) {
  out.push_back('\n');
  out.push_back('|');
  out.push_back(' ');
  out += label;
  out.push_back(':');
  out.push_back(' ');
}

void AppendNode(UString& out, const Common::ErrorInfo* node, bool head) {
  if (head) {
    out += GetMessageText(MSG_ERROR_TEXT_HEAD);
  } else {
    out.push_back('\n');
    out.push_back('|');
    out.push_back(' ');
    out += GetMessageText(MSG_ERROR_TEXT_REASON);
  }
  out.push_back(' ');
  AppendHex(out, node->code);

  UString text;
  node->ops->GetText(text, node);
  // The message is cut at its first zero unit, so no terminator ends up in the middle of the
  // finished text.
  const std::size_t nul = text.find(static_cast<unsigned short>(0));
  if (nul != UString::npos) text.erase(nul);
  if (!text.empty()) {
    out.push_back(':');
    out.push_back(' ');
    AppendIndented(out, text);
  }

  AppendItemStart(out, GetMessageText(MSG_ERROR_TEXT_LINE));
  AppendHex(out, node->location.id);
  if (node->location.file) {
    AppendItemStart(out, GetMessageText(MSG_ERROR_TEXT_FILE));
    AppendWidened(out, node->location.file);
    out.push_back(':');
    // The line number is part of the file item, so a node without a file shows none.
    AppendNumber(out, "%llu", node->location.line);
  }
  if (node->location.function) {
    AppendItemStart(out, GetMessageText(MSG_ERROR_TEXT_FUNCTION));
    AppendWidened(out, node->location.function);
  }

  for (const std::string& name : FieldNames(node)) {
    UString label;
    AppendWidened(label, name.c_str());
    AppendItemStart(out, label.c_str());
    // GetNumber cannot say that a property is absent, so it is asked last and its result is shown
    // in hex.
    if (const unsigned short* wide = node->ops->GetWide(node, name.c_str())) {
      AppendIndented(out, UString(wide));
    } else if (const char* ansi = node->ops->GetAnsi(node, name.c_str())) {
      AppendIndented(out, ToUtf16(ansi));
    } else {
      AppendHex(out, static_cast<std::uint64_t>(node->ops->GetNumber(node, name.c_str())));
    }
  }
}

}  // namespace

std::vector<std::string> FieldNames(const Common::ErrorInfo* node) {
  std::vector<std::string> pieces;
  const char* names = node->ops->GetFieldNames(node);
  // A node may return null for its names; that counts as an empty list.
  SplitString(names ? names : "", ',', pieces);
  std::erase(pieces, std::string());
  return pieces;
}

UString FormatErrorChain(const Common::Error& error) {
  const Common::ErrorInfo* node = error.GetInfo();
  if (!node || node->code == 0) return UString(GetMessageText(MSG_ERROR_TEXT_SUCCESS));
  UString out;
  AppendNode(out, node, true);
  // A node with code 0 ends the text, even if others follow it. The "|" added here stands alone on
  // its line and separates two nodes.
  for (node = node->next; node && node->code != 0; node = node->next) {
    out.push_back('\n');
    out.push_back('|');
    AppendNode(out, node, false);
  }
  return out;
}
