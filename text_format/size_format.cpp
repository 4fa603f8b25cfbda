// Byte counts as a number and a unit, and back.
#include <unicode/unistr.h>

#include "core/common/assert.h"
#include "core/common/resource/message_table.h"
#include "text_format/formatters.h"

namespace TextFormat {
namespace {

constexpr const char kSource[] = "text_format/size_format";

// A text missing from the catalogue stays empty: sizes in that unit then show the bare number, and
// Parse skips the unit.
struct UnitTexts {
  UString texts[SU_SIZE];
  UnitTexts() {
    const MessageId ids[SU_SIZE] = {MSG_SIZE_UNIT_BYTES, MSG_SIZE_UNIT_KB, MSG_SIZE_UNIT_MB, MSG_SIZE_UNIT_GB,
                                    MSG_SIZE_UNIT_TB};
    for (std::int32_t u = 0; u < SU_SIZE; ++u) {
      const unsigned short* text = GetMessageText(ids[u]);
      if (text) texts[u] = text;
    }
  }
};

// A local static is built on the first call, so other static initialisers may call this before the
// variable below is set.
const UnitTexts& Units() {
  static const UnitTexts texts;
  return texts;
}

// Taken when the program starts: the catalogue of that moment stays in use
// for the texts whatever the language becomes.
[[maybe_unused]] const bool g_unitTextsFetched = (Units(), true);

UString UpperCase(const UString& text) {
  icu::UnicodeString unicode(reinterpret_cast<const char16_t*>(text.c_str()), static_cast<std::int32_t>(text.size()));
  unicode.toUpper();
  return UString(reinterpret_cast<const unsigned short*>(unicode.getBuffer()),
                 static_cast<std::size_t>(unicode.length()));
}

bool IsWhiteSpace(unsigned short unit) { return unit == ' ' || (unit >= 0x09 && unit <= 0x0D); }

UString TrimWhiteSpace(const UString& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsWhiteSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Scales by powers of 1024 and leaves the digits to one NumberFormat, which all the Format and
// Parse overloads share.
class SizeFormatImpl final : public SizeFormat {
 public:
  SizeFormatImpl() {
    CreateNumberFormat(m_number);
    double factor = 1;
    for (std::int32_t u = 0; u < SU_SIZE; ++u) {
      m_factors[u] = factor;
      // A unit is left once the value passes 999 of it, not 1023, so no more than three whole
      // digits appear below TB. 1000 bytes becomes about 0.977 KB.
      m_limits[u] = 999 * factor;
      // The display texts carry a leading space, as in " KB"; Parse skips spaces itself and
      // compares in upper case, so the names are stored trimmed and upper-cased.
      m_parseNames[u] = UpperCase(TrimWhiteSpace(Units().texts[u]));
      factor *= 1024;
    }
  }

  double GetUnitFactor(std::int32_t unit) override { return m_factors[Checked(unit)]; }

  UString GetUnitName(std::int32_t unit) override { return Units().texts[Checked(unit)]; }

  std::int32_t GetAutoUnit(double value) override {
    // Negative values pass the first test and stay in bytes.
    for (std::int32_t u = 0; u < SU_SIZE - 1; ++u)
      if (m_limits[u] >= value) return u;
    return SU_SIZE - 1;
  }

  // Keeps about four significant digits: 1.234, 12.34, 123.4, 1234.
  std::int32_t GetFractionDigits(double scaled) override {
    if (scaled >= 1000) return 0;
    if (scaled >= 100) return 1;
    if (scaled >= 10) return 2;
    return 3;
  }

  UString Format(double value) override { return Format(GetAutoUnit(value), value); }

  UString Format(std::int32_t unit, double value) override {
    unit = Checked(unit);
    return Render(unit, GetFractionDigits(value / m_factors[unit]), value);
  }

  // Differs from the unit overload only in argument order: Format(5.0, 2) asks for two digits,
  // Format(2, 5.0) for unit 2, MB.
  UString Format(double value, std::int32_t digits) override { return Format(GetAutoUnit(value), digits, value); }

  UString Format(std::int32_t unit, std::int32_t digits, double value) override {
    return Render(Checked(unit), digits, value);
  }

  // With English texts "1.5 KB" reads 3 units as the number, skips the space, matches KB, sets
  // value to 1536 and returns 6. Without a known unit the number counts as bytes and the spaces
  // after it are not included in the result.
  std::int32_t Parse(const UString& text, double& value) override {
    double number = 0;
    const std::int32_t read = m_number->Parse(text, number);
    if (read == 0) return 0;
    value = number;
    const UString upper = UpperCase(text);
    std::size_t position = static_cast<std::size_t>(read);
    while (position < upper.size() && upper[position] == ' ') ++position;
    for (std::int32_t u = 0; u < SU_SIZE; ++u) {
      const UString& name = m_parseNames[u];
      // Only the start is compared, so "10 KBytes" is taken as 10 KB and 5 is returned.
      if (!name.empty() && upper.compare(position, name.size(), name) == 0) {
        value = number * m_factors[u];
        return static_cast<std::int32_t>(position + name.size());
      }
    }
    return read;
  }

  // A unit name in the text is ignored: "5 MB" with unit 1 gives 5120 and returns 1.
  std::int32_t Parse(const UString& text, double& value, std::int32_t unit) override {
    unit = Checked(unit);
    const std::int32_t read = m_number->Parse(text, value);
    if (read) value *= m_factors[unit];
    return read;
  }

 private:
  // No caller passes a unit above 4; one is reported and taken as TB.
  static std::int32_t Checked(std::int32_t unit) {
    // Negative units are reported and become TB as well, which keeps the array indexes in range.
    if (unit >= 0 && unit < SU_SIZE) return unit;
    AssertFailed("unit < SU_SIZE", kSource, __LINE__);
    return SU_SIZE - 1;
  }

  UString Render(std::int32_t unit, std::int32_t digits, double value) {
    // Set before each number because the formatter still holds the digits of the previous call.
    m_number->SetMaximumFractionDigits(digits);
    return m_number->Format(value / m_factors[unit]) + Units().texts[unit];
  }

  std::unique_ptr<NumberFormat> m_number;
  double m_factors[SU_SIZE] = {};
  double m_limits[SU_SIZE] = {};
  UString m_parseNames[SU_SIZE];
};

}  // namespace

// Points into the static table, so the caller must not free it.
const UString* GetSizeUnitTexts() { return Units().texts; }

std::unique_ptr<SizeFormat>& CreateSizeFormat(std::unique_ptr<SizeFormat>& out) {
  out = std::make_unique<SizeFormatImpl>();
  return out;
}

}  // namespace TextFormat
