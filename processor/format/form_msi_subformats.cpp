// The typed subformats of the message-format engine. Their reports name the
// engine's source, as the engine's own do.
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/common/assert.h"
#include "core/common/resource/message_table.h"
#include "processor/break_iterator.h"
#include "processor/format/date_format.h"
#include "processor/format/number_format.h"
#include "processor/format/size_format.h"
#include "processor/format/subformats.h"
#include "processor/utils/processor_string.h"

namespace Processor {
namespace {

constexpr const char kSource[] = "processor/format/form_msi";
constexpr UChar16 kQuote = 0xF800;
constexpr UChar16 kLessOrEqual = 0x2264;

// The whole text must match. Styles are not trimmed as types are, so in "{0,number, hex}" the
// style " hex" is not recognised and the default format is used.
bool Is(const String& text, const char* ascii) { return text == String().AppendAscii(ascii); }

// Chooses a formatter by style: "integer" takes its ICU pattern from the extra component, "hex"
// writes radix 16 and "simple" plain decimal digits. Another style, or none, uses the thread's
// default-locale formatter.
class SubformatNumber final : public SubformatBase {
 public:
  std::int32_t Format(const Variant& argument, String& out, const String components[SEGMENT_COUNT]) override {
    const String& style = components[SEGMENT_STYLE];
    std::unique_ptr<NumberFormat> made;
    if (Is(style, "integer"))
      made = CreatePatternNumberFormat(components[SEGMENT_EXTRA]);
    else if (Is(style, "hex"))
      made = CreateNumberFormat(1);
    else if (Is(style, "simple"))
      made = CreateNumberFormat(2);
    // Made owns a formatter built for this call only; the default one is shared by the thread, so
    // its settings must not be changed here.
    NumberFormat& format = made ? *made : DefaultLocaleNumberFormat();
    String text;
    // Nothing written leaves out as it was, and 0 tells the caller so.
    if (format.Format(text, argument, 0) == 0) return 0;
    out.Append(text);
    return static_cast<std::int32_t>(out.Length());
  }
};

// Formats a date, a time or both, as m_kind says. Numbers count as time values whose unit depends
// on their type: a TLong of 86400 and a TLong64 of 86400000 both give one day.
class SubformatDate final : public SubformatBase {
 public:
  explicit SubformatDate(std::int32_t kind) : m_kind(kind) {}

  std::int32_t Format(const Variant& argument, String& out, const String components[SEGMENT_COUNT]) override {
    const String& style = components[SEGMENT_STYLE];
    // An empty or unknown style uses index 0.
    std::int32_t styleIndex = 0;
    if (Is(style, "full"))
      styleIndex = 3;
    else if (Is(style, "medium"))
      styleIndex = 1;
    else if (Is(style, "long"))
      styleIndex = 2;
    // The formatter is kept between calls and is good for one style only, so a new style drops it
    // and the next step makes another.
    if (styleIndex != m_styleIndex) {
      m_format.reset();
      m_styleIndex = styleIndex;
    }
    if (!m_format) m_format = CreateDateFormatOfKind(m_kind, m_styleIndex);
    double date = 0;
    switch (argument.GetType()) {
      // A string is taken as finished text and passed through unchanged.
      case Variant::TString: out.Append(argument.GetString()); return static_cast<std::int32_t>(out.Length());
      case Variant::TDate: date = argument.GetDate(); break;
      case Variant::TDouble: date = argument.GetDouble(); break;
      // Seconds.
      case Variant::TLong: date = static_cast<double>(argument.GetLong()) * 1000.0; break;
      case Variant::TULong: date = static_cast<double>(argument.GetULong()) * 1000.0; break;
      // Milliseconds.
      case Variant::TLong64: date = static_cast<double>(argument.GetLong64()); break;
      case Variant::TULong64: date = static_cast<double>(argument.GetULong64()); break;
      default:
        AssertFailed("false", kSource, 475);
        out.AppendAscii("<invalid date>");
        return static_cast<std::int32_t>(out.Length());
    }
    String text;
    if (m_format->Format(text, &date) == 0) return 0;
    out.Append(text);
    return static_cast<std::int32_t>(out.Length());
  }

 private:
  std::int32_t m_kind;
  std::int32_t m_styleIndex = 0;
  std::unique_ptr<DateFormat> m_format;
};

// The argument's value as the choice and concord subformats compare it.
double ChoiceValue(const Variant& argument) {
  switch (argument.GetType()) {
    case Variant::TDate: return argument.GetDate();
    case Variant::TDouble: return argument.GetDouble();
    case Variant::TLong: return static_cast<double>(argument.GetLong());
    case Variant::TLong64: return static_cast<double>(argument.GetLong64());
    case Variant::TULong: return static_cast<double>(argument.GetULong());
    case Variant::TULong64: return static_cast<double>(argument.GetULong64());
    case Variant::TString: return static_cast<double>(argument.GetString().Length());
    case Variant::TBool: return argument.GetBool() ? 1 : 0;
    default: AssertFailed("false", kSource, 631); return 0;
  }
}

// Picks one text from a style such as "0#none|1#one|1<many": "#" asks for a value equal to the
// limit, "<" for one above it and ">" for one below it. For 5 the first two items fail and "many"
// is written, since 1 is less than 5. Items are tried from the left and the first match wins.
class SubformatChoice : public SubformatBase {
 public:
  std::int32_t Format(const Variant& argument, String& out, const String components[SEGMENT_COUNT]) override {
    // Returns 0 with out unchanged when no item matches.
    return Select(argument, out, components[SEGMENT_STYLE]) ? static_cast<std::int32_t>(out.Length()) : 0;
  }

  // item: limit, relation characters, text. Non-zero when it matched (its
  // text is then appended).
  virtual std::int32_t SelectItem(const Variant& argument, String& out, const String item[3]) {
    const std::int32_t limit = Limit(item[0]);
    const double value = ChoiceValue(argument);
    // The limit is a whole number but the value keeps its fraction, so 1.5 is above the limit 1
    // and not equal to it.
    const int r = value > limit ? 1 : (value < limit ? -1 : 0);
    // Several relation characters are alternatives: "1<#" matches 1 and everything above it. An
    // item without a relation matches nothing.
    for (std::size_t i = 0; i < item[1].Length(); ++i) {
      const UChar16 relation = item[1][i];
      bool holds = false;
      if (relation == '#' || relation == kLessOrEqual)
        holds = r == 0;
      else if (relation == '<')
        holds = r == 1;
      else if (relation == '>')
        holds = r == -1;
      else
        AssertFailed("false", kSource, 674);
      if (holds) {
        out.Append(item[2]);
        return 1;
      }
    }
    return 0;
  }

 protected:
  // Runs the items of the style through SelectItem until one matches; true
  // when one did.
  bool Select(const Variant& argument, String& out, const String& style) {
    // The parts are the limit, the relation characters and the text, and state is the index of the
    // part being filled. It only moves forward within an item.
    String item[3];
    int state = 0;
    bool quoting = false;
    for (std::size_t i = 0; i < style.Length(); ++i) {
      const UChar16 unit = style[i];
      if (unit == kQuote) {
        quoting = !quoting;
        // A quote straight after the relation starts the text, so quoted text may begin with a
        // character that would otherwise be read as a relation.
        if (state == 1) state = 2;
      } else if (quoting) {
        item[state].Append(unit);
      } else if (unit == ' ') {
        // Spaces before the relation are dropped; after it a space begins the text and is kept.
        if (state != 0) {
          state = 2;
          item[2].Append(unit);
        }
      } else if (unit == '<' && state == 1) {
        // A "<" after another relation character begins the text, so "1#<b>one</b>" keeps its tag.
        // To ask for greater or equal, the "<" must therefore come first, as in "1<#".
        state = 2;
        item[2].Append(unit);
      } else if (unit == '#' || unit == '>' || unit == '<' || unit == kLessOrEqual) {
        if (state == 2) {
          item[2].Append(unit);
        } else {
          item[1].Append(unit);
          state = 1;
        }
      } else if (unit == '|') {
        // Before a relation has been seen, "|" does not end the item but stays in the limit.
        if (state == 0) {
          item[0].Append(unit);
          continue;
        }
        // Returning here leaves the rest of the style unread.
        if (SelectItem(argument, out, item) != 0) return true;
        for (String& part : item) part.Clear();
        state = 0;
      } else {
        if (state == 1) state = 2;
        item[state].Append(unit);
      }
    }
    // The last item has no "|" behind it, so it is tried here.
    return SelectItem(argument, out, item) != 0;
  }

  // Read by the rules of the default locale and cut toward zero, so a limit of 1.9 counts as 1.
  // Text that is no number gives 0.
  static std::int32_t Limit(const String& text) {
    return SaturatingInt32(std::trunc(DefaultLocaleNumberFormat().Parse(text, nullptr)));
  }
};

// atoi over an 8-bit text, held at the 32-bit limits.
std::int32_t ReadDecimal8(const char* text) { return ReadDecimal(MakeProcessorString(text)); }

// Chooses a word form to suit a count. It uses the item syntax of the choice format, but the
// number before the relation is a plural form rather than a limit, and which relation is written
// makes no difference. With two forms, "0#file|1#files" gives "file" for 1 and "files" for 3.
class SubformatConcord final : public SubformatChoice {
 public:
  std::int32_t Format(const Variant& argument, String& out, const String components[SEGMENT_COUNT]) override {
    // Both fields must be set before Select, which calls back into SelectItem. Without the
    // clearing, a style could fall back to text from an earlier call.
    m_fallback.Clear();
    m_form = PluralForm(ChoiceValue(argument));
    if (!Select(argument, out, components[SEGMENT_STYLE])) out.Append(m_fallback);
    return static_cast<std::int32_t>(out.Length());
  }

  std::int32_t SelectItem(const Variant&, String& out, const String item[3]) override {
    if (Limit(item[0]) == m_form) {
      out.Append(item[2]);
      return 1;
    }
    // Each failed item overwrites the last, so when none matches the final item's text is used.
    // Form 2 with only "0#file|1#files" gives "files".
    m_fallback = item[2];
    return 0;
  }

 private:
  // Two forms (one, other) unless the catalogue's language number is 0,
  // which selects the three forms of Russian.
  static std::int32_t PluralForm(double value) {
    if (ReadDecimal8(GetMessageText(MSG_LANGUAGE_NUMBER)) != 0) return value == 1.0 ? 0 : 1;
    // Fractions take form 1, and NaN is caught here as well.
    if (std::isnan(value) || value != std::trunc(value)) return 1;
    // Widened before the absolute value is taken, since that of INT_MIN does not fit in 32 bits.
    const std::int64_t magnitude = std::llabs(static_cast<std::int64_t>(SaturatingInt32(value)));
    const std::int64_t n = magnitude % 100;
    // Tested before the last digit, because 11 to 14 do not follow it: 11 and 111 give form 2,
    // while 21 gives 0, 22 gives 1 and 25 gives 2.
    if (n >= 5 && n <= 20) return 2;
    if (n % 10 == 1) return 0;
    if (n % 10 >= 2 && n % 10 <= 4) return 1;
    return 2;
  }

  std::int32_t m_form = 0;
  String m_fallback;
};

// Shortens text to the limit in the style, counted in UTF-16 units with the three dots included.
class SubformatEllipsis final : public SubformatBase {
 public:
  std::int32_t Format(const Variant& argument, String& out, const String components[SEGMENT_COUNT]) override {
    const String text = ToText(argument);
    const std::int64_t limit = ReadDecimal(components[SEGMENT_STYLE]);
    // A limit of 3 or less leaves no room for text before the dots, so the text is written whole,
    // as it is when it already fits or no iterator can be made. An empty style reads as 0 and so
    // does not shorten.
    auto iterator = limit <= 3 || limit >= static_cast<std::int64_t>(text.Length()) ? nullptr : CreateBreakIterator(1);
    if (!iterator) {
      out.Append(text);
      return static_cast<std::int32_t>(out.Length());
    }
    iterator->SetText(text);
    std::size_t kept = 0;
    // Moves to the last boundary that still leaves room for the dots. With "Hello world" and limit
    // 8, a boundary at 5 gives "Hello...".
    for (; iterator->IsValid() && iterator->Current() <= limit - 3; iterator->Next())
      kept = static_cast<std::size_t>(iterator->Current());
    // With no boundary but the start in reach, the text is cut at the limit itself; limit is above
    // 3 here, so at least one unit is kept.
    if (kept == 0) kept = static_cast<std::size_t>(limit - 3);
    out.Append(text.Terminated(), kept).AppendAscii("...");
    return static_cast<std::int32_t>(out.Length());
  }
};

// Shortens a path by replacing folders in its middle with "...", keeping the start and the end.
// The limit is a goal and not a guarantee: when no candidate fits, the last and shortest one tried
// is written even if it is longer.
class SubformatPathEllipsis final : public SubformatBase {
 public:
  std::int32_t Format(const Variant& argument, String& out, const String components[SEGMENT_COUNT]) override {
    const String text = ToText(argument);
    const std::int64_t limit = ReadDecimal(components[SEGMENT_STYLE]);
    std::vector<std::size_t> separators;
    // Only the first ten separators are places to cut; whatever follows the tenth stays in the
    // tail.
    for (std::size_t i = 0; i < text.Length() && separators.size() < 10; ++i)
      if (text[i] == '/' || text[i] == '\\') separators.push_back(i);
    const std::size_t n = separators.size();
    // With two separators or fewer the path is written whole, whatever the limit.
    if (limit >= static_cast<std::int64_t>(text.Length()) || n <= 2) {
      out.Append(text);
      return static_cast<std::int32_t>(out.Length());
    }
    // Keeps the text through separator head and from separator tail on, so both separators stay
    // around the dots.
    auto candidate = [&](std::size_t head, std::size_t tail) {
      String c(text.Terminated(), separators[head] + 1);
      c.AppendAscii("...");
      c.Append(text.Terminated() + separators[tail], text.Length() - separators[tail]);
      return c;
    };
    // The first pass keeps the last two parts of the path and the second only the last one; with
    // three separators there is just the latter. Each pass gives up folders from the head, longest
    // first. For "C:\a\b\c\d.txt" and limit 13, "C:\a\...\c\d.txt" has 16 units and
    // "C:\...\c\d.txt" 14; the second pass tries 16 and 14 and then takes "C:\...\d.txt" with 12.
    std::size_t k = n == 3 ? 2 : n - 2;
    std::size_t j = n == 3 ? 1 : n - 3;
    String last;
    for (;;) {
      for (std::size_t head = j + 1; head-- > 0;) {
        last = candidate(head, k);
        if (static_cast<std::int64_t>(last.Length()) <= limit) {
          out.Append(last);
          return static_cast<std::int32_t>(out.Length());
        }
      }
      if (k == n - 1) break;
      k = n - 1;
      j = n - 2;
    }
    out.Append(last);
    return static_cast<std::int32_t>(out.Length());
  }
};

class SubformatSize final : public SubformatBase {
 public:
  std::int32_t Format(const Variant& argument, String& out, const String components[SEGMENT_COUNT]) override {
    const double value = ToDouble(argument);
    const String& style = components[SEGMENT_STYLE];
    // DSU__SIZE, which stays when the style names no unit, lets the size format choose one from
    // the value.
    std::int32_t unit = DSU__SIZE;
    const char* const names[] = {"bytes", "KB", "MB", "GB", "TB"};
    for (std::int32_t u = 0; u < DSU__SIZE; ++u)
      if (Is(style, names[u])) unit = u;
    // Made at first use: most engines never format a size.
    if (!m_format) m_format = CreateSizeFormat();
    // The size format clears the string it is given, so writing straight into out would erase the
    // message so far.
    String text;
    m_format->Format(text, unit, -1, value);
    out.Append(text);
    return static_cast<std::int32_t>(out.Length());
  }

 private:
  std::unique_ptr<SizeFormat> m_format;
};

// Writes a number of milliseconds as hours, minutes and seconds. The style is not read.
class SubformatTimeSpan final : public SubformatBase {
 public:
  std::int32_t Format(const Variant& argument, String& out, const String[SEGMENT_COUNT]) override {
    std::uint64_t value = 0;
    switch (argument.GetType()) {
      case Variant::TDouble: value = static_cast<std::uint64_t>(SaturatingInt64(argument.GetDouble())); break;
      case Variant::TLong:
      case Variant::TULong:
      case Variant::TLong64:
      case Variant::TULong64: value = argument.RawBits(); break;
      default:
        AssertFailed("false", kSource, 895);
        out.AppendAscii("<invalid time span>");
        return static_cast<std::int32_t>(out.Length());
    }
    if (!m_format) m_format = CreateTimeSpanFormat();
    // A string of its own, because the time-span format clears its output first.
    String text;
    // Only the low 32 bits are passed on, so spans start again from zero at 4294967296 ms, a
    // little under 50 days.
    if (m_format->Format(text, static_cast<std::uint32_t>(value), false) == 0) return 0;
    out.Append(text);
    return static_cast<std::int32_t>(out.Length());
  }

 private:
  // Truncated toward zero and held at the 64-bit limits; NaN gives 0.
  static std::int64_t SaturatingInt64(double value) {
    if (std::isnan(value)) return 0;
    // This constant rounds to 2^63 as a double, the first value that no longer fits, so the
    // comparison has to include equality.
    if (value >= 9223372036854775807.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(value);
  }

  std::unique_ptr<TimeSpanFormat> m_format;
};

}  // namespace

std::unique_ptr<SubformatBase> CreateNumberSubformat() { return std::make_unique<SubformatNumber>(); }
std::unique_ptr<SubformatBase> CreateDateSubformat(std::int32_t kind) { return std::make_unique<SubformatDate>(kind); }
std::unique_ptr<SubformatBase> CreateChoiceSubformat() { return std::make_unique<SubformatChoice>(); }
std::unique_ptr<SubformatBase> CreateConcordSubformat() { return std::make_unique<SubformatConcord>(); }
std::unique_ptr<SubformatBase> CreateEllipsisSubformat() { return std::make_unique<SubformatEllipsis>(); }
std::unique_ptr<SubformatBase> CreatePathEllipsisSubformat() { return std::make_unique<SubformatPathEllipsis>(); }
std::unique_ptr<SubformatBase> CreateSizeSubformat() { return std::make_unique<SubformatSize>(); }
std::unique_ptr<SubformatBase> CreateTimeSpanSubformat() { return std::make_unique<SubformatTimeSpan>(); }

}  // namespace Processor
