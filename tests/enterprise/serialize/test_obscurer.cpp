// The Blowfish obscurer: round trips, stored-form lengths and invalid forms.
#include <gtest/gtest.h>

#include "enterprise/serialize/obscurer.h"

namespace {

// Checks the Blowfish obscurer from both ends: texts must survive Obscure followed by Unobscure,
// malformed stored forms must give an empty text, and raw bytes must come back from Encrypt and
// Decrypt. To reach the checks that lie behind the decoding, the invalid-form test seals chosen
// bytes with Encrypt and encodes them as Base64 itself before handing them to Unobscure.
Common::UString U(const std::u16string& text) { return Common::UString(text.begin(), text.end()); }

}  // namespace

TEST(Obscurer, RoundTripsAndLengths) {
  auto obscurer = Serialization::CreateBlowfishObscurer();
  struct Row {
    std::u16string text;
    // Zero leaves the length unchecked. The others fit 22 bytes for the empty text plus two per
    // code unit: 22 and 24 bytes both take 32 Base64 characters, 26 take 36.
    std::size_t length;
  };
  const Row rows[] = {{u"", 32}, {u"x", 32}, {u"xy", 36}, {u"p\u00e4ss \u20ac\U0001F511", 0}, {u"secret", 0}};
  for (const Row& row : rows) {
    const Common::UString stored = obscurer->Obscure(U(row.text));
    if (row.length) {
      EXPECT_EQ(stored.size(), row.length);
    }
    EXPECT_EQ(obscurer->Unobscure(stored), U(row.text));
  }
  // Whitespace inside a stored form is ignored.
  Common::UString spaced;
  for (unsigned short unit : obscurer->Obscure(U(u"spaced"))) {
    spaced.push_back(unit);
    spaced += U(u"\t\n\r ");
  }
  EXPECT_EQ(obscurer->Unobscure(spaced), U(u"spaced"));
  EXPECT_EQ(&Serialization::GetDefaultObscurer(), &Serialization::GetDefaultObscurer());
  // A form made by one instance must open in another, so the key cannot belong to a single object.
  EXPECT_EQ(Serialization::GetDefaultObscurer().Unobscure(obscurer->Obscure(U(u"both"))), U(u"both"));
}

TEST(Obscurer, InvalidFormsGiveTheEmptyText) {
  auto obscurer = Serialization::CreateBlowfishObscurer();
  const Common::UString valid = obscurer->Obscure(U(u"value"));
  Common::UString badUnit = valid;
  badUnit[3] = 0x0100 | '*';  // low byte no Base64 character
  const std::vector<std::uint8_t> oddBytes(23, 0x41), shortBytes(22, 0x41);
  auto base64 = [&](const std::vector<std::uint8_t>& bytes) {
    // Obscure the raw bytes' Base64 through the cipher's inverse: encrypt.
    const std::vector<std::uint8_t> sealed = obscurer->Encrypt(bytes);
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Common::UString out;
    std::size_t i = 0;
    for (; i + 3 <= sealed.size(); i += 3) {
      const unsigned v = sealed[i] << 16 | sealed[i + 1] << 8 | sealed[i + 2];
      for (int s = 18; s >= 0; s -= 6) out.push_back(static_cast<unsigned short>(alphabet[(v >> s) & 63]));
    }
    // 23 bytes leave two after seven groups and end in one fill character, 22 leave one and end in
    // two, 24 leave none.
    if (sealed.size() - i == 2) {
      const unsigned v = sealed[i] << 16 | sealed[i + 1] << 8;
      for (int s = 18; s >= 6; s -= 6) out.push_back(static_cast<unsigned short>(alphabet[(v >> s) & 63]));
      out.push_back('=');
    } else if (sealed.size() - i == 1) {
      const unsigned v = sealed[i] << 16;
      for (int s = 18; s >= 12; s -= 6) out.push_back(static_cast<unsigned short>(alphabet[(v >> s) & 63]));
      out += U(u"==");
    }
    return out;
  };
  const Common::UString invalid[] = {
      U(u""),     badUnit, valid.substr(0, valid.find('=')) /* fill removed */, base64(oddBytes), base64(shortBytes),
      U(u"=AAA"),
  };
  for (const Common::UString& form : invalid) EXPECT_TRUE(obscurer->Unobscure(form).empty());
  // With 24 bytes a text does come out, which shows that the hand-built encoding is accepted and
  // that the refusals above come from the bytes inside.
  EXPECT_FALSE(obscurer->Unobscure(base64(std::vector<std::uint8_t>(24, 0x41))).empty());
}

TEST(Obscurer, RawBytes) {
  auto obscurer = Serialization::CreateBlowfishObscurer();
  const std::vector<std::uint8_t> a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, b = {1, 2, 3, 4, 5, 6, 7, 99};
  const std::vector<std::uint8_t> sealedA = obscurer->Encrypt(a), sealedB = obscurer->Encrypt(b);
  EXPECT_EQ(obscurer->Decrypt(sealedA), a);
  EXPECT_EQ(sealedA.size(), a.size());
  // The inputs first differ at the eighth byte, still inside the first 8-byte Blowfish block, yet
  // seven sealed bytes agree. Encrypting the block directly would change all of it; here a sealed
  // byte depends on no later input byte.
  EXPECT_TRUE(std::equal(sealedA.begin(), sealedA.begin() + 7, sealedB.begin()));
  EXPECT_TRUE(obscurer->Encrypt({}).empty());
  EXPECT_TRUE(obscurer->Decrypt({}).empty());
}
