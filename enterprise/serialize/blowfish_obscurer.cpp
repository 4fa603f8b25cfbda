/*
 * Turns text into an encrypted Base64 string and back, and offers the same cipher for raw bytes.
 * Obscure puts a fixed marker before the text, encrypts the UTF-16 bytes and encodes them;
 * Unobscure runs these steps backwards and drops the marker. The object holds no state of its own,
 * so calls do not depend on one another.
 */
#include <cstring>

#include "core/common/assert.h"
#include "enterprise/common/security/core/impl/scrambler_meta.h"
#include "enterprise/serialize/obscurer.h"
#include "enterprise/serialize/obscurer_marker.h"

namespace Serialization {
namespace {

constexpr std::size_t kMarkerUnits = 11;
// The literal's units are two bytes wide and its terminator counts as one more, hence the division
// and the added 1.
static_assert(sizeof(DORNICK_OBSCURER_MARKER_TEXT) / 2 == kMarkerUnits + 1, "the marker has 11 units");

std::vector<std::uint8_t> Cipher(const std::uint8_t* data, std::size_t size, Scrambler::Direction direction) {
  // Empty input never reaches the cipher and gives an empty result.
  if (size == 0) return {};
  const Core::SizedBuffer out = Scrambler::BlowfishCfbCrypt(data, size, direction);
  return std::vector<std::uint8_t>(out.data.get(), out.data.get() + out.size);
}

class BlowfishObscurer : public Obscurer {
 public:
  Common::UString Obscure(const Common::UString& text) override {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(2 * (kMarkerUnits + text.size()));
    // Writes the low byte first whatever the machine's byte order, so 0x0041 becomes 41 00;
    // Unobscure joins the pairs in the same order.
    auto put = [&](unsigned short unit) {
      bytes.push_back(static_cast<std::uint8_t>(unit));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    };
    for (std::size_t i = 0; i < kMarkerUnits; ++i) put(static_cast<unsigned short>(DORNICK_OBSCURER_MARKER_TEXT[i]));
    for (unsigned short unit : text) put(unit);
    std::vector<std::uint8_t> encrypted = Cipher(bytes.data(), bytes.size(), Scrambler::Direction::Encrypt);
    DORNICK_ASSERT_AT(!encrypted.empty(), "enterprise/serialize/blowfish_obscurer", 95);
    // Room for four characters per started group of three bytes: 26 bytes need 36 characters. The
    // resize below cuts the string to what the encoder wrote.
    std::string base64(4 * ((encrypted.size() + 2) / 3), '\0');
    char* end = Scrambler::EncodeBase64Chars(base64.data(), encrypted.data(), encrypted.data() + encrypted.size(),
                                             Scrambler::kBase64StandardAlphabet, true);
    base64.resize(static_cast<std::size_t>(end - base64.data()));
    return Common::UString(base64.begin(), base64.end());
  }

  Common::UString Unobscure(const Common::UString& stored) override {
    if (stored.empty()) return {};
    std::string narrow(stored.size(), '\0');
    // Base64 text is ASCII, so taking the low byte loses nothing of a string that Obscure made.
    for (std::size_t i = 0; i < stored.size(); ++i) narrow[i] = static_cast<char>(stored[i] & 0xFF);
    // An upper bound with a spare group for a partial tail: 36 characters reserve 30 bytes.
    std::vector<std::uint8_t> decoded(3 * (narrow.size() / 4) + 3);
    std::uint8_t* end = Scrambler::DecodeBase64Chars(decoded.data(), narrow.data(), narrow.data() + narrow.size(),
                                                     Scrambler::kBase64ClassTable, true);
    if (!end || end == decoded.data()) return {};
    decoded.resize(static_cast<std::size_t>(end - decoded.data()));
    const std::vector<std::uint8_t> plain = Cipher(decoded.data(), decoded.size(), Scrambler::Direction::Decrypt);
    if (plain.empty() || plain.size() % 2 != 0) return {};
    const std::size_t units = plain.size() / 2;
    // An obscured empty text holds just the marker and comes back empty, which a caller cannot
    // tell from input that failed to decode.
    if (units <= kMarkerUnits) return {};
    Common::UString text;
    text.reserve(units - kMarkerUnits);
    // The marker is skipped by its length; its units are not compared.
    for (std::size_t i = kMarkerUnits; i < units; ++i)
      text.push_back(static_cast<unsigned short>(plain[2 * i] | plain[2 * i + 1] << 8));
    return text;
  }

  std::vector<std::uint8_t> Encrypt(const std::vector<std::uint8_t>& bytes) override {
    return Cipher(bytes.data(), bytes.size(), Scrambler::Direction::Encrypt);
  }

  std::vector<std::uint8_t> Decrypt(const std::vector<std::uint8_t>& bytes) override {
    return Cipher(bytes.data(), bytes.size(), Scrambler::Direction::Decrypt);
  }
};

}  // namespace

Obscurer::~Obscurer() = default;

std::unique_ptr<Obscurer> CreateBlowfishObscurer() { return std::make_unique<BlowfishObscurer>(); }

}  // namespace Serialization
