// The message-format engine: the scanner, placeholder closing and the
// simple subformat.
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "core/common/assert.h"
#include "processor/format/date_format.h"
#include "processor/format/error_format.h"
#include "processor/format/message_format.h"
#include "processor/format/number_format.h"
#include "processor/format/subformats.h"
#include "processor/utils/interface.h"

namespace Processor {

// Writes an argument by its type alone, for placeholders such as "{0}" that name no type. A value
// with no text of its own becomes a marker in angle brackets.
class SubformatSimple {
 public:
  // Appends to out and returns its whole length, text from before the call included, so the result
  // does not tell how much was added.
  std::int32_t Format(const Variant& argument, String& out) {
    switch (argument.GetType()) {
      case Variant::TDate: {
        // Made at the first date argument and reused for later ones.
        if (!m_date) m_date = CreateDateTimeFormat(0);
        const double date = argument.GetDate();
        String text;
        if (m_date->Format(text, &date) > 0)
          out.Append(text);
        else
          out.AppendAscii("<unknown>");
        break;
      }
      case Variant::TDouble:
      case Variant::TLong:
      case Variant::TULong:
      case Variant::TLong64:
      case Variant::TULong64: {
        String text;
        // Asked for at each number rather than kept, so a changed default locale takes effect at
        // the next one.
        if (DefaultLocaleNumberFormat().Format(text, argument, 0) > 0)
          out.Append(text);
        else
          out.AppendAscii("<unknown>");
        break;
      }
      case Variant::TString: out.Append(argument.GetString()); break;
      case Variant::TInterface: AppendInterfaceName(argument.GetInterface(), out); break;
      case Variant::TBinary: out.AppendAscii("<binary data>"); break;
      case Variant::TIdentifier: AppendDecoded(argument.GetIdentifier(), out); break;
      case Variant::TBool: out.AppendAscii(argument.GetBool() ? "true" : "false"); break;
      case Variant::TError: {
        String text;
        CreateErrorFormat()->Format(text, argument.GetError());
        out.Append(text);
        break;
      }
      case Variant::TEmpty: out.AppendAscii("<void>"); break;
      default: out.AppendAscii("<unknown>"); break;
    }
    return static_cast<std::int32_t>(out.Length());
  }

  // 8-bit text in the ICU default code page.
  static void AppendDecoded(const char* text, String& out) {
    if (!text) return;
    const icu::UnicodeString decoded(text, static_cast<std::int32_t>(std::strlen(text)), nullptr);
    out.Append(reinterpret_cast<const UChar16*>(decoded.getBuffer()), static_cast<std::size_t>(decoded.length()));
  }

 private:
  // The object's "Name" property, found through its property interface.
  static void AppendInterfaceName(InterfacePointer object, String& out) {
    // The pointers here are released by hand: properties and value must each be released on every
    // path out of this method.
    InterfacePointer properties = FindSourceInterface(object, kPropertyInterfaceId);
    if (!properties) {
      out.AppendAscii("<unknown interface>");
      return;
    }
    InterfacePointer property =
        properties.table->GetProperty ? properties.table->GetProperty(properties.object, "Name") : InterfacePointer{};
    InterfacePointer value = FindInterface(property, kPropertyValueInterfaceId);
    // Only value is needed from here on, so property is released before GetValue can throw.
    ReleaseInterface(property);
    if (value && value.table->GetValue) {
      Variant name;
      // GetValue may throw and nothing releases these pointers on unwinding, so both are released
      // before the exception goes on.
      try {
        value.table->GetValue(value.object, Variant::TVariant, name);
      } catch (...) {
        ReleaseInterface(value);
        ReleaseInterface(properties);
        throw;
      }
      // A name that is not a string is replaced by the object's own text in angle brackets, or by
      // "<>" when the table has no GetText.
      if (name.GetType() == Variant::TString) {
        out.Append(name.GetString());
      } else {
        out.Append(static_cast<UChar16>('<'));
        if (properties.table->GetText) AppendDecoded(properties.table->GetText(properties.object), out);
        out.Append(static_cast<UChar16>('>'));
      }
    }
    ReleaseInterface(value);
    ReleaseInterface(properties);
  }

  std::unique_ptr<DateFormat> m_date;
};

namespace {

constexpr const char kSource[] = "processor/format/form_msi";
// A unit from Unicode's private use area, so ordinary apostrophes and quotation marks in a pattern
// stay plain text.
constexpr UChar16 kQuote = 0xF800;

bool IsWhiteSpace(UChar16 unit) { return unit == ' ' || u_isUWhiteSpace(unit); }

// Text that is all white space ends with begin equal to end and gives an empty string.
String Trimmed(const String& text) {
  std::size_t begin = 0;
  std::size_t end = text.Length();
  while (begin < end && IsWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsWhiteSpace(text[end - 1])) --end;
  return String(text.Terminated() + begin, end - begin);
}

String Ascii(const char* text) { return String().AppendAscii(text); }

// Scan splits the pattern into components, Close turns each finished placeholder into text, and
// the subformat found in m_keywords, or m_simple when no type is given, does the writing.
// Subformats are kept between messages and some cache formatters, so one engine carries state from
// call to call.
class MessageFormatImpl final : public MessageFormat {
 public:
  MessageFormatImpl() {
    Insert("number", CreateNumberSubformat());
    Insert("date", CreateDateSubformat(kDateOnly));
    Insert("time", CreateDateSubformat(kTimeOnly));
    Insert("date_time", CreateDateSubformat(kDateAndTime));
    Insert("choice", CreateChoiceSubformat());
    Insert("concord", CreateConcordSubformat());
    Insert("error", CreateErrorSubformat());
    Insert("size", CreateSizeSubformat());
    Insert("ellipsis", CreateEllipsisSubformat());
    Insert("path_ellipsis", CreatePathEllipsisSubformat());
    Insert("time_span", CreateTimeSpanSubformat());
  }

  std::int32_t Format(String& out, const String& pattern, const Variant* args, std::int32_t count) override {
    Scan(pattern, args, count, out);
    return static_cast<std::int32_t>(out.Length());
  }

  // Returns the text's full length even when it does not fit, in which case dest is left
  // untouched. A text of exactly capacity units is copied without a terminating zero: with
  // capacity 5, "abcd" gets one and "abcde" does not. A negative patternLength means the pattern
  // ends at its zero, and a null pattern gives an empty text.
  std::int32_t FormatToBuffer(UChar16* dest, std::int32_t capacity, const UChar16* pattern, std::int32_t patternLength,
                              const Variant* args, std::int32_t count) override {
    String text;
    if (pattern) {
      if (patternLength < 0)
        Format(text, String(pattern), args, count);
      else
        Format(text, String(pattern, static_cast<std::size_t>(patternLength)), args, count);
    }
    const auto length = static_cast<std::int32_t>(text.Length());
    if (dest && length <= capacity) {
      if (length) std::memcpy(dest, text.Terminated(), static_cast<std::size_t>(length) * sizeof(UChar16));
      if (length < capacity) dest[length] = 0;
    }
    return length;
  }

 private:
  void Insert(const char* keyword, std::unique_ptr<SubformatBase> subformat) {
    m_keywords[Ascii(keyword)] = std::move(subformat);
  }

  // The scanner over the whole pattern. A placeholder opened inside a
  // placeholder is a nested run with components and output of its own; its
  // output joins the enclosing run's current component when it closes. The
  // runs are kept on a heap stack rather than the call stack, so that a
  // pattern nesting "{" deeply cannot exhaust the thread's stack.
  void Scan(const String& pattern, const Variant* args, std::int32_t count, String& out) {
    std::vector<Run> runs(1);
    for (std::size_t position = 0; position < pattern.Length(); ++position) {
      // Taken afresh for each unit, because emplace_back and pop_back below can leave references
      // into the vector dangling. Neither run nor output may be used after them.
      Run& run = runs.back();
      String& output = runs.size() == 1 ? out : run.output;
      const UChar16 unit = pattern[position];
      if (unit == kQuote) {
        run.quoting = !run.quoting;
        // In plain text the quote mark is dropped. Inside a placeholder it is kept, because the
        // choice and concord styles do their own quoting and need to see it.
        if (run.index != 0) run.components[run.index].Append(unit);
      } else if (run.quoting) {
        // Quoted braces and commas are plain characters, so they neither open, close nor split a
        // placeholder.
        run.components[run.index].Append(unit);
      } else if (unit == '{') {
        if (run.inPlaceholder) {
          // The nested run starts on this "{", which opens its placeholder.
          Run& nested = runs.emplace_back();
          nested.index = SEGMENT_ARGUMENT;
          nested.inPlaceholder = true;
        } else {
          if (run.index != 0) {
            AssertFailed("part==0", kSource, 125);
            run.index = run.index < SEGMENT_EXTRA ? run.index + 1 : SEGMENT_EXTRA;
          } else {
            run.index = SEGMENT_ARGUMENT;
          }
          run.inPlaceholder = true;
          run.quoting = false;
        }
      } else if (unit == '}') {
        if (!run.inPlaceholder) {
          // Outside a placeholder a "}" is plain text.
          run.components[run.index].Append(unit);
          continue;
        }
        Close(run.components, run.index, args, count, output);
        if (runs.size() > 1) {
          EndNestedRun(runs);
          continue;
        }
        // Components past index were never filled in this placeholder, so clearing up to index
        // leaves the run empty for the text that follows.
        for (int i = 0; i <= run.index; ++i) run.components[i].Clear();
        run.index = 0;
        run.inPlaceholder = false;
      } else if (unit == ',' && run.inPlaceholder) {
        // Once SEGMENT_EXTRA is reached a further unquoted comma is dropped, so "#,##0" written
        // there arrives as "###0".
        if (run.index < SEGMENT_EXTRA) ++run.index;
      } else {
        run.components[run.index].Append(unit);
      }
    }
    // At the end of the pattern every open run writes its current component.
    while (runs.size() > 1) {
      Run& run = runs.back();
      run.output.Append(run.components[run.index]);
      EndNestedRun(runs);
    }
    out.Append(runs.back().components[runs.back().index]);
  }

  // The scan state of one nesting level. Index names the component being filled and goes back to
  // 0, plain text, after a placeholder of the outermost run closes.
  struct Run {
    String components[SEGMENT_COUNT];
    int index = 0;
    bool quoting = false;
    bool inPlaceholder = false;
    String output;  // a nested run's; the outermost run writes to the caller's
  };

  // The innermost run's output joins the enclosing run's current component.
  static void EndNestedRun(std::vector<Run>& runs) {
    // Moved out first, since pop_back destroys the run that holds it.
    const String result = std::move(runs.back().output);
    runs.pop_back();
    Run& enclosing = runs.back();
    // The inner result becomes part of the outer component before the outer subformat reads it. In
    // "{0,choice,0#none|0<{0} files}" the inner "{0}" is thus formatted first, whichever item is
    // chosen later.
    enclosing.components[enclosing.index].Append(result);
  }

  // Writes the text collected before the placeholder, then the argument. For "a{0}b" it runs at
  // the "}" with "a" and "0" in the components; the "b" is collected afterwards and written at the
  // end of the scan.
  void Close(const String (&components)[SEGMENT_COUNT], int index, const Variant* args, std::int32_t count,
             String& output) {
    output.Append(components[SEGMENT_TEXT]);
    if (components[SEGMENT_ARGUMENT].IsEmpty()) AssertFailed("!segments[SEGMENT_ARGUMENT].empty()", kSource, 210);
    // Reads leading digits only, so " 1x" means argument 1, and text without digits means argument
    // 0.
    const std::int32_t argument = ReadDecimal(components[SEGMENT_ARGUMENT]);
    if (argument < 0 || argument >= count) {
      // An argument number outside the array is put back in braces without its type or style:
      // "{7,number}" with two arguments gives "{7}".
      output.Append(static_cast<UChar16>('{')).Append(components[SEGMENT_ARGUMENT]).Append(static_cast<UChar16>('}'));
      return;
    }
    // Index 1 means that no comma was seen, so there is no type to look up.
    if (index + 1 == 2) {
      if (!m_simple) m_simple = CreateSimpleSubformat();
      FormatSimple(*m_simple, args[argument], output);
      return;
    }
    // Trimmed, so "{0, number}" finds "number". For an unknown type only the text before the
    // placeholder is written.
    auto found = m_keywords.find(Trimmed(components[SEGMENT_TYPE]));
    if (found == m_keywords.end()) {
      AssertFailed("false", kSource, 186);
      return;
    }
    // The result is not needed, as the subformat appends straight to output.
    found->second->Format(args[argument], output, components);
  }

  std::map<String, std::unique_ptr<SubformatBase>> m_keywords;
  std::unique_ptr<SubformatSimple> m_simple;
};

}  // namespace

std::unique_ptr<SubformatSimple> CreateSimpleSubformat() { return std::make_unique<SubformatSimple>(); }

std::int32_t FormatSimple(SubformatSimple& simple, const Variant& argument, String& out) {
  return simple.Format(argument, out);
}

std::unique_ptr<MessageFormat> CreateMessageFormat() { return std::make_unique<MessageFormatImpl>(); }

// Builds a whole engine with its eleven subformats for each call. Only "{0}" has an argument;
// "{1}" comes out as it stands.
String FormatMessageWithArgument(const UChar16* pattern, const Variant& argument) {
  String out;
  CreateMessageFormat()->Format(out, String(pattern), &argument, 1);
  return out;
}

// Skips leading white space, takes one optional sign and stops at the first unit that is not a
// digit. Results are held at the 32-bit limits, and text without digits gives 0.
std::int32_t ReadDecimal(const String& text) {
  std::size_t at = 0;
  while (at < text.Length() && (text[at] == ' ' || (text[at] >= 0x09 && text[at] <= 0x0D))) ++at;
  bool negative = false;
  if (at < text.Length() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::int64_t value = 0;
  for (; at < text.Length() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    // Holding the value at 2147483648 keeps a long run of digits from overflowing 64 bits. It is
    // one above INT_MAX so that INT_MIN can still be reached: "-99999999999" gives -2147483648,
    // while "99999999999" gives 2147483647.
    if (value > static_cast<std::int64_t>(INT_MAX) + 1) value = static_cast<std::int64_t>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  return static_cast<std::int32_t>(value);
}

// Converting a double outside the range of the integer type is undefined in C++, so NaN and both
// ends are settled before the cast, which cuts toward zero: -1.9 gives -1.
std::int32_t SaturatingInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<std::int32_t>(value);
}

}  // namespace Processor
