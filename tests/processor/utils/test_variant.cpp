/*
 * Exercises variants through copying, the string pools, type checks and conversion to text and to
 * double. Expected failures go through ErrorText, which turns a thrown Variant::Error into its
 * text and can hand back its location. The interface tests wrap a ValueObject in hand-made
 * function tables: kValueTable leads straight to GetValue, while kOwnerTable gets there by way of
 * Source, Query and Convert. Those three steps hand out the same object with one more reference
 * each time, and the tests count the references to see that all are given back.
 */
#include "processor/utils/variant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/utils/variant_allocator.h"
#include "tests/processor/text_helpers.h"
#include "tests/processor/variant_values.h"

namespace {

using Processor::Variant;

class VariantTest : public testing::Test {
 protected:
  // Expected texts such as 1/2/70 and 1,234,567 depend on the locale and the time zone, so both
  // are fixed before the first test.
  static void SetUpTestSuite() { UseEnglishLocaleAndUtc(); }
};

// Runs `call`, which must throw Variant::Error; its text.
template <class F>
std::string ErrorText(F call, Common::ErrorLocation* where = nullptr) {
  try {
    call();
  } catch (const Variant::Error& error) {
    EXPECT_EQ(error.GetCode(), 0xF0001u);
    if (where) *where = error.GetLocation();
    return Narrow(Processor::String(error.GetText()));
  }
  // Reached only when the call returned normally. ADD_FAILURE marks the test as failed but lets it
  // go on, and the caller gets an empty text.
  ADD_FAILURE() << "no error";
  return {};
}

TEST_F(VariantTest, CopiedStringOutlivesItsOriginal) {
  auto* original = new Variant(Text("kept text"));
  Variant copy(*original);
  EXPECT_NE(&copy.GetString(), &original->GetString()) << "a copy never shares its string";
  // If the copy merely pointed at the original's string, the read after this line would touch a
  // string already given up.
  delete original;
  EXPECT_EQ(Narrow(copy.GetString()), "kept text");
  Variant assigned;
  assigned = copy;
  // Through the alias this is a self-assignment: an operator that dropped its own string before
  // copying would lose the text.
  Variant& alias = assigned;
  assigned = alias;
  EXPECT_EQ(Narrow(assigned.GetString()), "kept text");
}

TEST_F(VariantTest, StringReturnedToAFullPoolIsDestroyed) {
  Processor::RefPtr<Variant::Allocator> allocator = Processor::VariantAllocator::Get();
  {
    std::vector<Variant> texts(20);
    std::vector<Variant> identifiers(20);
    for (int i = 0; i < 20; ++i) {
      texts[i].SetString(U("text " + std::to_string(i)));
      identifiers[i].SetIdentifier("id");
    }
    // Filling 20 variants has to drain whatever earlier tests left in the pool, so the count
    // starts from zero. Both this and the counts after the scope need a kPoolSize of at most 20.
    EXPECT_EQ(allocator->PooledStrings(), 0);
  }
  EXPECT_EQ(allocator->PooledStrings(), Variant::Allocator::kPoolSize);
  EXPECT_EQ(allocator->PooledIdentifiers(), Variant::Allocator::kPoolSize);
  // A pooled string comes back empty and takes the new text.
  Variant reused = Text("new");
  EXPECT_EQ(Narrow(reused.GetString()), "new");
  // Make fills a local variant; if returning it makes a copy, the extra string goes back, so just
  // one stays out of the pool.
  EXPECT_EQ(allocator->PooledStrings(), Variant::Allocator::kPoolSize - 1);
}

TEST_F(VariantTest, ToTextByTag) {
  // In Base64 the bytes 00 FF 61 give AP9h and the last byte, 62, gives Yg==, so the leading zero
  // byte must not end the data.
  const unsigned char bytes[] = {0x00, 0xFF, 'a', 'b'};
  auto block = Processor::BinaryBlock::Create(bytes, sizeof bytes);
  // The tag picks the format, not the value: 1234567 is grouped as a long but not as a long64. A
  // date of 0 gives empty text, while 86400000 ms is one day after the epoch and gives 1/2/70.
  const struct {
    const char* name;
    Variant value;
    Processor::String text;
  } cases[] = {
      {"date 0", Date(0), U("")},
      {"date", Date(86400000.0), U("1/2/70")},
      {"bool true", Make([](Variant& v) { v.SetBool(true); }), U("true")},
      {"bool false", Make([](Variant& v) { v.SetBool(false); }), U("false")},
      {"empty", Variant(), U("")},
      {"binary", Make([&](Variant& v) { v.SetBinary(block.Get()); }), U("AP9hYg==")},
      {"identifier", Make([](Variant& v) { v.SetIdentifier("caf\xC3\xA9"); }),
       [] {
         // An identifier's bytes become one unit each, so C3 and A9 stay apart here, whereas a
         // String built from the same bytes joins them into 0xE9.
         Processor::String s = U("caf");
         s.Append(0xC3).Append(0xA9);
         return s;
       }()},
      {"string", Text("as is"), U("as is")},
      {"long", Long(1234567), U("1,234,567")},
      {"double", Double(2.5), U("2.5")},
      {"long64", Long64(1234567), U("1234567")},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(Processor::ToText(c.value) == c.text) << c.name << ": " << Narrow(Processor::ToText(c.value));
}

TEST_F(VariantTest, ToTextOfAnErrorOrVariantThrows) {
  Variant error;
  error.SetError(Common::Error(0x40011, "gone", DORNICK_ERROR_HERE));
  Common::ErrorLocation where{};
  const std::string text = ErrorText([&] { Processor::ToText(error); }, &where);
  // The middle of the message comes from the error itself, so only the start and the end are
  // pinned.
  EXPECT_EQ(text.rfind("Failed to convert from TError('", 0), 0u) << text;
  EXPECT_NE(text.find("') to TString."), std::string::npos) << text;
  EXPECT_STREQ(where.file, "processor/utils/variant");
  EXPECT_STREQ(where.function, "FormatConversionError");
  EXPECT_EQ(where.line, 39u);

  Variant other;
  other.SetVariant();
  EXPECT_EQ(ErrorText([&] { Processor::ToText(other); }), "Failed to convert from TVariant('<unknown>') to TString.");
}

TEST_F(VariantTest, ToDoubleByTag) {
  // The numbers are compared exactly. The largest 64-bit value has no double of its own, but the
  // literal and the converted value both round to 2^64 and so still match.
  const struct {
    const char* name;
    Variant value;
    double number;
  } cases[] = {
      {"12", Text("12"), 12},
      {"0x1F", Text("0x1F"), 31},
      {"spaces", Text(" 7 "), 7},
      {"identifier", Make([](Variant& v) { v.SetIdentifier("42"); }), 42},
      {"bool", Make([](Variant& v) { v.SetBool(true); }), 1},
      {"long", Long(-3), -3},
      {"ulong64", ULong64(~0ull), 18446744073709551615.0},
      {"date", Date(1500), 1500},
  };
  for (const auto& c : cases) EXPECT_EQ(Processor::ToDouble(c.value), c.number) << c.name;

  EXPECT_EQ(ErrorText([] { Processor::ToDouble(Text("abc")); }), "Failed to convert from TString('abc') to TDouble.");
  // Text is held to stricter rules than numbers: "-1" and "1.5" must throw, although a long of -3
  // converts. ErrorText records a failure for each text that converts after all.
  for (const char* bad : {"", " ", "12abc", "-1", "1.5", "12 XB"}) ErrorText([&] { Processor::ToDouble(Text(bad)); });
  EXPECT_EQ(ErrorText([] { Processor::ToDouble(Variant()); }), "Failed to convert from TEmpty('<void>') to TDouble.");
}

TEST_F(VariantTest, CheckTypeNamesBothTags) {
  Variant five;
  five.SetLong(5);
  Common::ErrorLocation where{};
  EXPECT_EQ(ErrorText([&] { Processor::CheckType(five, Variant::TString); }, &where),
            "Failed to get value of type 'TString' from value TLong('5').");
  EXPECT_STREQ(where.file, "processor/utils/variant");
  EXPECT_STREQ(where.function, "FormatGetValueError");
  EXPECT_EQ(where.line, 46u);
  EXPECT_NO_THROW(Processor::CheckType(five, Variant::TLong));
  EXPECT_EQ(five.GetLong(), 5);
}

// A test object that answers the value interface either itself or through
// its property source, whose record must be converted.
struct ValueObject {
  // Starts at 1 for the test itself. The object lives on the test's stack, so Release only counts
  // down and never deletes.
  int references = 1;
  Processor::Variant::Type answerTag = Variant::TString;
};

void AddRef(void* object) { ++static_cast<ValueObject*>(object)->references; }
void Release(void* object) { --static_cast<ValueObject*>(object)->references; }

void GetValue(void* object, std::int32_t wanted, Variant& out) {
  auto* self = static_cast<ValueObject*>(object);
  // With answerTag set to TLong the wanted type is ignored, which lets a test provoke an answer of
  // the wrong type.
  if (self->answerTag == Variant::TLong)
    out.SetLong(8);
  else if (wanted == Variant::TString)
    out.SetString(U("value text"));
  else
    out.SetDouble(2.5);
}

// The tables name functions that in turn need the tables' addresses, so the tables are declared
// first; a const object without an initializer needs extern for that.
extern const Processor::InterfaceTable kValueTable, kRecordTable, kSourceTable, kOwnerTable, kBareTable;

Processor::InterfacePointer Source(void* object) {
  AddRef(object);
  return {object, &kSourceTable};
}
Processor::InterfacePointer Query(void* object, std::uint32_t id) {
  // An unknown id gets an empty pointer and takes no reference, so the caller has nothing to
  // release.
  if (id != Processor::kValueInterfaceId) return {};
  AddRef(object);
  return {object, &kRecordTable};
}
Processor::InterfacePointer Convert(void* object, std::uint32_t id) {
  AddRef(object);
  return {object, &kValueTable};
}

const Processor::InterfaceTable kValueTable = {
    Processor::kValueInterfaceId, AddRef, Release, nullptr, nullptr, nullptr, GetValue, nullptr, nullptr};
const Processor::InterfaceTable kRecordTable = {0x0BADC0DE, AddRef,  Release, nullptr, nullptr,
                                                Convert,    nullptr, nullptr, nullptr};
const Processor::InterfaceTable kSourceTable = {0x50000001, AddRef,  Release, nullptr, Query,
                                                nullptr,    nullptr, nullptr, nullptr};
const Processor::InterfaceTable kOwnerTable = {0x12345678, AddRef,  Release, Source, nullptr,
                                               nullptr,    nullptr, nullptr, nullptr};
const Processor::InterfaceTable kBareTable = {0x12345678, AddRef,  Release, nullptr, nullptr,
                                              nullptr,    nullptr, nullptr, nullptr};

TEST_F(VariantTest, InterfaceAnswersThroughItsValueInterface) {
  for (const Processor::InterfaceTable* table : {&kValueTable, &kOwnerTable}) {
    ValueObject object;
    {
      Variant v;
      v.SetInterface(&object, table);
      Variant copy(v);
      // One reference is the test's own, one belongs to v and one to its copy.
      EXPECT_EQ(object.references, 3);
      EXPECT_EQ(Narrow(Processor::ToText(copy)), "value text");
      EXPECT_EQ(Processor::ToDouble(copy), 2.5);
      // From here on GetValue answers with the long 8 even when text is wanted. The error this
      // raises must not leak the references taken on the way.
      object.answerTag = Variant::TLong;
      EXPECT_EQ(ErrorText([&] { Processor::ToText(v); }),
                "Failed to get value of type 'TString' from value TLong('8').");
    }
    EXPECT_EQ(object.references, 1) << "every reference taken is released";
  }
}

TEST_F(VariantTest, InterfaceWithoutValueInterfaceDoesNotConvert) {
  ValueObject object;
  Variant bare;
  bare.SetInterface(&object, &kBareTable);
  Variant none;
  // AddRef would write through the null object, so the variant must not call it here.
  none.SetInterface(nullptr, &kValueTable);
  ErrorText([&] { Processor::ToText(bare); });
  ErrorText([&] { Processor::ToDouble(bare); });
  ErrorText([&] { Processor::ToText(none); });
  // The test's own reference and the one held by bare; the failed conversions must leave none
  // behind.
  EXPECT_EQ(object.references, 2);
}

}  // namespace
