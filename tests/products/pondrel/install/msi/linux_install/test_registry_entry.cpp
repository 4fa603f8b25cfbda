// Feature registry entries: reading and writing the "reg-value" element, and
// applying entries to real key files below /etc/Zorvani inside the throw-away
// root.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/text_conversion.h"
#include "products/pondrel/install/msi/linux_install/registry_entry.h"
#include "tests/e2e/e2e_support.h"
#include "tests/products/pondrel/install/msi/linux_install/xml_text.h"

namespace {

// Checks how a reg-value element becomes a RegistryEntry and is written back, then how entries
// change real key files. FromText and Fields turn XML text into six strings that can be compared.
// For the second part, Entry builds the element text and Probe quotes a list of steps into one
// shell line, which runs in the throw-away root. Steps of one line see each other's effects, so
// their order matters: "set" prepares a value, "apply" uses the entry and "show" prints what is
// left.
std::string Utf8(const Common::UString& text) {
  std::string out;
  Utf16ToUtf8(out, text.c_str(), text.size());
  return out;
}

// The order root, key, name, value, overwrite, type is fixed, and the expected lists in the tests
// depend on it. It is also the order in which ToXml writes the children.
std::vector<std::string> Fields(const RegistryEntry& entry) {
  return {Utf8(entry.root),  Utf8(entry.key),       Utf8(entry.name),
          Utf8(entry.value), Utf8(entry.overwrite), Utf8(entry.type)};
}

// The RegistryEntry constructor throws Common::Error for an unknown child or root. That error
// passes through here to the caller, which the refusal test relies on.
RegistryEntry FromText(const std::string& text) {
  xml_document element = ParseXmlText(text);
  EXPECT_NE(element, nullptr) << text;
  return RegistryEntry(*element);
}

TEST(RegistryEntryElement, ChildrenGiveTheFieldsAndALaterChildWins) {
  // The key is given twice, first A\B and at the end C; the later one replaces the earlier, so C
  // is expected.
  RegistryEntry full = FromText(
      "<reg-value><root>CURRENT_USER</root><key>A\\B</key><name>n</name><value>v</value>"
      "<overwrite>0</overwrite><type>number</type><key>C</key></reg-value>");
  EXPECT_EQ(Fields(full), (std::vector<std::string>{"CURRENT_USER", "C", "n", "v", "0", "number"}));
  // A missing type becomes "string", while missing name, value and overwrite stay empty.
  RegistryEntry minimal = FromText("<reg-value><root>LOCAL_MACHINE</root><key>K</key></reg-value>");
  EXPECT_EQ(Fields(minimal), (std::vector<std::string>{"LOCAL_MACHINE", "K", "", "", "", "string"}));
}

TEST(RegistryEntryElement, UnknownChildOrRootIsRefusedWithItsText) {
  struct Case {
    const char* xml;
    const char* text;
  };
  // The first element has a valid root, so only the "size" child is at fault. The last one shows
  // that root names are compared with case: local_machine is refused although LOCAL_MACHINE is
  // accepted.
  const Case cases[] = {
      {"<reg-value><root>LOCAL_MACHINE</root><size>1</size></reg-value>", "Unknown tag name: size"},
      {"<reg-value><root>HKLM</root><key>K</key></reg-value>", "Unknown root value: HKLM"},
      {"<reg-value><root>local_machine</root></reg-value>", "Unknown root value: local_machine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    try {
      FromText(c.xml);
      // Reached only when the constructor accepts the element; without it a case that throws
      // nothing would pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), 0x620001u);
      EXPECT_EQ(Utf8(error.GetText()), c.text);
    }
  }
}

TEST(RegistryEntryElement, AttributesAreNotReadAndTheEntryStaysInItsList) {
  // Root and key are given as attributes instead of children, so both fields stay empty, yet the
  // entry is still added to the list.
  xml_document element = ParseXmlText("<reg-value root=\"LOCAL_MACHINE\" key=\"K\"/>");
  ASSERT_NE(element, nullptr);
  RegistryEntries entries;
  AddRegistryEntryFromXml(entries, *element);  // reports its assertion and goes on
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0]->root.empty());
  EXPECT_TRUE(entries[0]->key.empty());
  // The source of the copy is an entry of the same list, so the call has to cope with the list
  // growing while it reads that entry.
  AddRegistryEntryCopy(entries, *entries[0]);
  EXPECT_EQ(entries.size(), 2u);
  DestroyRegistryEntries(entries);
  EXPECT_TRUE(entries.empty());
}

TEST(RegistryEntryElement, ToXmlWritesAllSixChildrenInOrderAndReadsBack) {
  // The input has key before root and leaves out name, overwrite and type. The output must still
  // hold all six children in the fixed order.
  RegistryEntry entry = FromText("<reg-value><key>K\\L</key><root>LOCAL_MACHINE</root><value>x</value></reg-value>");
  std::unique_ptr<xml_tag> element = entry.ToXml();
  EXPECT_EQ(element->Name, "reg-value");
  EXPECT_TRUE(element->Attributes.empty());
  std::vector<std::string> names;
  for (const auto& child : element->Children) {
    names.push_back(child->Name);
    EXPECT_EQ(child->Children.size(), 0u);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"root", "key", "name", "value", "overwrite", "type"}));
  // Reading the written element back must give equal fields, so the children written for empty
  // fields have to be read as empty again.
  EXPECT_EQ(Fields(RegistryEntry(*element)), Fields(entry));
}

// Applying, inside the throw-away root.
class RegistryEntryApply : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so the tests need no check of their
  // own.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

// An empty overwrite or type leaves its element out altogether, so the entry falls back to its
// default, which for type is "string". Name and value go into the XML without escaping and must
// not contain markup characters.
std::string Entry(const std::string& name, const std::string& value, const std::string& overwrite = "",
                  const std::string& type = "") {
  std::string xml = "<reg-value><root>LOCAL_MACHINE</root><key>SOFTWARE\\Zorvani\\Test</key><name>" + name +
                    "</name><value>" + value + "</value>";
  if (!overwrite.empty()) xml += "<overwrite>" + overwrite + "</overwrite>";
  if (!type.empty()) xml += "<type>" + type + "</type>";
  return xml + "</reg-value>";
}

// Each argument is quoted by itself, so the angle brackets of the XML and the backslashes of the
// keys reach the probe unchanged.
std::string Probe(const std::vector<std::string>& args) {
  std::string line = E2e::ShellQuote(REGISTRY_ENTRY_PROBE);
  for (const std::string& arg : args) line += " " + E2e::ShellQuote(arg);
  return line;
}

TEST_F(RegistryEntryApply, EdgeCasesOnRealKeyFiles) {
  const std::string key = "SOFTWARE\\Zorvani\\Test";
  // The expected text is the whole output, one line per step: "set", "applied" or an error, and
  // for "show" the type with the value, or "absent".
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
  };
  // Only overwrite "0" protects an existing value. Backslashes become slashes only where a folder
  // macro is resolved: [CommonAppDataFolder]Zorvani\Keys gives /var/lib/Zorvani/Keys, but A\B
  // stays as it is. For an unresolved macro the present value decides: the identical text is
  // deleted, other text is kept, and a missing value is created empty. A number that does not
  // parse, such as "abc", is stored as 0.
  const Case cases[] = {
      {"overwrite 0 keeps an existing value",
       {"set", key, "v", "old", "apply", Entry("v", "new", "0"), "show", key, "v"},
       "set\napplied\nTString:old\n"},
      {"overwrite 0 creates a missing value",
       {"apply", Entry("v", "new", "0"), "show", key, "v"},
       "applied\nTString:new\n"},
      {"any other overwrite replaces",
       {"set", key, "v", "old", "apply", Entry("v", "new", "1"), "show", key, "v"},
       "set\napplied\nTString:new\n"},
      {"number 42", {"apply", Entry("v", "42", "", "number"), "show", key, "v"}, "applied\nTdword:42\n"},
      {"number abc", {"apply", Entry("v", "abc", "", "number"), "show", key, "v"}, "applied\nTdword:0\n"},
      {"folder macro and slashes",
       {"apply", Entry("v", "[CommonAppDataFolder]Zorvani\\Keys"), "show", key, "v"},
       "applied\nTString:/var/lib/Zorvani/Keys\n"},
      {"no macro keeps backslashes", {"apply", Entry("v", "A\\B"), "show", key, "v"}, "applied\nTString:A\\B\n"},
      {"unresolved macro held exactly is deleted",
       {"set", key, "v", "[Unresolved]", "apply", Entry("v", "[Unresolved]"), "show", key, "v"},
       "set\napplied\nabsent\n"},
      {"unresolved macro over other text writes nothing",
       {"set", key, "v", "other", "apply", Entry("v", "[Unresolved]"), "show", key, "v"},
       "set\napplied\nTString:other\n"},
      {"unresolved macro on a new value leaves empty text",
       {"apply", Entry("v", "[Unresolved]"), "show", key, "v"},
       "applied\nTString:\n"},
      {"text over a number is refused and the number stays",
       {"apply", Entry("v", "7", "", "number"), "apply", Entry("v", "text"), "show", key, "v"},
       "applied\nerror 0x620001: Registry value SOFTWARE\\Zorvani\\Test\\v does not hold text and is left as it "
       "is.\nTdword:7\n"},
      {"unknown tag",
       {"apply", "<reg-value><root>LOCAL_MACHINE</root><size>1</size></reg-value>"},
       "error 0x620001: Unknown tag name: size\n"},
      {"unknown root",
       {"apply", "<reg-value><root>HKLM</root><key>K</key></reg-value>"},
       "error 0x620001: Unknown root value: HKLM\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a run of its own, and no values carry over: "overwrite 0 creates a missing
    // value" would fail if the "old" of the case before were still there.
    E2e::RunResult run = E2e::ShellInThrowawayRoot(Probe(c.args));
    // The status is 0 for refused entries as well; the error is part of the output, and later
    // steps still run, as the "show" after the refused text does.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
}

TEST_F(RegistryEntryApply, EmptyNameMakesOnlyTheKeyAndValuesLandInKeyFiles) {
  // The steps are chained with &&, so each echo appears only if everything before it succeeded.
  // FindMe must be found inside a file below /etc/Zorvani. For the key without values, "Deep" may
  // be part of a file name or stand inside a file; either is enough.
  E2e::RunResult run = E2e::ShellInThrowawayRoot(
      Probe({"apply", "<reg-value><root>LOCAL_MACHINE</root><key>SOFTWARE\\Zorvani\\Empty\\Deep</key></reg-value>",
             "apply", Entry("marker", "FindMe")}) +
      " && grep -rl FindMe /etc/Zorvani >/dev/null && echo in-file && "
      "(find /etc/Zorvani -name '*Deep*' | grep -q . || grep -rq Deep /etc/Zorvani) && echo key");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "applied\napplied\nin-file\nkey\n");
}

}  // namespace
