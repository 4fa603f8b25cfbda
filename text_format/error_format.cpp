// An error chain as an indented multi-line report.
#include <cstring>

#include "core/common/resource/message_table.h"
#include "text_format/formatters.h"
#include "text_format/text_functions.h"

namespace TextFormat {
namespace {

const UString kIndent = Widen("\n    ");

// Empty text gets no quotes either, so such a property ends right after its " = ".
void AppendQuoted(UString& out, const UString& text) {
  if (text.empty()) return;
  out.push_back('"');
  out += text;
  out.push_back('"');
}

// Tries the field as wide text, then as narrow text, and takes it for a number only when both
// lookups return null. Numbers are written in decimal and again in hex.
void AppendProperty(UString& out, const Common::Error& node, const std::string& name) {
  out += kIndent + Widen(name.c_str()) + Widen(" = ");
  if (const unsigned short* wide = node.GetWide(name.c_str())) {
    AppendQuoted(out, UString(wide));
  } else if (const char* ansi = node.GetAnsi(name.c_str())) {
    AppendQuoted(out, Widen(ansi));
  } else {
    const auto number = static_cast<std::uint64_t>(node.GetNumber(name.c_str()));
    out += FormatUnsignedDecimal(number) + Widen(" (0x") + FormatHex64(number) + Widen(")");
  }
}

// Walks the chain from the given error down through its reasons, one block per node: text, code,
// fields, then location. It keeps no state between calls.
class ErrorFormatImpl final : public ErrorFormat {
 public:
  UString Format(const Common::Error& error) override {
    UString out;
    Common::Error node = error;
    for (;;) {
      out += node.GetText();
      out += kIndent;
      if (const unsigned short* head = GetMessageText(MSG_ERROR_TEXT_HEAD)) out += head;
      out += Widen(": 0x") + FormatHex32(node.GetCode());
      const char* names = node.GetFieldNames();
      // The names form one comma-separated list. For "a,b" this writes property a, a comma, then
      // property b on its own line; a null or empty list writes nothing.
      for (const char* at = names; at && *at;) {
        const char* comma = std::strchr(at, ',');
        const std::string name = comma ? std::string(at, comma) : std::string(at);
        AppendProperty(out, node, name);
        if (!comma) break;
        out.push_back(',');
        at = comma + 1;
      }
      const Common::ErrorLocation location = node.GetLocation();
      // Function and file are used only when both are present; otherwise the numeric id identifies
      // the place.
      if (location.function && location.file) {
        out += kIndent + Widen(location.function) + Widen(" : ") + Widen(location.file) + Widen("(") +
               FormatUnsignedDecimal(location.line) + Widen(")");
      } else {
        out += Widen("\n    Tag: 0x") + FormatHex64(location.id);
      }
      Common::Error reason = node.GetReason();
      // A reason with code 0 ends the chain. The test comes after the node is written, so the
      // outermost error is reported whatever its code.
      if (reason.GetCode() == 0) break;
      out.push_back('\n');
      node = reason;
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<ErrorFormat>& CreateErrorFormat(std::unique_ptr<ErrorFormat>& out) {
  out = std::make_unique<ErrorFormatImpl>();
  return out;
}

}  // namespace TextFormat
