#include "products/pondrel/install/msi/linux_install/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "products/pondrel/install/msi/linux_install/option_parser.h"
#include "tests/products/pondrel/install/msi/linux_install/log_capture.h"

namespace {

// A writable argument list with its program first.
struct Arguments {
  explicit Arguments(std::vector<std::string> list) : texts(std::move(list)) {
    for (std::string& text : texts) pointers.push_back(text.data());
  }
  std::vector<std::string> texts;
  std::vector<char*> pointers;
  std::string Joined() const {
    std::string out;
    for (size_t i = 1; i < pointers.size(); ++i) out += std::string(pointers[i]) + "|";
    return out;
  }
};

void MaskLikeTheEntry(Arguments& args) {
  int count = static_cast<int>(args.pointers.size());
  MaskSecretArguments(count, args.pointers.data(), "-password");
  MaskSecretArguments(count, args.pointers.data(), "-token");
  MaskShortPasswordValues(count, args.pointers.data());
}

TEST(OptionMasking, SecretsAreOverwrittenWhereverTheyStand) {
  struct Case {
    std::vector<std::string> args;
    const char* masked;
  };
  const Case cases[] = {
      {{"--password=abc"}, "--password=XXX|"},
      {{"--password="}, "--password=|"},
      {{"--password", "abc"}, "--password|XXX|"},
      {{"--password"}, "--password|"},
      {{"-password", "abc"}, "-password|XXX|"},
      {{"--http-proxy-password=pw", "--yrt-password", "pw"}, "--http-proxy-password=XX|--yrt-password|XX|"},
      {{"--token", "t", "--tenant", "x"}, "--token|X|--tenant|x|"},
      {{"-w", "abc"}, "-w|XXX|"},
      {{"-wabc"}, "-wXXX|"},
      {{"-w=abc"}, "-w=XXX|"},
      {{"-dawabc"}, "-dawXXX|"},
      {{"-daw", "abc"}, "-daw|XXX|"},
      {{"-wabc", "-w", "def"}, "-wXXX|-w|XXX|"},
      // Values of other options are skipped as popt skips them.
      {{"-i", "-wabc"}, "-i|-wabc|"},
      {{"-iw", "abc"}, "-iw|abc|"},
      {{"--login", "-wabc", "-gw"}, "--login|-wabc|-gw|"},
      {{"--login=u", "-wabc"}, "--login=u|-wXXX|"},
      {{"--", "-wabc"}, "--|-wabc|"},
      // After one dash popt reads short letters only: "-id" is "-i d", "-tenant" is "-t -e nant".
      {{"-id", "-wabc"}, "-id|-wXXX|"},
      {{"-tenant", "-wabc"}, "-tenant|-wXXX|"},
      // The key inside a longer word, followed by another character, masks nothing.
      {{"--my-password-file=x"}, "--my-password-file=x|"},
      {{"--login", "L", "--passwords"}, "--login|L|--passwords|"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> list{"dornick"};
    list.insert(list.end(), c.args.begin(), c.args.end());
    Arguments args(list);
    MaskLikeTheEntry(args);
    EXPECT_EQ(args.Joined(), c.masked) << c.masked;
  }
}

std::string WriteScratch(const std::string& content) {
  char path[] = "/tmp/dornick-options-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  return path;
}

TEST(OptionsFile, LinesBecomeArgumentsWithinTheLimits) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
    const char* logged;  // part of the log, or null for no log line
  };
  std::string ninetyNine;
  std::vector<std::string> ninetyEight;
  for (int i = 1; i <= 99; ++i) ninetyNine += "-" + std::to_string(i) + "\n";
  for (int i = 1; i <= 98; ++i) ninetyEight.push_back("-" + std::to_string(i));
  const Case cases[] = {
      {"plain", "-a\n--id=x\n", {"-a", "--id=x"}, nullptr},
      {"blank lines skipped", "\n  \n-a\n\t\r\n", {"-a"}, nullptr},
      {"blanks and CR stay", " -a \r\n", {" -a \r"}, nullptr},
      {"last line without line feed", "-a\n-t", {"-a", "-t"}, nullptr},
      {"1,500 characters", std::string(1500, 'x') + "\n", {std::string(1023, 'x'), std::string(477, 'x')}, nullptr},
      {"1,023 characters", std::string(1023, 'x') + "\n-a\n", {std::string(1023, 'x'), "-a"}, nullptr},
      {"99 lines", ninetyNine, ninetyEight, "Too many rows in "},
      {"98 lines and an empty one", ninetyNine.substr(0, ninetyNine.rfind("-99")) + "\n", ninetyEight,
       "Too many rows in "},
      {"only blanks", "\n \n", {}, "Empty "},
      {"empty", "", {}, "Empty "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = WriteScratch(c.content);
    LogCapture log;
    EXPECT_EQ(ReadOptionsFile(path.c_str()), c.lines);
    if (c.logged != nullptr)
      EXPECT_NE(log.Text().find(c.logged + path), std::string::npos) << log.Text();
    else
      EXPECT_EQ(log.Text(), "");
    unlink(path.c_str());
  }
  LogCapture log;
  EXPECT_TRUE(ReadOptionsFile("/nonexistent/options").empty());
  EXPECT_NE(log.Text().find(":Cannot open /nonexistent/options.\n"), std::string::npos);
}

}  // namespace
