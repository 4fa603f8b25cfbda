// Error chains as text, the "error" subformat and the texts of the
// file-layer error codes.
#include <unicode/unistr.h>

#include <cstring>
#include <string>

#include "core/common/assert.h"
#include "core/common/number_text.h"
#include "core/common/resource/message_table.h"
#include "processor/format/error_format.h"
#include "processor/format/number_format.h"
#include "processor/format/subformats.h"
#include "processor/utils/processor_string.h"

namespace Processor {
namespace {

struct CodeText {
  std::uint32_t code;
  MessageId text;
};

// Searched from the top, entry by entry, so the order is free but a code listed twice would show
// its first text. A code without an entry, such as 0x40018, gets an empty text.
const CodeText kFileCodeTexts[] = {
    {0x40001, MSG_FILE_CODE_READ},
    {0x40002, MSG_FILE_CODE_END_OF_FILE},
    {0x40003, MSG_FILE_CODE_WRITE},
    {0x40004, MSG_FILE_CODE_DISK_FULL},
    {0x40005, MSG_FILE_CODE_SEEK},
    {0x40006, MSG_FILE_CODE_NO_MEMORY},
    {0x40007, MSG_FILE_CODE_OPEN},
    {0x40008, MSG_FILE_CODE_DELETE},
    {0x40009, MSG_FILE_CODE_RENAME},
    {0x4000a, MSG_FILE_CODE_CREATE},
    {0x4000b, MSG_FILE_CODE_NOT_READY},
    {0x4000c, MSG_FILE_CODE_READ_ONLY},
    {0x4000d, MSG_FILE_CODE_CORRUPTED},
    {0x4000e, MSG_FILE_CODE_NOT_SUPPORTED},
    {0x4000f, MSG_FILE_CODE_CANCELLED},
    {0x40010, MSG_FILE_CODE_DEVICE_BUSY},
    {0x40011, MSG_FILE_CODE_NOT_FOUND},
    {0x40012, MSG_FILE_CODE_NOT_LAST_VOLUME},
    {0x40013, MSG_FILE_CODE_ALREADY_EXISTS},
    {0x40014, MSG_FILE_CODE_ACCESS_DENIED},
    {0x40015, MSG_FILE_CODE_NET_DISCONNECTED},
    {0x40016, MSG_FILE_CODE_NET_TIMEOUT},
    {0x40017, MSG_FILE_CODE_LOCK},
    {0x40019, MSG_FILE_CODE_BACKUP},
    {0x4001a, MSG_FILE_CODE_RESTORE},
};

void AppendDecoded(const char* text, String& out) {
  // The null argument selects ICU's default code page. text must end in a zero, since strlen
  // measures it.
  const icu::UnicodeString decoded(text, static_cast<std::int32_t>(std::strlen(text)), nullptr);
  out.Append(reinterpret_cast<const UChar16*>(decoded.getBuffer()), static_cast<std::size_t>(decoded.length()));
}

String Formatted(const char* pattern, const Variant* args, std::int32_t count) {
  String out;
  CreateMessageFormat()->Format(out, String().AppendAscii(pattern), args, count);
  return out;
}

// Step 1 of the rendering: the head's text, or a file code's own text.
String Message(const Common::Error& error) {
  String message(error.GetText());
  if (message.IsEmpty() && ErrorCodeModule(error.GetCode()) == 4) message = ErrorCodeText(error);
  return message;
}

// Tries the property as wide text, then as narrow text, and takes it as a number when both are
// null. Quotes, if wanted, go around texts and never around numbers.
void AppendPropertyText(String& out, const Common::Error& error, const char* name, bool quote) {
  if (const UChar16* wide = error.GetWide(name)) {
    // An empty text ends it here, without quotes and without a try at the other forms.
    if (!*wide) return;
    if (quote) out.Append(static_cast<UChar16>('"'));
    out.Append(String(wide));
    if (quote) out.Append(static_cast<UChar16>('"'));
    return;
  }
  if (const char* ansi = error.GetAnsi(name)) {
    if (!*ansi) return;
    if (quote) out.Append(static_cast<UChar16>('"'));
    AppendDecoded(ansi, out);
    if (quote) out.Append(static_cast<UChar16>('"'));
    return;
  }
  Variant number;
  number.SetLong64(error.GetNumber(name));
  String digits;
  DefaultLocaleNumberFormat().Format(digits, number, 0);
  // digits has to be copied out before the second Format reuses it for the form after 0x.
  out.Append(digits).AppendAscii(" (0x");
  CreateNumberFormat(1)->Format(digits, number, 0);
  out.Append(digits).Append(static_cast<UChar16>(')'));
}

// Appends one node without its reasons: message, code, properties, location. An empty message
// still gets the line breaks and the rest.
void RenderNode(String& out, const Common::Error& error) {
  out.Append(Message(error));
  out.AppendAscii("\n\n    ").Append(String(GetMessageText(MSG_ERROR_FORMAT_CODE))).AppendAscii("0x");
  Variant code;
  code.SetULong(error.GetCode());
  String hex;
  CreateNumberFormat(1)->Format(hex, code, 0);
  out.Append(hex);

  if (const char* names = error.GetFieldNames()) {
    const std::string list(names);
    bool first = true;
    // The last name sets begin past the size, which ends the loop: for "a,b" begin goes 0, 2, 4.
    // An empty piece, as in "a,,b" or after a closing comma, is passed over.
    for (std::size_t begin = 0; begin <= list.size();) {
      std::size_t end = list.find(',', begin);
      if (end == std::string::npos) end = list.size();
      const std::string name = list.substr(begin, end - begin);
      begin = end + 1;
      if (name.empty()) continue;
      // The comma closes the line of the property before, so the last one has none.
      if (!first) out.Append(static_cast<UChar16>(','));
      first = false;
      out.AppendAscii("\n    ").Append(MakeProcessorString(name.c_str())).AppendAscii(" = ");
      AppendPropertyText(out, error, name.c_str(), true);
    }
  }

  const Common::ErrorLocation where = error.GetLocation();
  Variant location[3];
  location[0].SetString(MakeProcessorString(error ? where.function : nullptr));
  location[1].SetString(MakeProcessorString(error ? where.file : nullptr));
  location[2].SetULong(error ? where.line : 0);
  out.Append(Formatted("\n    {0} : {1}({2})", location, 3));
}

// Node after node: a chain may be as long as its reader allowed.
void Render(String& out, const Common::Error& error) {
  // The head is rendered untested, so an empty error gives text too; the loop stops at the first
  // empty reason.
  RenderNode(out, error);
  for (Common::Error reason = error.GetReason(); reason; reason = reason.GetReason()) {
    out.Append(static_cast<UChar16>('\n'));
    RenderNode(out, reason);
  }
}

class ErrorFormatImpl final : public ErrorFormat {
 public:
  std::int32_t Format(String& out, const Common::Error& error) override {
    out.Clear();
    Render(out, error);
    return static_cast<std::int32_t>(out.Length());
  }
};

class SubformatError final : public SubformatBase {
 public:
  // Appends what the style names and answers the length of all of out, earlier text included. An
  // unknown style appends nothing and answers 0.
  std::int32_t Format(const Variant& argument, String& out, const String components[SEGMENT_COUNT]) override {
    if (argument.GetType() != Variant::TError)
      AssertFailed("a->GetType() == Variant::TError", "processor/format/form_err", 192);
    CheckType(argument, Variant::TError);
    const Common::Error error = argument.GetError();
    const String& style = components[SEGMENT_STYLE];
    auto is = [&](const char* name) { return style == String().AppendAscii(name); };
    if (is("full")) {
      String text;
      Render(text, error);
      out.Append(text);
    } else if (is("code") || is("tag")) {
      // Both styles print hexadecimal through one pattern; they differ in the value, the error's
      // code or its location id, which is 0 for an empty error.
      Variant value;
      if (is("code"))
        value.SetULong(error.GetCode());
      else
        value.SetULong64(error ? error.GetLocation().id : 0);
      out.Append(Formatted("0x{0,number,hex}", &value, 1));
    } else if (is("message")) {
      out.Append(Message(error));
    } else if (is("field")) {
      const String& field = components[SEGMENT_EXTRA];
      std::string name;
      // Properties are looked up by narrow names; keeping the low byte leaves ASCII names as they
      // are.
      for (std::size_t i = 0; i < field.Length(); ++i) name.push_back(static_cast<char>(field[i] & 0xFF));
      AppendPropertyText(out, error, name.c_str(), false);
    } else {
      return 0;
    }
    return static_cast<std::int32_t>(out.Length());
  }
};

}  // namespace

std::unique_ptr<ErrorFormat> CreateErrorFormat() { return std::make_unique<ErrorFormatImpl>(); }

std::unique_ptr<SubformatBase> CreateErrorSubformat() { return std::make_unique<SubformatError>(); }

String ErrorCodeText(const Common::Error& error) {
  if (!error) return String();
  String text(error.GetText());
  // The error's own text wins over the table. Message arrives here with that text empty, so for it
  // the table decides.
  if (!text.IsEmpty()) return text;
  for (const CodeText& entry : kFileCodeTexts)
    if (entry.code == error.GetCode()) return String(GetMessageText(entry.text));
  return String();
}

}  // namespace Processor
