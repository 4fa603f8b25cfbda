// The injected parameter block of the bundle's last 4096 bytes, its fields,
// and the Base64 decoder with both tables.
#include "products/pondrel/install/msi/linux_install/injected_data.h"

#include <gtest/gtest.h>

#include <string>

#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "tests/core/common/temp_dir.h"
#include "tests/products/pondrel/install/msi/linux_install/log_capture.h"

namespace {

std::string Block(const std::string& content) {
  std::string block = content;
  block.resize(4096, '\0');
  return block;
}

TEST(InjectedData, PayloadBetweenTheMarkers) {
  struct Case {
    const char* name;
    std::string tail;
    std::string payload;
  };
  const Case cases[] = {
      {"fields", Block("ZORVANISTARTINJaHR0cA~d2w9MQZORVANIENDINJjunk"), "aHR0cA~d2w9MQ"},
      {"first end marker ends it", Block("ZORVANISTARTINJabZORVANIENDINJcdZORVANIENDINJ"), "ab"},
      {"empty payload", Block("ZORVANISTARTINJZORVANIENDINJ"), ""},
      {"start marker not at 0", Block(" ZORVANISTARTINJabZORVANIENDINJ"), ""},
      {"no end marker", Block("ZORVANISTARTINJab"), ""},
      {"end marker at the last bytes", std::string("ZORVANISTARTINJ") + std::string(4096 - 28, 'x') + "ZORVANIENDINJ",
       std::string(4096 - 28, 'x')},
      {"zero bytes inside", Block(std::string("ZORVANISTARTINJa\0b", 18) + "ZORVANIENDINJ"), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExtractInjectedPayload(c.tail), c.payload);
  }
}

TEST(InjectedData, FieldsByIndex) {
  struct Case {
    std::string payload;
    unsigned index;
    std::string field;
  };
  const Case cases[] = {
      {"a~b~c", 0, "a"}, {"a~b~c", 1, "b"}, {"a~b~c", 2, "c"}, {"a~b~c", 3, ""},
      {"a~~c", 1, ""},   {"a~~c", 2, "c"},  {"", 0, ""},       {"~x", 1, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload + " #" + std::to_string(c.index));
    EXPECT_EQ(InjectedField(c.payload, c.index), c.field);
  }
}

TEST(InjectedData, LoadLogsEachOutcome) {
  TempDir dir("injected");
  struct Case {
    const char* name;
    std::string bundle;  // empty: no file
    std::string payload;
    const char* line;
  };
  const std::string head(8192, 'h');
  const Case cases[] = {
      {"too small", std::string(4095, 'x'), "", ":LoadInjectedData: bundle is too small: 4095 < 4096\n"},
      {"no block", head, "", ":LoadInjectedData: no data found\n"},
      {"block", head + Block("ZORVANISTARTINJincipiensZORVANIENDINJ"), "incipiens", ":LoadInjectedData: Success\n"},
      {"missing file", "", "", ":LoadInjectedData: failed to open bundle. Error:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.bundle.empty() ? dir.Path("missing") : dir.Write(c.name, c.bundle);
    TheInstallerOptions.packages_bundle = path.data();
    LogCapture log;
    EXPECT_EQ(LoadInjectedData(), c.payload);
    EXPECT_NE(log.Text().find(":LoadInjectedData called with bundle " + path + "\n"), std::string::npos);
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
    TheInstallerOptions.packages_bundle = nullptr;
  }
  LogCapture log;
  EXPECT_EQ(LoadInjectedData(), "");
  EXPECT_NE(log.Text().find(":LoadInjectedData called with bundle <NULL>\n"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find(":LoadInjectedData: no bundle -> no data\n"), std::string::npos);
}

TEST(InjectedData, PlaceholderPayloadHasNoFields) {
  // Read once per process: this is the only test that asks for it.
  TempDir dir("placeholder");
  std::string path = dir.Write("bundle", std::string(5000, 'x') + Block("ZORVANISTARTINJincipiens~eA~eQZORVANIENDINJ"));
  TheInstallerOptions.packages_bundle = path.data();
  LogCapture log;
  for (unsigned index : {0u, 1u, 2u}) EXPECT_EQ(GetInjectedParameter(index), "");
  EXPECT_NE(log.Text().find(":GetInjectedParameter called for index 1, hasData: false\n"), std::string::npos);
  TheInstallerOptions.packages_bundle = nullptr;
}

TEST(Base64, UrlSafeLaxDecoding) {
  struct Case {
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"Zm9v", "foo"}, {"Zm8=", "fo"},      {"Zg==", "f"}, {"Zg", "f"},      {"Zg\n", "f"},
      {"Z", ""},       {"Zm9v+", ""},       {"Zm9v/", ""}, {"Zg=", "f"},     {"Zg= =", "f"},
      {"Zg==x", ""},   {" Zm 9v\t", "foo"}, {"=", ""},     {"Zm9v\x80", ""}, {"Lg..", std::string("\x2e\0\0", 3)},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(DecodeBase64String(c.input), c.output);
  }
  // "-" is 62 and "_" 63: 011001 100110 111110 111111.
  EXPECT_EQ(DecodeBase64String("Zm-_"), std::string("\x66\x6f\xbf"));
}

TEST(Base64, StrictStandardDecoding) {
  struct Case {
    std::string input;
    bool valid;
    std::string output;
  };
  const Case cases[] = {
      {"Zm9v", true, "foo"}, {"Zg==", true, "f"}, {"Zg = =", true, "f"}, {"Zm8=", true, "fo"},
      {"Zg", false, ""},     {"Zg=", false, ""},  {"Zm8", false, ""},    {"+/+/", true, "\xfb\xff\xbf"},
      {"Zm-_", false, ""},   {"Lg..", false, ""}, {"", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::uint8_t out[16] = {};
    std::uint8_t* end =
        DecodeBase64Block(out, c.input.data(), c.input.data() + c.input.size(), kBase64StandardTable, true);
    ASSERT_EQ(end != nullptr, c.valid);
    if (end != nullptr) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), end - out), c.output);
    }
  }
}

}  // namespace
