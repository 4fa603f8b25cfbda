// The byte-size and time-span formats.
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstring>

#include "core/common/assert.h"
#include "core/common/resource/message_table.h"
#include "processor/format/form_hex.h"
#include "processor/format/number_format.h"
#include "processor/format/size_format.h"

namespace Processor {
namespace {

constexpr const char kSource[] = "processor/format/form_szi";
constexpr std::int32_t DISK_SIZE_FORMAT_COUNT = 4;

// Fetched once per process at first need; a later language change keeps them.
const String* UnitTexts() {
  // The order must follow the unit numbers, since the texts are indexed by unit.
  static const String texts[DSU__SIZE] = {
      String(GetMessageText(MSG_SIZE_UNIT_BYTES)), String(GetMessageText(MSG_SIZE_UNIT_KB)),
      String(GetMessageText(MSG_SIZE_UNIT_MB)),    String(GetMessageText(MSG_SIZE_UNIT_GB)),
      String(GetMessageText(MSG_SIZE_UNIT_TB)),
  };
  return texts;
}

// Both the unit names and the text to parse go through here, so that they compare without regard
// to case.
String UpperCase(const String& text) {
  icu::UnicodeString unicode(reinterpret_cast<const char16_t*>(text.Terminated()),
                             static_cast<std::int32_t>(text.Length()));
  unicode.toUpper();
  return String(reinterpret_cast<const UChar16*>(unicode.getBuffer()), static_cast<std::size_t>(unicode.length()));
}

String Trimmed(const String& text) {
  std::size_t begin = 0;
  std::size_t end = text.Length();
  while (begin < end && u_isUWhiteSpace(text[begin])) ++begin;
  while (end > begin && u_isUWhiteSpace(text[end - 1])) --end;
  return String(text.Terminated() + begin, end - begin);
}

// Reports an index outside its table; true when it is inside.
bool InTable(std::int32_t index, std::int32_t size, const char* expression, std::uint32_t line) {
  if (index >= 0 && index < size) return true;
  AssertFailed(expression, kSource, line);
  return false;
}

// Writes byte counts with a unit and reads them back. Units are steps of 1024, and the tables
// filled in the constructor are indexed by unit. Formatting runs from ChooseUnit through
// FractionDigits to the formatter for that many digits.
class SizeFormatImpl final : public SizeFormat {
 public:
  SizeFormatImpl() : m_parser(CreateNumberFormat(0)) {
    for (std::int32_t i = 0; i < DISK_SIZE_FORMAT_COUNT; ++i) {
      // One formatter for each number of fraction digits from 0 to 3, so formatting never has to
      // change a setting.
      m_formatters[i] = CreateNumberFormat(0);
      m_formatters[i]->SetMaximumFractionDigits(i);
    }
    const String* texts = UnitTexts();
    double multiplier = 1;
    for (std::int32_t u = 0; u < DSU__SIZE; ++u) {
      m_unitNames[u] = UpperCase(Trimmed(texts[u]));
      m_multipliers[u] = multiplier;
      // A unit is used up to 999 of it, not 1023, which keeps the number short: 999 stays in
      // bytes, while 1000 becomes 0.977 of a KB.
      m_thresholds[u] = 999 * multiplier;
      multiplier *= 1024;
    }
  }

  std::int32_t Format(String& out, std::int32_t unit, std::int32_t digits, double value) override {
    out.Clear();
    // The unit has to be settled before the digits, which depend on the value in that unit.
    if (unit == DSU__SIZE) unit = ChooseUnit(DSU_BYTES, value);
    if (digits == -1) digits = FractionDigits(unit, -1, value);
    // Out is already cleared, so a bad digit count or unit gives an empty text and 0.
    if (!InTable(digits, DISK_SIZE_FORMAT_COUNT, "tmpIndex < DISK_SIZE_FORMAT_COUNT", 218)) return 0;
    if (!InTable(unit, DSU__SIZE, "tmpDsu < DSU__SIZE", 224)) return 0;
    Variant number;
    number.SetDouble(value / m_multipliers[unit]);
    String digitsText;
    if (m_formatters[digits]->Format(digitsText, number, 0) > 0) out.Append(digitsText);
    out.Append(UnitTexts()[unit]);
    return static_cast<std::int32_t>(out.Length());
  }

  // Reads a number, skips spaces and looks for a unit name, which takes precedence over the unit
  // passed in. With a "." decimal separator and "MB" as a name, "1.5 MB" uses 6 units and gives
  // 1572864.
  double Parse(const String& text, std::int32_t* consumed, std::int32_t unit) override {
    const String upper = UpperCase(text);
    std::int32_t used = 0;
    double value = m_parser->Parse(upper, &used);
    // Zero is the same in every unit, so the name is not read: "0 KB" consumes 1. Text without a
    // number also ends here, with 0 consumed.
    if (value == 0) {
      if (consumed) *consumed = used;
      return 0;
    }
    std::size_t position = static_cast<std::size_t>(used);
    if (position > 0) {
      while (position < upper.Length() && upper[position] == ' ') ++position;
      std::int32_t found = -1;
      // Tried from the largest unit down, so if two names fit the text the larger unit wins.
      for (std::int32_t u = DSU_TB; u >= DSU_BYTES && found < 0; --u) {
        const String& name = m_unitNames[u];
        // An empty name would match any text, and the length test keeps the comparison inside the
        // string.
        if (!name.IsEmpty() && upper.Length() - position >= name.Length() &&
            std::memcmp(upper.Terminated() + position, name.Terminated(), name.Length() * sizeof(UChar16)) == 0)
          found = u;
      }
      if (found >= 0) {
        position += m_unitNames[found].Length();
        unit = found;
      } else if (unit == DSU__SIZE) {
        // With neither a name in the text nor a unit from the caller the number has no scale;
        // consumed is left unwritten.
        return 0;
      }
    }
    if (!InTable(unit, DSU__SIZE, "tmpDsu < DSU__SIZE", 230)) return 0;
    if (consumed) *consumed = static_cast<std::int32_t>(position);
    return value * m_multipliers[unit];
  }

  // Takes the smallest unit whose threshold reaches the value, or TB when none does, and never one
  // below minUnit. Negative values stay under the first threshold and so count as bytes.
  std::int32_t ChooseUnit(std::int32_t minUnit, double value) override {
    std::int32_t unit = DSU_TB;
    for (std::int32_t u = DSU_BYTES; u < DSU_TB; ++u) {
      if (m_thresholds[u] >= value) {
        unit = u;
        break;
      }
    }
    return unit < minUnit ? minUnit : unit;
  }

  // Keeps about four significant digits: 3 fraction digits below 10, 2 below 100, 1 below 1000 and
  // none from there on.
  std::int32_t FractionDigits(std::int32_t unit, std::int32_t maxDigits, double value) override {
    if (unit == DSU__SIZE) unit = ChooseUnit(DSU_BYTES, value);
    if (!InTable(unit, DSU__SIZE, "tmpDsu < DSU__SIZE", 236)) return 0;
    const double r = value / m_multipliers[unit];
    std::uint32_t digits = 3;
    if (r >= 1000)
      digits = 0;
    else if (r >= 100)
      digits = 1;
    else if (r >= 10)
      digits = 2;
    // As unsigned, a maxDigits of -1 becomes the largest value and so sets no limit.
    const auto limit = static_cast<std::uint32_t>(maxDigits);
    return static_cast<std::int32_t>(digits < limit ? digits : limit);
  }

  std::int32_t FormatToBuffer(UChar16* dest, std::int32_t capacity, std::int32_t unit, std::int32_t digits,
                              double value) override {
    String text;
    Format(text, unit, digits, value);
    const auto length = static_cast<std::int32_t>(text.Length());
    // A text that does not fit leaves dest untouched, and the returned length tells the caller how
    // much room is needed.
    if (capacity >= 0 && length <= capacity) {
      if (length) std::memcpy(dest, text.Terminated(), static_cast<std::size_t>(length) * sizeof(UChar16));
      if (length < capacity) dest[length] = 0;
    }
    return length;
  }

 private:
  std::unique_ptr<NumberFormat> m_parser;
  std::unique_ptr<NumberFormat> m_formatters[DISK_SIZE_FORMAT_COUNT];
  String m_unitNames[DSU__SIZE];
  double m_multipliers[DSU__SIZE] = {};
  double m_thresholds[DSU__SIZE] = {};
};

// Hours are not wrapped into days, so 90000000 ms gives "25:00:00". With milliseconds, 3725042
// gives "01:02:05.042".
class TimeSpanFormatImpl final : public TimeSpanFormat {
 public:
  std::int32_t Format(String& out, std::uint32_t milliseconds, bool withMilliseconds) override {
    out.Clear();
    // Plain digits without grouping, so the result does not depend on the locale.
    NumberFormatHEX decimal(10);
    auto append = [&](std::uint64_t number, std::int32_t minDigits) {
      Variant value;
      value.SetULong(number);
      String digits;
      decimal.Format(digits, value, minDigits);
      out.Append(digits);
    };
    append(milliseconds / 3600000, 2);
    out.Append(static_cast<UChar16>(':'));
    append(milliseconds % 3600000 / 60000, 2);
    out.Append(static_cast<UChar16>(':'));
    append(milliseconds % 60000 / 1000, 2);
    if (withMilliseconds) {
      out.Append(static_cast<UChar16>('.'));
      append(milliseconds % 1000, 3);
    }
    return static_cast<std::int32_t>(out.Length());
  }
};

}  // namespace

std::unique_ptr<SizeFormat> CreateSizeFormat() { return std::make_unique<SizeFormatImpl>(); }

std::unique_ptr<TimeSpanFormat> CreateTimeSpanFormat() { return std::make_unique<TimeSpanFormatImpl>(); }

}  // namespace Processor
