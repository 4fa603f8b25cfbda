// The installed product's version: the text forms, and the probe of an
// earlier installation's "uninstall" program (fixture scripts) with the
// fallbacks of older products.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "products/pondrel/install/msi/linux_install/installed_product.h"
#include "tests/e2e/e2e_support.h"

namespace {

// Prints the edition as its number, so a case can tell an unknown edition (0) from no product (1)
// even when the version numbers are the same.
std::string Text(const ProductVersion& v) {
  return std::to_string(v.edition) + " " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
         std::to_string(v.build);
}

// An unknown word, or a known one in lower case, gives edition 0 but keeps the numbers. Fewer than
// three numbers reset everything, the edition included, so "DRAVEL_CLOUD 12.5" doesn't become a
// cloud edition of version 0.
TEST(InstalledProduct, ParseNeedsTheWordAndAllThreeNumbers) {
  struct Case {
    const char* text;
    const char* version;
  };
  const Case cases[] = {
      {"DRAVEL_ADVANCED 12.0.8029\n", "3 12.0.8029"},
      {"  DRAVEL_QPN 12.5.22750", "5 12.5.22750"},
      {"DRAVEL_OTHER 1.2.3", "0 1.2.3"},
      {"dravel_cloud 1.2.3", "0 1.2.3"},
      {"DRAVEL_CLOUD", "0 0.0.0"},
      {"DRAVEL_CLOUD 12.5", "0 0.0.0"},
      {"", "0 0.0.0"},
      {"DRAVEL_CLOUD 0x10.010.3", "4 16.8.3"},  // "%i" reads hexadecimal and octal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Text(ParseProductVersion(c.text)), c.version);
  }
  // A word of any length is read safely.
  EXPECT_EQ(Text(ParseProductVersion(std::string(100000, 'X') + " 1.2.3")), "0 1.2.3");
}

TEST(InstalledProduct, DottedFormAndEditionQuestion) {
  // The dotted form always has four parts, and the last one is 0 because ProductVersion holds only
  // three numbers.
  EXPECT_EQ(ProductVersionToDottedNumber({DRAVEL_CLOUD, 12, 5, 22750}).ToString(), "12.5.22750.0");
  EXPECT_EQ(EditionChangeText({DRAVEL_STANDALONE, 11, 7, 50230}),
            "The following software is detected and needs to be upgraded.\n\nZorvani Backup 11.7.50230.0");
  // Unattended: the default answer, go on.
  EXPECT_TRUE(ConfirmEditionChange({DRAVEL_STANDALONE, 11, 7, 50230}));
}

// Each test writes a small shell script that plays the installed product's program and lets the
// detection run it for real. The script also notes how it was called.
class DetectVersion : public ::testing::Test {
 protected:
  // An "uninstall" fixture answering "--product-info" and "-v"; "--" at the
  // start of an answer makes that option print it and exit 1.
  std::string Program(const std::string& productInfo, const std::string& v, const char* productInstallXml = nullptr,
                      const std::string& name = "uninstall") {
    std::string path = scratch_ / name;
    auto answer = [](const std::string& text) {
      // The two dashes are only a mark for the fixture and are cut off before printing: "--12.0.1"
      // prints "12.0.1" and exits with 1.
      if (text.rfind("--", 0) == 0) return "printf %s " + E2e::ShellQuote(text.substr(2)) + "; exit 1";
      return "printf %s " + E2e::ShellQuote(text);
    };
    // Each run adds its arguments as one line to a file named after the program, so the test can
    // check which options were tried and in what order.
    E2e::WriteFile(path, "#!/bin/sh\necho \"$*\" >> \"$0.calls\"\ncase \"$1\" in\n--product-info) " +
                             answer(productInfo) + ";;\n-v) " + answer(v) + ";;\nesac\n");
    chmod(path.c_str(), 0755);
    // The file lies beside the program, where detection looks for it. A null leaves the directory
    // as it is and does not delete a file from an earlier call.
    if (productInstallXml != nullptr) E2e::WriteFile(scratch_ / "product_install.xml", productInstallXml);
    return path;
  }
  E2e::ScratchDir scratch_{"installed-product"};
};

TEST_F(DetectVersion, ProbeCases) {
  const char* both =
      "<product><feature_def name=\"MorvantideAgent\"/><feature_def name=\"VuzazoviduRozeziv\"/></product>";
  const char* agentOnly = "<product><feature_def name=\"MorvantideAgent\"/></product>";
  const char* usage = "--Usage: uninstall [options]\n";
  struct Case {
    const char* what;
    std::string productInfo, v;
    const char* xml;
    const char* version;
    const char* calls;
  };
  // An answer to "--product-info" without usage text is final, even when it has no numbers. Usage
  // text leads on to "-v", whatever the exit code. There 10 gives edition 3 and 12 gives 4, while
  // 13 gives nothing. For 11 the features in product_install.xml decide: both give 2, fewer give
  // 3, and a missing or broken file gives 0 with the numbers kept.
  const Case cases[] = {
      {"product info", "DRAVEL_ADVANCED 12.0.8029\n", "", nullptr, "3 12.0.8029", "--product-info\n"},
      {"product info without numbers", "DRAVEL_CLOUD\n", "12.5.1", nullptr, "0 0.0.0", "--product-info\n"},
      {"usage, then -v of 11 with both features", usage, "11.7.50230\n", both, "2 11.7.50230", "--product-info\n-v\n"},
      {"usage, then -v of 11 with the agent only", usage, "11.7.50230\n", agentOnly, "3 11.7.50230",
       "--product-info\n-v\n"},
      {"usage, then -v of 11 with an empty root", usage, "11.7.50230\n", "<product/>", "3 11.7.50230",
       "--product-info\n-v\n"},
      {"usage, then -v of 11 without product_install.xml", usage, "11.7.50230\n", nullptr, "0 11.7.50230",
       "--product-info\n-v\n"},
      {"usage, then -v of 11 with a broken product_install.xml", usage, "11.7.50230\n", "<product>", "0 11.7.50230",
       "--product-info\n-v\n"},
      {"usage text on success counts as usage", "Usage: x\n", "12.1.7\n", nullptr, "4 12.1.7", "--product-info\n-v\n"},
      {"-v of 13", usage, "13.0.1\n", nullptr, "0 0.0.0", "--product-info\n-v\n"},
      {"-v of 10", usage, "10.0.500\n", nullptr, "3 10.0.500", "--product-info\n-v\n"},
      {"-v failing", usage, "--12.0.1\n", nullptr, "0 0.0.0", "--product-info\n-v\n"},
      {"-v printing usage", usage, "12.0.1 Usage:\n", nullptr, "0 0.0.0", "--product-info\n-v\n"},
      {"-v without three numbers", usage, "12.0\n", nullptr, "0 0.0.0", "--product-info\n-v\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files would carry over from the previous case: an old product_install.xml would change
    // the edition found for version 11, and the list of calls would keep growing.
    std::remove((scratch_ / "product_install.xml").c_str());
    std::remove((scratch_ / "uninstall.calls").c_str());
    std::string program = Program(c.productInfo, c.v, c.xml);
    EXPECT_EQ(Text(DetectInstalledProductVersion(program)), c.version);
    EXPECT_EQ(E2e::ReadFile(program + ".calls"), c.calls);
  }
}

TEST_F(DetectVersion, NoProgramOrNotExecutableMeansNoProduct) {
  EXPECT_EQ(Text(DetectInstalledProductVersion("")), "1 0.0.0");
  EXPECT_EQ(Text(DetectInstalledProductVersion(scratch_ / "missing")), "1 0.0.0");
  std::string program = Program("DRAVEL_CLOUD 12.0.1", "");
  // The script would give a valid answer if it were run, so the missing execute permission alone
  // makes this "no product".
  chmod(program.c_str(), 0644);
  EXPECT_EQ(Text(DetectInstalledProductVersion(program)), "1 0.0.0");
}

TEST_F(DetectVersion, ThePathIsQuoted) {
  // The name holds a space, a semicolon and a single quote. Put into a shell command as it is, it
  // would be split and its second half run as a command of its own.
  std::string program = Program("DRAVEL_CLOUD 12.0.1", "", nullptr, "un install;touch pwned'x");
  EXPECT_EQ(Text(DetectInstalledProductVersion(program)), "4 12.0.1");
  // Such a command would create its file in the current directory, so that is checked along with
  // the scratch directory.
  EXPECT_FALSE(E2e::Exists("pwned'x"));
  EXPECT_FALSE(E2e::Exists(scratch_ / "pwned'x"));
}

// The version an unfinished install replaces: read back as written (no
// product included), and not read when it is malformed, when others may
// have written it, or once it is forgotten.
TEST(InstalledVersion, ReadBackOnlyWhileItIsThereWholeAndTrusted) {
  E2e::ScratchDir scratch("installed-version");
  const std::string dir = scratch.Path();
  const std::string path = scratch / kInstalledVersionName;
  // The mode is set explicitly because reading depends on it: a directory that others can write to
  // is refused further down.
  chmod(dir.c_str(), 0755);
  ASSERT_TRUE(RecordInstalledVersion(dir, ProductVersion{DRAVEL_CLOUD, 12, 0, 8000}));
  EXPECT_EQ(E2e::ReadFile(path), "DRAVEL_CLOUD 12.0.8000\n");
  ASSERT_TRUE(ReadInstalledVersion(dir).has_value());
  EXPECT_EQ(Text(*ReadInstalledVersion(dir)), "4 12.0.8000");
  ASSERT_TRUE(RecordInstalledVersion(dir, ProductVersion{DRAVEL_NONE, 0, 0, 0}));
  // "No product" is a recorded value like any other and differs from having no record, which gives
  // an empty optional.
  ASSERT_TRUE(ReadInstalledVersion(dir).has_value());
  EXPECT_EQ(Text(*ReadInstalledVersion(dir)), "1 0.0.0");

  chmod(path.c_str(), 0666);
  EXPECT_FALSE(ReadInstalledVersion(dir).has_value());
  // The file's mode is put back before the directory's is changed, so that each refusal has
  // exactly one cause.
  chmod(path.c_str(), 0644);
  chmod(dir.c_str(), 0777);
  EXPECT_FALSE(ReadInstalledVersion(dir).has_value());
  chmod(dir.c_str(), 0755);
  // Garbage, a line cut before its end, one far too long, and a link.
  for (const std::string& text : {std::string("not a version\n"), std::string("DRAVEL_CLOUD 12.0.80"),
                                  "DRAVEL_CLOUD 12.0.8000" + std::string(100000, ' ') + "\n"}) {
    E2e::WriteFile(path, text);
    EXPECT_FALSE(ReadInstalledVersion(dir).has_value()) << text.substr(0, 30);
  }
  E2e::WriteFile(scratch / "elsewhere", "DRAVEL_CLOUD 12.0.8000\n");
  // symlink fails when the name already exists, so the plain file has to go first. The target
  // holds a valid record, which leaves the link itself as the reason for the refusal.
  unlink(path.c_str());
  ASSERT_EQ(symlink((scratch / "elsewhere").c_str(), path.c_str()), 0);
  EXPECT_FALSE(ReadInstalledVersion(dir).has_value());

  ForgetInstalledVersion(dir);
  EXPECT_FALSE(E2e::Exists(path));
  EXPECT_FALSE(ReadInstalledVersion(dir).has_value());
  ForgetInstalledVersion(dir);  // nothing left to forget
}

}  // namespace
