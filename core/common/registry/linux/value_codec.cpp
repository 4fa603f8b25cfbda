/*
 * Converts registry values to and from the type name and quoted text kept in a key file. Serialize
 * picks both by the variant's active alternative; Deserialize strips the quotes and picks the
 * decoder by type name. Numbers are stored in decimal, string lists joined by line feeds and
 * binary data in Base64. The functions keep no state between calls.
 */
#include "core/common/registry/linux/value_codec.h"

#include <limits>

#include "core/common/base64.h"
#include "core/include/common/registry/registry_errors.h"

namespace Common::Registry {
namespace {

Common::UString U(const char* ascii) { return Common::UString(ascii, ascii + std::char_traits<char>::length(ascii)); }

// Indexed by RegValueVariant::index(), so the order must match the variant's alternatives. Key
// files store these names, and Deserialize compares against the same spellings.
const char* const kTypeNames[] = {"TString", "TMultiString", "Tdword", "Tqword", "TBinaryValue"};

Common::UString Decimal(std::uint64_t number) {
  Common::UString digits;
  // Digits emerge lowest first and are therefore put in front: 42 yields "2", then "42". Testing
  // at the end lets zero produce "0" instead of nothing.
  do {
    digits.insert(digits.begin(), static_cast<Common::UChar16>(u'0' + number % 10));
    number /= 10;
  } while (number != 0);
  return digits;
}

// As the C locale's stream extraction of an unsigned number reads it: white
// space skipped, a sign accepted (minus negates modulo the type's range), a
// number beyond the type fails, and the digits must end the payload.
template <class Number>
bool ParseUnsigned(const Common::UString& payload, Number& out) {
  std::size_t i = 0;
  auto narrow = [&](std::size_t at) { return static_cast<unsigned char>(payload[at] & 0xFF); };
  while (i < payload.size() && (narrow(i) == ' ' || (narrow(i) >= '\t' && narrow(i) <= '\r'))) ++i;
  bool negative = false;
  if (i < payload.size() && (narrow(i) == '+' || narrow(i) == '-')) negative = narrow(i++) == '-';
  // An empty payload, or one with only white space and a sign, is not a number.
  if (i == payload.size()) return false;
  Number value = 0;
  for (; i < payload.size(); ++i) {
    const unsigned char c = narrow(i);
    if (c < '0' || c > '9') return false;
    const Number digit = c - '0';
    // Tested before multiplying, so the value cannot wrap. For 32 bits, 429496729 followed by 5
    // gives the maximum 4294967295 and passes; followed by 6 the limit drops to 429496728 and the
    // parse fails.
    if (value > (std::numeric_limits<Number>::max() - digit) / 10) return false;
    value = static_cast<Number>(value * 10 + digit);
  }
  // "-1" read as a Tdword thus becomes 4294967295.
  out = negative ? static_cast<Number>(Number(0) - value) : value;
  return true;
}

}  // namespace

void Serialize(const RegValueVariant& value, Common::UString& type, Common::UString& text) {
  type = U(kTypeNames[value.index()]);
  Common::UString payload;
  switch (value.index()) {
    case 0: payload = std::get<0>(value); break;
    case 1:
      for (const Common::UString& part : std::get<1>(value)) {
        // The first part is recognised by address, not content, so empty or repeated strings still
        // get their separator. An empty list stores the same empty payload as a list of one empty
        // string.
        if (&part != &std::get<1>(value).front()) payload += u'\n';
        payload += part;
      }
      break;
    case 2: payload = Decimal(std::get<2>(value)); break;
    case 3: payload = Decimal(std::get<3>(value)); break;
    case 4: {
      const std::vector<std::uint8_t>& bytes = std::get<4>(value);
      // Four characters for each started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8.
      // The encoder's end pointer then sets the final length.
      payload.resize((bytes.size() + 2) / 3 * 4);
      Common::UChar16* end =
          Base64Encode(bytes.data(), bytes.data() + bytes.size(), payload.data(), kBase64Alphabet, true);
      payload.resize(static_cast<std::size_t>(end - payload.data()));
      break;
    }
  }
  text = Common::UString(1, u'"') + payload + Common::UChar16(u'"');
}

Common::Error Deserialize(const Common::UString& type, const Common::UString& text, RegValueVariant& out) {
  Common::UString payload = text;
  const std::size_t first = text.find(u'"');
  const std::size_t last = text.rfind(u'"');
  // Only the outermost quotes are removed, so quotes inside the payload need no escaping. Text
  // with fewer than two quotes is taken whole.
  if (first != Common::UString::npos && last != first) payload = text.substr(first + 1, last - first - 1);

  if (type == U("TString")) {
    out = payload;
  } else if (type == U("TMultiString")) {
    std::vector<Common::UString> parts;
    std::size_t start = 0;
    // Empty strings between line feeds are kept: "a", two line feeds and "b" give three parts.
    for (std::size_t lf; (lf = payload.find(u'\n', start)) != Common::UString::npos; start = lf + 1) {
      parts.push_back(payload.substr(start, lf - start));
    }
    // A line feed at the very end adds no empty string; an empty payload is one.
    if (start < payload.size() || parts.empty()) parts.push_back(payload.substr(start));
    out = std::move(parts);
  } else if (type == U("Tdword")) {
    std::uint32_t number = 0;
    if (!ParseUnsigned(payload, number)) return REG_ERROR(REG_ERROR_VALUE_READ);
    out = number;
  } else if (type == U("Tqword")) {
    std::uint64_t number = 0;
    if (!ParseUnsigned(payload, number)) return REG_ERROR(REG_ERROR_VALUE_READ);
    out = number;
  } else if (type == U("TBinaryValue")) {
    // Three bytes per full group of four characters, plus three for an incomplete last group. The
    // extra room also keeps the buffer non-empty for an empty payload, so a null end pointer can
    // only mean failure.
    std::vector<std::uint8_t> bytes(payload.size() / 4 * 3 + 3);
    std::uint8_t* end =
        Base64Decode(bytes.data(), payload.data(), payload.data() + payload.size(), kBase64DecodeTable, true);
    if (end == nullptr) return REG_ERROR(REG_ERROR_VALUE_READ);
    bytes.resize(static_cast<std::size_t>(end - bytes.data()));
    out = std::move(bytes);
  } else {
    return REG_ERROR(REG_ERROR_INVALID_VALUE_TYPE);
  }
  return Common::Error();
}

}  // namespace Common::Registry
