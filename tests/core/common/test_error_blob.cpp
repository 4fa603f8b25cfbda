/*
 * Checks the byte format of stored error chains in both directions: chains built in memory are
 * serialized and compared with bytes spelled out by hand, and handmade or damaged blobs are read
 * back. A blob is a version byte, then for each node a 4-byte code, an 8-byte id, a
 * zero-terminated text and properties that an empty name ends, with numbers in little-endian
 * order. Most malformed blobs are cut from the golden one, so a change of format starts there.
 */
#include "core/common/error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/common/text_conversion.h"

namespace {

using Common::Error;
using Common::ErrorLocation;
using Common::UString;

// Serialize hands the length back through size. The string is built with it because the blob holds
// zero bytes, where a plain C string would end.
std::string Blob(const Error& error) {
  std::uint32_t size = 0;
  const auto blob = Common::Error::Serialize(error, size);
  return std::string(reinterpret_cast<const char*>(blob.get()), size);
}

Error Read(const std::string& blob) {
  return Common::DeserializeErrorChain(reinterpret_cast<const unsigned char*>(blob.data()),
                                       static_cast<std::uint32_t>(blob.size()));
}

int Length(const Error& error) {
  int n = 0;
  for (const Common::ErrorInfo* node = error.GetInfo(); node; node = node->next) ++n;
  return n;
}

std::string Bytes(std::initializer_list<unsigned> bytes) {
  std::string out;
  for (unsigned b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

std::string Z(const char* text) { return std::string(text) + '\0'; }

// A property is a name, a type letter and a value: A is an 8-bit string, W is stored as UTF-8 and
// read as UTF-16, N is an 8-byte number. Must stay above kGolden, which is initialized from it.
const std::string kModuleProperty = Z("$module") + "A" + Z("dornick_Fennwave_lxa64_22750");

// An 8-bit text node with a full location and an errno node without one.
const std::string kGolden = Bytes({1}) +  // version
                            Bytes({0x11, 0x00, 0x04, 0x00, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}) + Z("hi") +
                            kModuleProperty + Z("$file") + "A" + Z("f.cpp") + Z("$func") + "A" + Z("Fn") + Z("$line") +
                            "N" + Bytes({3, 0, 0, 0, 0, 0, 0, 0}) + Bytes({0}) +  // end of node 1
                            Bytes({0xF1, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + Z("No such file or directory") +
                            Z("code") + "N" + Bytes({2, 0, 0, 0, 0, 0, 0, 0}) + kModuleProperty + Bytes({0});

Error GoldenError() {
  Error error(0x40011, "hi", ErrorLocation{0x1122334455667788ull, "f.cpp", "Fn", 3});
  // The empty location is why the second node of kGolden has eight zero bytes as its id and no
  // $file, $func or $line.
  error.AddPosixErrorAt(2, ErrorLocation{0, nullptr, nullptr, 0});
  return error;
}

TEST(ErrorBlob, GoldenBytesWrittenAndReadBack) {
  EXPECT_EQ(Blob(GoldenError()), kGolden);

  const Error back = Read(kGolden);
  ASSERT_EQ(Length(back), 2);
  EXPECT_EQ(back.GetCode(), 0x40011u);
  EXPECT_EQ(back.GetText(), ToUtf16("hi"));
  const ErrorLocation location = back.GetLocation();
  EXPECT_EQ(location.id, 0x1122334455667788ull);
  EXPECT_STREQ(location.file, "f.cpp");
  EXPECT_STREQ(location.function, "Fn");
  EXPECT_EQ(location.line, 3u);
  // Reading moves $file, $func and $line into the location, so they are no longer found as fields.
  EXPECT_STREQ(back.GetFieldNames(), "$module");
  EXPECT_STREQ(back.GetAnsi("$module"), "dornick_Fennwave_lxa64_22750");
  EXPECT_EQ(back.GetAnsi("$file"), nullptr);

  const Error reason = back.GetReason();
  EXPECT_EQ(reason.GetCode(), 0xFFF1u);
  EXPECT_EQ(reason.GetNumber("code"), 2);
  EXPECT_STREQ(reason.GetFieldNames(), "code,$module");
  EXPECT_EQ(reason.GetLocation().file, nullptr);
  EXPECT_EQ(reason.GetLocation().line, 0u);

  // The read-back chain writes the same bytes again.
  EXPECT_EQ(Blob(back), kGolden);
}

// A chain over the limit comes back one node longer than the limit, because a closing node with
// kErrorChainCutCode follows those that were read. With a limit of 1000, 1000 nodes come back
// whole, while 1001 and 40000 both come back as 1001.
TEST(ErrorBlob, LongChainIsCutAtTheNodeLimitWithANodeThatSaysSo) {
  const struct {
    std::uint32_t written;
    int read;
    bool cut;
  } cases[] = {{Common::kMaxReadErrorNodes, int(Common::kMaxReadErrorNodes), false},
               {Common::kMaxReadErrorNodes + 1, int(Common::kMaxReadErrorNodes) + 1, true},
               {40000, int(Common::kMaxReadErrorNodes) + 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    // The chain grows at its head, so this node stays last; it counts as the first of c.written,
    // hence the loop from 1.
    Error chain(0x2, "inner", ErrorLocation{1, "f.cpp", "Fn", 3});
    for (std::uint32_t i = 1; i < c.written; ++i) {
      Error head(0x1, "outer", ErrorLocation{1, "f.cpp", "Fn", 3});
      head.AddReason(chain);
      chain = head;
    }
    const Error read = Read(Blob(chain));
    EXPECT_EQ(Length(read), c.read);
    const Common::ErrorInfo* last = read.GetInfo();
    while (last->next) last = last->next;
    if (c.cut) {
      EXPECT_EQ(last->code, Common::kErrorChainCutCode);
      UString text;
      for (Error node = read; node; node = node.GetReason()) text = node.GetText();
      EXPECT_EQ(text, ToUtf16("The rest of the error chain was left out: no more than 1000 errors are read."));
    } else {
      EXPECT_EQ(last->code, 0x2u);
    }
  }
}

TEST(ErrorBlob, EmptyErrorIsTheVersionByte) {
  EXPECT_EQ(Blob(Error()), Bytes({1}));
  EXPECT_FALSE(Read(Bytes({1})));
}

// 0xD83D 0xDE00 is the surrogate pair of U+1F600, which is F0 9F 98 80 in UTF-8.
TEST(ErrorBlob, Utf16TextsOutsideTheBasicPlaneSurvive) {
  const unsigned short text[] = {'x', 0xD83D, 0xDE00, 0};
  Error error(0xE60001, text, ErrorLocation{7, "a", nullptr, 0});
  error.AddReason(Error(0x5, ErrorLocation{8, nullptr, "g", 9}));
  // A UTF-16 property comes back as the same UTF-16 through the read-back kind.
  const std::string wide =
      Bytes({1, 6, 0, 0, 0}) + std::string(8, '\0') + Z("") + Z("w") + "W" + Z("\xF0\x9F\x98\x80") + Bytes({0});
  const Error back = Read(Blob(error));
  ASSERT_EQ(Length(back), 2);
  EXPECT_EQ(back.GetText(), UString(text));
  EXPECT_EQ(back.GetLocation().function, nullptr);
  EXPECT_STREQ(back.GetReason().GetLocation().function, "g");
  EXPECT_EQ(back.GetReason().GetLocation().line, 9u);
  const Error withWide = Read(wide);
  ASSERT_NE(withWide.GetWide("w"), nullptr);
  EXPECT_EQ(UString(withWide.GetWide("w")), (UString{0xD83D, 0xDE00}));
  EXPECT_EQ(Blob(withWide), wide);
}

TEST(ErrorBlob, SourcePathsArePooled) {
  const Error a = Read(kGolden);
  const Error b = Read(kGolden);
  // Both sides are char pointers, so this compares addresses; equal names at two places would
  // fail.
  EXPECT_EQ(a.GetLocation().file, b.GetLocation().file);
}

// Names come from outside: the pool keeps a bounded number of bounded
// names, and a name it cannot keep leaves the location without one.
TEST(ErrorBlob, PoolOfSourcePathsIsBounded) {
  // Read before the flood of names, so that its file is already in the pool when that fills up.
  const Error known = Read(kGolden);
  auto withFile = [](const std::string& file) {
    return Read(Blob(Error(0x40011, "hi", ErrorLocation{7, file.c_str(), "Fn", 3})));
  };
  int kept = 0;
  for (int i = 0; i < 20000; ++i) {
    if (withFile("hostile/" + std::to_string(i) + ".cpp").GetLocation().file) ++kept;
  }
  EXPECT_LT(kept, 20000);
  EXPECT_EQ(withFile(std::string(5000, 'x')).GetLocation().file, nullptr);
  const Error again = Read(kGolden);
  EXPECT_EQ(again.GetLocation().file, known.GetLocation().file) << "names kept before stay";
  EXPECT_EQ(again.GetLocation().id, 0x1122334455667788ull);
  EXPECT_EQ(withFile("hostile/1.cpp").GetLocation().id, 7u) << "the id stays when the name is left out";
}

// A blob and the number of nodes that must survive it. The name also becomes part of the test
// name, so it may hold only letters, digits and underscores.
struct MalformedCase {
  const char* name;
  std::string blob;
  int nodes;
};

// GoogleTest finds this overload through the argument's type and prints the case by name instead
// of dumping its bytes.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class ErrorBlobMalformedTable : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(ErrorBlobMalformedTable, KeepsTheNodesBeforeTheFault) {
  const MalformedCase& c = GetParam();
  const Error error = Read(c.blob);
  EXPECT_EQ(Length(error), c.nodes);
  if (c.nodes > 0) {
    EXPECT_EQ(error.GetCode(), 0x40011u);
  }
}

// The version byte and the whole first node: F1 FF starts the second node's code 0xFFF1 and occurs
// nowhere earlier.
const std::string kFirst = kGolden.substr(0, kGolden.find(Bytes({0xF1, 0xFF})));
const std::string kNodeStart = Bytes({0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

// A faulty node is dropped whole and reading stops there, so the count is 0 or 1. Offsets into
// kGolden: 1 version byte, 4 of code and 8 of id make 13, and "hi" with its zero ends at 16. Thus
// 15 bytes lose the terminator of the text, 30 end inside the value of $module, and kFirst less 4
// loses the closing zero and 3 of the 8 bytes of $line.
INSTANTIATE_TEST_SUITE_P(
    Blobs, ErrorBlobMalformedTable,
    ::testing::Values(
        MalformedCase{"empty", "", 0}, MalformedCase{"wrong_version", "\x02" + kGolden.substr(1), 0},
        MalformedCase{"only_code_and_id", kGolden.substr(0, 13), 0},
        MalformedCase{"first_code_zero", Bytes({1, 0, 0, 0, 0}) + kGolden.substr(5), 0},
        MalformedCase{"text_unterminated", kGolden.substr(0, 15), 0},
        MalformedCase{"cut_in_properties", kGolden.substr(0, 30), 0},
        MalformedCase{"cut_in_number", kFirst.substr(0, kFirst.size() - 4), 0},
        MalformedCase{"cut_in_second_node", kGolden.substr(0, kGolden.size() - 20), 1},
        MalformedCase{"second_code_zero", kFirst + std::string(12, '\0') + Z("x") + Bytes({0}), 1},
        MalformedCase{"short_tail_ignored", kFirst + Bytes({5, 0, 0}), 1},
        MalformedCase{"unknown_type_first", kFirst.substr(0, 16) + Z("p") + "X" + Z("v") + Bytes({0}), 0},
        MalformedCase{"unknown_type_second", kFirst + kNodeStart + Z("") + Z("p") + "X" + Z("v") + Bytes({0}), 1},
        MalformedCase{"comma_in_name", kFirst + kNodeStart + Z("") + Z("a,b") + "A" + Z("v") + Bytes({0}), 1},
        MalformedCase{"invalid_utf8_text", kFirst + kNodeStart + Z("\xC0") + Bytes({0}), 1},
        MalformedCase{"invalid_utf8_wide_value", kFirst + kNodeStart + Z("") + Z("w") + "W" + Z("\xFF") + Bytes({0}),
                      1},
        MalformedCase{"name_without_type", kFirst + kNodeStart + Z("") + Z("p"), 1}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
