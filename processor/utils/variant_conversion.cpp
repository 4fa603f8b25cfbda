// A variant's value as text and as a number.
#include <unicode/uchar.h>

#include <vector>

#include "core/common/base64.h"
#include "processor/utils/formatters_holder.h"
#include "processor/utils/processor_string.h"
#include "processor/utils/variant.h"
#include "processor/utils/variant_formatting.h"

namespace Processor {
namespace {

[[noreturn]] void ThrowConversionError(const Variant& value, Variant::Type target) {
  Common::Error error;
  FormatConversionError(error, value, target);
  throw Variant::Error(error);
}

// The value interface of a TInterface variant asked for the wanted tag; the
// answer must carry that tag.
bool AskValueInterface(const Variant& value, Variant::Type wanted, Variant& answer) {
  InterfacePointer object = value.GetInterface();
  InterfacePointer found = FindInterface(object, kValueInterfaceId);
  if (!found) return false;
  if (!found.table->GetValue) {
    ReleaseInterface(found);
    return false;
  }
  try {
    found.table->GetValue(found.object, wanted, answer);
  } catch (...) {
    ReleaseInterface(found);
    throw;
  }
  // Released before the tag check, because CheckType throws on a wrong tag and the reference would
  // then be lost.
  ReleaseInterface(found);
  CheckType(answer, wanted);
  return true;
}

// Takes in more than ASCII blanks: U+00A0, for example, passes through the ICU property.
bool IsSpace(UChar16 unit) { return unit == ' ' || (unit >= 0x09 && unit <= 0x0D) || u_isUWhiteSpace(unit); }

// Trims the text, picks a parser by its prefix and accepts the number only when the whole trimmed
// text was consumed. The variant itself serves just for the error.
double ParseNumberText(const Variant& value, const String& text) {
  std::size_t begin = 0;
  std::size_t end = text.Length();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  // A digit must come first, so "-5", "+5", ".5" and blank text throw before a parser sees them.
  if (begin == end || text[begin] < '0' || text[begin] > '9') ThrowConversionError(value, Variant::TDouble);
  const String trimmed(text.Terminated() + begin, end - begin);
  // Only a lower-case x selects the hex parser; "0X1F" goes to the decimal one.
  const bool hex = trimmed.Length() >= 2 && trimmed[0] == '0' && trimmed[1] == 'x';
  RefPtr<FormattersHolder> holder = Formatters::Get();
  std::int32_t consumed = 0;
  double number = (hex ? holder->Hex() : holder->Decimal()).Parse(trimmed, &consumed);
  // When the first parser stops early, say after 2 of 3 units, the size parser starts again from
  // the beginning and replaces both the number and the consumed count. If it stops early too, the
  // text is refused.
  if (static_cast<std::size_t>(consumed) != trimmed.Length())
    number = holder->Size().Parse(trimmed, &consumed, DSU__SIZE);
  if (static_cast<std::size_t>(consumed) != trimmed.Length()) ThrowConversionError(value, Variant::TDouble);
  return number;
}

String Base64Text(const BinaryBlock* block) {
  if (!block || block->length == 0) return String();
  // Four units for each group of three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8 units. The
  // division must come first, as it rounds down to whole groups.
  std::vector<UChar16> text((block->length + 2) / 3 * 4);
  UChar16* end = Base64Encode(block->data, block->data + block->length, text.data(), kBase64Alphabet, true);
  return String(text.data(), static_cast<std::size_t>(end - text.data()));
}

}  // namespace

String ToText(const Variant& value) {
  switch (value.GetType()) {
    case Variant::TString: return value.GetString();
    case Variant::TDate: return value.GetDate() == 0 ? String() : FormatVariantDate(value.GetDate());
    case Variant::TBool: return String().AppendAscii(value.GetBool() ? "true" : "false");
    case Variant::TDouble:
    case Variant::TLong:
    case Variant::TULong: {
      String text;
      Formatters::Get()->Icu().Format(text, value, 0);
      return text;
    }
    case Variant::TLong64:
    case Variant::TULong64: {
      String text;
      Formatters::Get()->Decimal().Format(text, value, 0);
      return text;
    }
    case Variant::TInterface: {
      Variant answer;
      // An object without a usable value interface leaves the switch and ends in the conversion
      // error; an answer with the wrong tag throws the get-value error instead.
      if (!AskValueInterface(value, Variant::TString, answer)) break;
      return answer.GetString();
    }
    case Variant::TBinary: return Base64Text(value.GetBinary());
    case Variant::TIdentifier: return MakeProcessorString(value.GetIdentifier());
    case Variant::TEmpty: return String();
    // TVariant and TError have no text form and end in the conversion error.
    default: break;
  }
  ThrowConversionError(value, Variant::TString);
}

double ToDouble(const Variant& value) {
  switch (value.GetType()) {
    case Variant::TDate: return value.GetDate();
    case Variant::TDouble: return value.GetDouble();
    case Variant::TLong: return static_cast<double>(value.GetLong());
    // A double holds integers exactly up to 2^53; beyond that the cast rounds, so 9007199254740993
    // becomes 9007199254740992.
    case Variant::TLong64: return static_cast<double>(value.GetLong64());
    case Variant::TULong: return static_cast<double>(value.GetULong());
    case Variant::TULong64: return static_cast<double>(value.GetULong64());
    case Variant::TBool: return value.GetBool() ? 1 : 0;
    case Variant::TString: return ParseNumberText(value, value.GetString());
    case Variant::TIdentifier: return ParseNumberText(value, MakeProcessorString(value.GetIdentifier()));
    case Variant::TInterface: {
      Variant answer;
      if (!AskValueInterface(value, Variant::TDouble, answer)) break;
      return answer.GetDouble();
    }
    // TEmpty and TBinary land here as well as TVariant and TError: an empty variant has a text,
    // the empty one, but is not taken as 0.
    default: break;
  }
  ThrowConversionError(value, Variant::TDouble);
}

}  // namespace Processor
