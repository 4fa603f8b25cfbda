/*
 * Renders errors as text in three ways: the full form by the error formatter, single parts by the
 * error subformat of message patterns, and the standard message of a code by ErrorCodeText. A
 * hand-built node with its own table of operations supplies a number, a UTF-16 and an 8-bit
 * property, so that each kind of getter shows up in the output. Chains are built with AddReason,
 * and the reasons are printed after the error they explain.
 */
#include "processor/format/error_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "processor/format/message_format.h"
#include "tests/processor/assert_capture.h"
#include "tests/processor/text_helpers.h"

namespace {

using Processor::Variant;

class ErrorFormatTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { UseEnglishLocaleAndUtc(); }
};

// A node kind with a number, a UTF-16 and an 8-bit property.
const unsigned short kPath[] = {'/', 't', 'm', 'p', '/', 'x', 0};
// Gives 0 for a name it does not know and for null, as the text getters below give null for names
// they do not have.
std::int64_t GetNumber(const Common::ErrorInfo*, const char* name) {
  return name && std::strcmp(name, "count") == 0 ? 2 : 0;
}
const unsigned short* GetWide(const Common::ErrorInfo*, const char* name) {
  return name && std::strcmp(name, "path") == 0 ? kPath : nullptr;
}
// Answers one name itself and passes the others on to GetModule, from which the listed $module
// gets its value.
const char* GetAnsi(const Common::ErrorInfo* node, const char* name) {
  if (name && std::strcmp(name, "libcCall") == 0) return "open";
  return Common::ErrorInfo::GetModule(node, name);
}
// The rendering prints the properties in the order of this list, so kPropertyRendering has to
// change with it.
const char* GetFieldNames(const Common::ErrorInfo*) { return "count,path,libcCall,$module"; }
// The entries are positional: the 8-bit getter comes before the UTF-16 one.
const Common::ErrorInfoOps kOps = {Common::ErrorInfo::Destroy,
                                   Common::ErrorInfo::Clone,
                                   Common::ErrorInfo::GetTextWide,
                                   GetNumber,
                                   GetAnsi,
                                   GetWide,
                                   GetFieldNames};

// Builds one block that holds the node header and, straight after it, the zero-terminated UTF-16
// message. The size passed to AllocateNode and InitHeader therefore covers both parts.
Common::Error PropertyError() {
  static constexpr Common::ErrorLocation kWhere = Common::MakeErrorLocation("core/file/posix", "Open", 1234);
  const unsigned short text[] = {'F', 'a', 'i', 'l', 'e', 'd', '.', 0};
  const std::size_t size = sizeof(Common::ErrorInfoText) + sizeof text;
  Common::ErrorInfo* info = Common::ErrorInfo::AllocateNode(size);
  Common::ErrorInfo::InitHeader(info, 0x40011, &kOps, kWhere, static_cast<std::uint32_t>(size));
  // The text is stored as an offset from the start of the node, not as a pointer; the copy below
  // must go to the same offset.
  reinterpret_cast<Common::ErrorInfoText*>(info)->text = sizeof(Common::ErrorInfoText);
  std::memcpy(reinterpret_cast<unsigned char*>(info) + sizeof(Common::ErrorInfoText), text, sizeof text);
  // The reference is counted by hand before the node is handed to the Error that adopts it.
  info->count.fetch_add(1);
  return Common::Error::Adopt(info);
}

// The output starts as "old", and no expected text contains it: this Format replaces the content,
// where the date and message formatters append.
std::string Rendered(const Common::Error& error) {
  Processor::String out = U("old");
  Processor::CreateErrorFormat()->Format(out, error);
  return Narrow(out);
}

const std::string kPropertyRendering =
    "Failed.\n\n    Error code: 0x40011"
    "\n    count = 2 (0x2),\n    path = \"/tmp/x\",\n    libcCall = \"open\","
    "\n    $module = \"dornick_Fennwave_lxa64_22750\"\n    Open : core/file/posix(1,234)";

TEST_F(ErrorFormatTest, Renderings) {
  EXPECT_EQ(Rendered(Common::Error()), "\n\n    Error code: 0x0\n     : (0)");
  EXPECT_EQ(Rendered(PropertyError()), kPropertyRendering);

  Common::Error chain(0x620005, "Top failed.", Common::MakeErrorLocation("installer/flow", "Run", 7));
  // The reason has no text of its own, so its message comes from the code 0x40011.
  chain.AddReason(Common::Error(0x40011, "", Common::MakeErrorLocation("core/file/dir", "OpenI", 12)));
  EXPECT_EQ(Rendered(chain),
            "Top failed.\n\n    Error code: 0x620005\n    $module = \"dornick_Fennwave_lxa64_22750\"\n    Run : "
            "installer/flow(7)\n"
            "Specified file does not exist.\n\n    Error code: 0x40011\n    $module = "
            "\"dornick_Fennwave_lxa64_22750\"\n    OpenI : core/file/dir(12)");

  // A text-less node of another module keeps its empty message.
  EXPECT_EQ(Rendered(Common::Error(0x620011, "", Common::MakeErrorLocation("a", "f", 1))).rfind("\n\n", 0), 0u);
}

std::string FormatOne(const std::string& pattern, const Variant& argument) {
  Processor::String out;
  Processor::CreateMessageFormat()->Format(out, U(pattern), &argument, 1);
  return Narrow(out);
}

TEST_F(ErrorFormatTest, ErrorSubformat) {
  Variant error;
  error.SetError(PropertyError());
  char tag[32];
  // The tag is the location's id in hex. It is taken from a second PropertyError, which works
  // because both share the static kWhere.
  std::snprintf(tag, sizeof tag, "0x%llX", static_cast<unsigned long long>(PropertyError().GetLocation().id));
  const struct {
    const char* pattern;
    std::string expected;
  } cases[] = {
      {"{0,error,code}", "0x40011"},          {"{0,error,tag}", tag},
      {"{0,error,message}", "Failed."},       {"{0,error,field,path}", "/tmp/x"},
      {"{0,error,field,count}", "2 (0x2)"},   {"{0,error,bogus}", ""},
      {"{0,error,full}", kPropertyRendering}, {"{0}", kPropertyRendering},
  };
  // The last two cases show that an error without a subformat is rendered like "full"; an unknown
  // part gives an empty text.
  for (const auto& c : cases) EXPECT_EQ(FormatOne(c.pattern, error), c.expected) << c.pattern;

  AssertCapture capture;
  Variant notAnError;
  notAnError.SetLong(1);
  // An argument of another kind is both reported as an assertion and refused with an exception.
  // The whole list of reports is compared below, so a second report would fail the test too.
  EXPECT_THROW(FormatOne("{0,error,code}", notAnError), Variant::Error);
  EXPECT_EQ(capture.Take(),
            std::vector<std::string>{
                "Assertion failed: a->GetType() == Variant::TError, file processor/format/form_err, line 192"});
}

TEST_F(ErrorFormatTest, LongChainRendersNodeAfterNode) {
  // As long as a chain can get: one node per 40,000 nested failures.
  Common::Error chain(0x2, "inner", Common::MakeErrorLocation("x", "F", 1));
  // Each pass puts a new outer node in front of the chain built so far. The inner node stays last,
  // and the total is 40,000 + 1.
  for (int i = 0; i < 40000; ++i) {
    Common::Error head(0x1, "outer", Common::MakeErrorLocation("x", "F", 1));
    head.AddReason(chain);
    chain = head;
  }
  const std::string text = Rendered(chain);
  std::size_t nodes = 0;
  // Every node prints its code once, so counting that label counts the nodes.
  for (std::size_t at = text.find("Error code: 0x"); at != std::string::npos; at = text.find("Error code: 0x", at + 1))
    ++nodes;
  EXPECT_EQ(nodes, 40001u);
  // Taking the text from the last "inner" to the end also proves that nothing follows the
  // innermost node.
  EXPECT_EQ(text.substr(text.rfind("inner")),
            "inner\n\n    Error code: 0x2\n    $module = "
            "\"dornick_Fennwave_lxa64_22750\"\n    F : x(1)");
}

TEST_F(ErrorFormatTest, FileCodeTexts) {
  // The position is the code less 0x40001: index 16 is 0x40011, the missing file. The empty entry
  // at index 23 must stay, or the two texts after it would be checked against the wrong codes.
  const char* const texts[] = {"Error occurred while reading the file.",
                               "End of file has been encountered.",
                               "Error occurred while writing to the file.",
                               "Disk is full.",
                               "Error occurred while searching in the file.",
                               "Insufficient memory to complete the operation.",
                               "Error occurred while opening the file.",
                               "Error occurred while deleting the file.",
                               "Error occurred while renaming the file.",
                               "Error occurred while creating the file.",
                               "The drive is not ready.",
                               "The file is read-only.",
                               "The file is corrupted.",
                               "Operation is not supported.",
                               "Canceled.",
                               "Device is busy.",
                               "Specified file does not exist.",
                               "This is not the last volume of the backup archive.",
                               "The file or folder already exists.",
                               "Access to the file is denied.",
                               "Network disconnected.",
                               "Network disconnected by timeout.",
                               "Failed to lock the file.",
                               "",
                               "Failed to back up the file (folder).",
                               "Failed to recover the file (folder)."};
  for (std::uint32_t i = 0; i < std::size(texts); ++i) {
    const Common::Error error(0x40001 + i, "", Common::MakeErrorLocation("a", "f", 1));
    EXPECT_EQ(Narrow(Processor::ErrorCodeText(error)), texts[i]) << std::hex << 0x40001 + i;
  }
  // An empty error has no text, and a message of the error's own wins over the one for its code.
  EXPECT_EQ(Narrow(Processor::ErrorCodeText(Common::Error())), "");
  EXPECT_EQ(Narrow(Processor::ErrorCodeText(Common::Error(0x40011, "own", Common::MakeErrorLocation("a", "f", 1)))),
            "own");
}

}  // namespace
