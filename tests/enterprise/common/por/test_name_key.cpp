/*
 * Pins how names are hashed and stored and how units map to type indexes and names. A key built
 * from a literal keeps the caller's pointer and a precomputed hash, while one built by FromText
 * owns its text and reports hash 0. Two keys of equal text can therefore carry different hashes,
 * which any lookup has to allow for.
 */
#include <gtest/gtest.h>

#include "enterprise/common/por/name_key.h"
#include "enterprise/common/por/value_type.h"
#include "tests/enterprise/common/por/test_units.h"

namespace {

using namespace PorTest;

// The results fit a 64-bit fold from h = 0: h ^= byte + 0x9E3779B9 + (h << 6) + (h >> 2). One NUL
// byte thus leaves just the constant, and no bytes leave 0.
TEST(HashName, KnownValues) {
  EXPECT_EQ(Por::HashName("", 0), 0u);
  EXPECT_EQ(Por::HashName("\0", 1), 0x9E3779B9u);
  EXPECT_EQ(Por::HashName("abc", 3), 0xA16FB515711u);
  // A literal key hashes its bytes with the terminating NUL.
  EXPECT_EQ(Por::NameKey("first").GetHash(), 0x29B554D5E7C229D0u);
  EXPECT_EQ(Por::NameKey("first").GetHash(), Por::HashName("first", 6));
}

TEST(NameKey, RunTimeKeysOwnTheirTextAndHashZero) {
  Por::NameKey key = Por::NameKey::FromText("built at run time, longer than a small buffer");
  EXPECT_EQ(key.GetHash(), 0u);
  Por::NameKey copy = key;
  Por::NameKey moved = std::move(key);
  for (const Por::NameKey* k : {&copy, &moved}) {
    EXPECT_STREQ(k->GetName(), "built at run time, longer than a small buffer");
    EXPECT_TRUE(k->OwnsName());
  }
  // Each copy points into its own storage.
  EXPECT_NE(copy.GetName(), moved.GetName());
  // Short text may sit inside the key object itself, as std::string does it, so a move that merely
  // carried the old pointer over would leave the new key naming the source's storage.
  Por::NameKey small = Por::NameKey::FromText("s");
  Por::NameKey smallMoved = std::move(small);
  EXPECT_STREQ(smallMoved.GetName(), "s");
}

TEST(NameKey, LiteralCopiesSharePointerAndHash) {
  static const char kLiteral[] = "Searchable";
  Por::NameKey key(kLiteral);
  Por::NameKey copy = key;
  Por::NameKey assigned;
  assigned = key;
  // Compares addresses, not characters: the literal must outlive the keys made from it.
  EXPECT_EQ(copy.GetName(), kLiteral);
  EXPECT_EQ(assigned.GetName(), kLiteral);
  // Ten letters and the NUL make 11.
  EXPECT_EQ(copy.GetHash(), Por::HashName(kLiteral, 11));
  EXPECT_FALSE(copy.OwnsName());
  Por::NameKey empty;
  EXPECT_STREQ(empty.GetName(), "");
  EXPECT_EQ(empty.GetHash(), 0u);
}

TEST(ValueType, NamesAndIndexes) {
  const char* names[] = {"nil",    "boolean", "byte", "sbyte", "word",   "sword", "dword", "sdword",   "qword",
                         "sqword", "double",  "blob", "guid",  "string", "error", "array", "composite"};
  for (int i = 0; i < 17; ++i) EXPECT_EQ(Por::Util::GetValueTypeName(i), U(names[i])) << i;
  // Past the last name, 16 for composite, the index itself is written in decimal.
  EXPECT_EQ(Por::Util::GetValueTypeName(17), U("17"));
  EXPECT_EQ(Por::Util::GetValueTypeName(123), U("123"));

  const Ptr units[] = {Nil(),      Bool(true), Byte(1),  SByte(1),  Word(1),   SWord(1),
                       DWord(1),   Int(1),     QWord(1), SQWord(1), Double(1), BlobOf({1}),
                       GuidOf({}), Str("s"),   Err({}),  Arr({}),   Comp({}),  NoValue()};
  // Runs to 17, one past the named types, because a unit without a value has that index.
  for (int i = 0; i <= 17; ++i) EXPECT_EQ(Por::Util::GetValueTypeIndex(*units[i]), i);
}

}  // namespace
