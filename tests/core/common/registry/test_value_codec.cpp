// The value codec through real key files: each stored text decodes as the
// table says, and a decoded value written back reads the same again.
#include "tests/core/common/registry/registry_fixture.h"

using namespace RegTest;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<Common::UString>;

// Checks how typed registry values turn from stored text into data and back, working on real key
// files in a scratch directory. One test writes a file by hand for each row, decodes it and, where
// that succeeds, writes the decoded value through the registry classes and reads it again. A
// second goes the other way and looks for the exact line a write leaves in the file. The last
// covers creating a value that is new and one that already holds data. Read and Write open their
// own handles at each call, so the steps share a directory but no handle.
struct Case {
  const char* label;
  const char* type;  // null: no "type" attribute
  std::string text;  // the element's text as the reader sees it
  // Zero means the text must decode; otherwise this is the code Read must return, and expected is
  // not looked at.
  std::uint32_t error;
  RegValueVariant expected;
};

// Writes a key file holding one value "v" whose text is given as XML content.
void WriteValue(const std::string& path, const char* type, const std::string& content) {
  std::string attributes = " name=\"v\"";
  // A null type leaves the attribute out altogether, which is a different case from a type name
  // the codec does not know.
  if (type) attributes += std::string(" type=\"") + type + "\"";
  Spit(path, "<registry name=\"Codec\"><value" + attributes + ">" + content + "</value></registry>");
}

// CDATA keeps line feeds and spaces exactly as the case gives them.
std::string Content(const std::string& text) { return "<![CDATA[" + text + "]]>"; }

// Each step runs only while no error has come up, so the caller gets the first failure. Only
// GetValue is handed out, so a key or value that cannot be opened leaves it as it was.
Common::Error Read(const std::string& dir, RegValueVariant& out) {
  std::unique_ptr<Common::RegKey> brand = OpenBrand(dir), key;
  std::unique_ptr<Common::RegValue> value;
  Common::Error error = brand->OpenSubkey(U("Codec"), key);
  if (!error) error = key->OpenValue(U("v"), value, false);
  if (!error) error = value->GetValue(out, false);
  return error;
}

// ASSERT_FALSE returns from this function only: after a failed step the calling test goes on,
// already marked as failed.
void Write(const std::string& dir, const RegValueVariant& data) {
  std::unique_ptr<Common::RegKey> brand = OpenBrand(dir), key;
  std::unique_ptr<Common::RegValue> value;
  ASSERT_FALSE(brand->CreateSubkey(U("Codec"), key, false));
  ASSERT_FALSE(key->CreateValue(U("v"), value, false));
  ASSERT_FALSE(value->SetValue(data, false));
}

TEST(ValueCodec, StoredTextsDecodeAndRoundTrip) {
  const std::uint32_t kBad = REG_ERROR_VALUE_READ;
  const std::uint32_t kType = REG_ERROR_INVALID_VALUE_TYPE;
  // The 32-bit rows sit on the limit: 4294967295 fits, 4294967296 is refused, and -1 wraps round
  // to 4294967295. In a multi-string a line feed separates entries, so a, LF, LF, b gives three
  // with an empty one between, while a line feed at the very end adds none.
  const Case cases[] = {
      {"empty quotes", "TString", "\"\"", 0, U("")},
      {"no text", "TString", "", 0, U("")},
      {"inner quotes", "TString", "\"say \"hi\"\"", 0, U("say \"hi\"")},
      {"no quotes", "TString", "abc", 0, U("abc")},
      {"one quote", "TString", "ab\"c", 0, U("ab\"c")},
      {"spaces kept", "TString", "\"  a  b \"", 0, U("  a  b ")},
      {"string with LF", "TString", "\"a\nb\"", 0, U("a\nb")},
      {"multi", "TMultiString", "\"x\ny\"", 0, Strings{U("x"), U("y")}},
      {"multi empty", "TMultiString", "\"\"", 0, Strings{U("")}},
      {"multi LF LF", "TMultiString", "\"a\n\nb\"", 0, Strings{U("a"), U(""), U("b")}},
      {"multi trailing LF", "TMultiString", "\"a\n\"", 0, Strings{U("a")}},
      {"dword", "Tdword", "\"4294967295\"", 0, std::uint32_t(4294967295u)},
      {"dword leading space", "Tdword", "\" 12\"", 0, std::uint32_t(12)},
      {"dword trailing space", "Tdword", "\"12 \"", kBad, {}},
      {"dword too large", "Tdword", "\"4294967296\"", kBad, {}},
      {"dword minus one", "Tdword", "\"-1\"", 0, std::uint32_t(4294967295u)},
      {"dword plus", "Tdword", "\"+7\"", 0, std::uint32_t(7)},
      {"dword empty", "Tdword", "\"\"", kBad, {}},
      {"dword sign only", "Tdword", "\"-\"", kBad, {}},
      {"qword", "Tqword", "\"18446744073709551615\"", 0, std::uint64_t(18446744073709551615ull)},
      {"qword too large", "Tqword", "\"18446744073709551616\"", kBad, {}},
      {"qword minus one", "Tqword", "\"-1\"", 0, std::uint64_t(18446744073709551615ull)},
      {"binary", "TBinaryValue", "\"AQID\"", 0, Bytes{1, 2, 3}},
      {"binary with LF", "TBinaryValue", "\"AQ\nID\"", 0, Bytes{1, 2, 3}},
      {"binary unpadded", "TBinaryValue", "\"AQI\"", kBad, {}},
      {"binary padded", "TBinaryValue", "\"AQ==\"", 0, Bytes{1}},
      {"binary after padding", "TBinaryValue", "\"AQ==x\"", kBad, {}},
      {"binary empty", "TBinaryValue", "\"\"", 0, Bytes{}},
      {"type case", "tstring", "\"a\"", kType, {}},
      {"no type", nullptr, "\"a\"", kType, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch dir;
    WriteValue(dir / "Codec.config", c.type, Content(c.text));
    // No row expects this text, so a failing read that had already changed its output would show.
    RegValueVariant got = U("untouched");
    Common::Error error = Read(dir.Path(), got);
    EXPECT_EQ(Hex(error.GetCode()), Hex(c.error));
    if (c.error) {
      EXPECT_EQ(got, RegValueVariant(U("untouched"))) << "changed on failure";
      continue;
    }
    EXPECT_EQ(got, c.expected);
    // Values are compared and not file bytes, because the stored form may change: abc without
    // quotes is written back with them.
    Write(dir.Path(), got);
    RegValueVariant again;
    ASSERT_FALSE(Read(dir.Path(), again));
    EXPECT_EQ(again, c.expected);
  }
}

TEST(ValueCodec, StoredForms) {
  // An empty list is stored as a pair of quotes, which the rows above decode as one empty string,
  // so this form does not read back as the same list.
  const std::pair<RegValueVariant, std::string> cases[] = {
      {U("a b"), "<value name=\"v\" type=\"TString\">\"a b\"</value>"},
      {U("say \"hi\""), "<value name=\"v\" type=\"TString\">\"say \"hi\"\"</value>"},
      {Strings{U("x"), U("y")}, "<value name=\"v\" type=\"TMultiString\"><![CDATA[\"x\r\ny\"]]></value>"},
      {Strings{}, "<value name=\"v\" type=\"TMultiString\">\"\"</value>"},
      {std::uint32_t(4294967295u), "<value name=\"v\" type=\"Tdword\">\"4294967295\"</value>"},
      {std::uint64_t(0), "<value name=\"v\" type=\"Tqword\">\"0\"</value>"},
      {Bytes{1, 2, 3}, "<value name=\"v\" type=\"TBinaryValue\">\"AQID\"</value>"},
  };
  for (const auto& [data, line] : cases) {
    Scratch dir;
    Write(dir.Path(), data);
    const std::string file = Slurp(dir / "Codec.config");
    // The line breaks and the tab are part of the search, so anything extra before or after the
    // element on its line fails too.
    EXPECT_NE(file.find("\r\n\t" + line + "\r\n"), std::string::npos) << file;
  }
}

TEST(ValueCodec, CreateValueMakesAnEmptyStringAndKeepsExistingData) {
  Scratch dir;
  Write(dir.Path(), std::uint32_t(5));
  std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path()), key;
  std::unique_ptr<Common::RegValue> fresh, existing;
  RegValueVariant data;
  ASSERT_FALSE(brand->OpenSubkey(U("Codec"), key));
  ASSERT_FALSE(key->CreateValue(U("v"), existing, false));
  ASSERT_FALSE(existing->GetValue(data, false));
  EXPECT_EQ(data, RegValueVariant(std::uint32_t(5)));
  ASSERT_FALSE(key->CreateValue(U("new"), fresh, false));
  ASSERT_FALSE(fresh->GetValue(data, false));
  // data still held the number 5 before this read, so a GetValue that left it alone would fail
  // here.
  EXPECT_EQ(data, RegValueVariant(U("")));
}

}  // namespace
