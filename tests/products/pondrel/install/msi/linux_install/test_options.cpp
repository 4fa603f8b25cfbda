/*
 * Checks how secrets are hidden in command lines and how an options file is turned into arguments.
 * The masking cases build a writable argument list, take the text meant for the log from it, and
 * then let the same list be overwritten in place, so that both results come from one input. The
 * file cases write a scratch file and compare the lines, their line numbers and the captured log
 * with what ReadOptionsFile gives. Files that must be refused are recognised by the exact text of
 * the FatalError.
 */
#include "products/pondrel/install/msi/linux_install/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/option_parser.h"
#include "tests/core/common/temp_base.h"
#include "tests/products/pondrel/install/msi/linux_install/log_capture.h"

namespace {

// A writable argument list with its program first.
struct Arguments {
  explicit Arguments(std::vector<std::string> list) : texts(std::move(list)) {
    // The pointers are taken only after the texts have reached their final place. They point into
    // the strings' own buffers, so the texts must not be resized, and the object must not be
    // copied while the pointers are in use.
    for (std::string& text : texts) pointers.push_back(text.data());
  }
  std::vector<std::string> texts;
  std::vector<char*> pointers;
  // Reads through the pointers, so it shows what was overwritten in place. The program at index 0
  // is left out, and the bar after each argument makes the borders visible: "-w", "abc" gives
  // "-w|abc|".
  std::string Joined() const {
    std::string out;
    for (size_t i = 1; i < pointers.size(); ++i) out += std::string(pointers[i]) + "|";
    return out;
  }
};

std::string Joined(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 1; i < list.size(); ++i) out += list[i] + "|";
  return out;
}

TEST(OptionMasking, SecretsAreOverwrittenWhereverTheyStand) {
  struct Case {
    std::vector<std::string> args;
    const char* masked;  // in place, as the process list shows it; the log shows eight "X" instead
  };
  // In a bundle of short letters the first one that takes a value claims the rest of the word. In
  // "-dawabc" the letter w gets "abc", which is masked; in "-iw" the letter i gets "w", so the
  // following "abc" is an ordinary argument and stays readable.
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
      // An options-file line with a blank instead of "=".
      {{"--password demo-password"}, "--password XXXXXXXXXXXXX|"},
      {{"--http-proxy-password   pw", "--token  t"}, "--http-proxy-password   XX|--token  X|"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> list{"dornick"};
    list.insert(list.end(), c.args.begin(), c.args.end());
    Arguments args(list);
    // The text for the log is taken first, while the secrets still stand in the list; the next
    // call destroys them.
    const std::vector<std::string> shown = ShownArguments(static_cast<int>(list.size()), args.pointers.data());
    // Each run of X in the expected text becomes eight, so the log does not give away the length
    // of a secret: "-wXXX|" is expected as "-wXXXXXXXX|". An empty password has no X and stays
    // empty.
    EXPECT_EQ(Joined(shown), std::regex_replace(c.masked, std::regex("X+"), "XXXXXXXX")) << c.masked;
    OverwriteSecretArguments(static_cast<int>(list.size()), args.pointers.data());
    // In place each character is replaced by one X, because the argument's buffer cannot grow.
    EXPECT_EQ(args.Joined(), c.masked) << c.masked;
  }
}

TEST(OptionMasking, ShownArgumentsEscapeBytesThatAreNotPrintable) {
  // Each byte outside printable ASCII becomes \x and two upper-case hex digits. The two bytes C3
  // A9 of one UTF-8 letter are escaped separately, and the tab becomes \x09.
  EXPECT_EQ(ShownArgument(std::string("--id=a\x01\x7f\xc3\xa9\tb")), "--id=a\\x01\\x7F\\xC3\\xA9\\x09b");
  // A fault's word: the letter popt does not know does not hide the password behind it.
  EXPECT_EQ(ShownArgument("-xwS3cret"), "-xwXXXXXXXX");
  // Masking wins over escaping: the control byte is part of the secret and must not show up as
  // \x01.
  EXPECT_EQ(ShownArgument("--password=\x01S"), "--password=XXXXXXXX");
}

// mkstemp replaces the six X in the string itself and creates the file readable and writable for
// its owner alone, so the file passes the permission check unless a test changes its mode. The
// caller has to unlink it.
std::string WriteScratch(const std::string& content) {
  std::string path = TempBase() + "/dornick-options-XXXXXX";
  int fd = mkstemp(path.data());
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
    std::vector<unsigned> numbers;
    const char* logged;  // part of the log, or null for no log line
  };
  std::string ninetyNine;
  std::vector<std::string> ninetyEight;
  std::vector<unsigned> oneTo98;
  // Gives the lines "-1" to "-99", one more than the 98 that are kept.
  for (int i = 1; i <= 99; ++i) ninetyNine += "-" + std::to_string(i) + "\n";
  for (unsigned i = 1; i <= 98; ++i) ninetyEight.push_back("-" + std::to_string(i)), oneTo98.push_back(i);
  // The numbers count lines of the file, blank ones included, so "-a" after two blank lines has
  // number 3. A line of more than 1,023 characters is split: 1,500 give 1,023 and 477, both with
  // the same number. A blank 99th line is enough for the warning about too many rows.
  const Case cases[] = {
      {"plain", "-a\n--id=x\n", {"-a", "--id=x"}, {1, 2}, nullptr},
      {"blank lines skipped", "\n  \n-a\n\t\r\n", {"-a"}, {3}, nullptr},
      {"blanks stay, a CR before the line feed goes",
       " -a \r\n-t\r\r\n-d\r",
       {" -a ", "-t\r", "-d\r"},
       {1, 2, 3},
       nullptr},
      {"last line without line feed", "-a\n-t", {"-a", "-t"}, {1, 2}, nullptr},
      {"1,500 characters",
       "\n" + std::string(1500, 'x') + "\n",
       {std::string(1023, 'x'), std::string(477, 'x')},
       {2, 2},
       nullptr},
      {"1,023 characters", std::string(1023, 'x') + "\n-a\n", {std::string(1023, 'x'), "-a"}, {1, 2}, nullptr},
      {"1,023 characters with CR LF",
       std::string(1022, 'x') + "\r\n-a\r\n",
       {std::string(1022, 'x'), "-a"},
       {1, 2},
       nullptr},
      {"99 lines", ninetyNine, ninetyEight, oneTo98, "Too many rows in "},
      {"98 lines and an empty one", ninetyNine.substr(0, ninetyNine.rfind("-99")) + "\n", ninetyEight, oneTo98,
       "Too many rows in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = WriteScratch(c.content);
    // A new capture for each case, so the log holds only what this one read wrote.
    LogCapture log;
    OptionsFileLines read = ReadOptionsFile(path.c_str());
    EXPECT_EQ(read.texts, c.lines);
    EXPECT_EQ(read.numbers, c.numbers);
    if (c.logged != nullptr)
      EXPECT_NE(log.Text().find(c.logged + path), std::string::npos) << log.Text();
    else
      EXPECT_EQ(log.Text(), "");
    unlink(path.c_str());
  }
}

TEST(OptionsFile, FilesThatGiveNoSoundListAreRefusedNamingTheFile) {
  struct Case {
    const char* name;
    std::string content;  // empty name below: no file
    unsigned mode;
    std::string message;       // after the path
    bool throughLink = false;  // named by a symbolic link to the file
  };
  // The explicit length keeps the NUL byte and what follows it; a string made from the bare
  // literal would end there.
  const Case cases[] = {
      {"only blanks", "\n \n", 0600, " is empty."},
      {"empty", "", 0600, " is empty."},
      {"NUL byte", std::string("-a\n--id=a\0b\n", 13), 0600, " holds a NUL byte in line 2."},
      {"group-writable", "-a\n", 0620,
       " can be written by its group or by others: take their write permission away "
       "(chmod go-w)."},
      {"writable by others", "-a\n", 0602,
       " can be written by its group or by others: take their write permission "
       "away (chmod go-w)."},
      {"a link to a group-writable file", "-a\n", 0620,
       " can be written by its group or by others: take their write permission away (chmod go-w).", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = WriteScratch(c.content);
    // The mode is set by chmod because, unlike the mode at creation, it is not reduced by the
    // umask.
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    // With a link, the permissions that count are those of the file behind it, while the message
    // names the link, the path the user gave.
    const std::string path = c.throughLink ? file + ".link" : file;
    if (c.throughLink) {
      ASSERT_EQ(symlink(file.c_str(), path.c_str()), 0);
    }
    try {
      ReadOptionsFile(path.c_str());
      // ADD_FAILURE does not leave the test, so the link and the file are still removed below.
      ADD_FAILURE() << "no error";
    } catch (const FatalError& error) {
      EXPECT_EQ(std::string(error.descr), "The options file " + path + c.message);
    }
    if (c.throughLink) unlink(path.c_str());
    unlink(file.c_str());
  }
  try {
    // The root directory serves as something that exists but is no regular file.
    ReadOptionsFile("/");
    ADD_FAILURE() << "no error";
  } catch (const FatalError& error) {
    EXPECT_EQ(std::string(error.descr), "The options file / is not a regular file.");
  }
  LogCapture log;
  try {
    ReadOptionsFile("/nonexistent/options");
    ADD_FAILURE() << "no error";
  } catch (const FatalError& error) {
    EXPECT_EQ(std::string(error.descr), "Cannot open the options file /nonexistent/options: No such file or directory");
  }
  // A file that cannot be opened is reported twice: in the error, with the system's reason, and in
  // the log. The leading colon is the one that ends the log line's stamp.
  EXPECT_NE(log.Text().find(":Cannot open /nonexistent/options.\n"), std::string::npos);
}

}  // namespace
