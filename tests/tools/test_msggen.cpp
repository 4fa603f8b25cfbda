/*
 * Runs the message generator as a child process on fixture files and checks its exit status and
 * the files it writes. The generated header is searched for expected lines, while the compiled-in
 * image is rebuilt from its C++ source and the translated catalogue is read directly. Both binary
 * forms share one layout, which the small readers decode: total size, stamp, a table of offsets,
 * then the texts. A message id is the byte position of its table entry.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns the exit status, or -1 when the program could not be started or was ended by a signal.
// The initial status of -1 does not count as a normal exit, which covers the failed start.
int RunMsggen(std::vector<std::string> args) {
  args.insert(args.begin(), MSGGEN_PATH);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not change from here until the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, MSGGEN_PATH, &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Copies the bytes because a position in a string need not be aligned for a 32-bit read.
std::uint32_t Word(const std::string& image, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, image.data() + at, 4);
  return v;
}

// An entry holds the distance from itself to its text: the first, at 8, holds 16 and leads to 24.
// Units are low byte first and end at a zero unit; the unsigned casts keep bytes from 0x80 up from
// spreading their sign.
std::u16string Wide(const std::string& image, std::uint32_t id) {
  std::size_t at = id + Word(image, id);
  std::u16string out;
  for (;; at += 2) {
    char16_t c =
        static_cast<char16_t>(static_cast<unsigned char>(image[at]) | static_cast<unsigned char>(image[at + 1]) << 8);
    if (!c) return out;
    out.push_back(c);
  }
}

std::string Narrow(const std::string& image, std::uint32_t id) { return image.c_str() + id + Word(image, id); }

// The image bytes back from the generated C++ array.
std::string ImageFromSource(const std::string& source) {
  std::string out;
  // Starting at "= {" skips any hex number before the array. If the marker is missing the result
  // is empty, which the size check in the test catches.
  for (std::size_t at = source.find("= {"); (at = source.find("0x", at)) != std::string::npos; at += 2)
    out.push_back(static_cast<char>(std::stoi(source.substr(at + 2, 2), nullptr, 16)));
  return out;
}

class Msggen : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart. The directory is only cleared, not created, so the
    // generator has to make it.
    out = fs::temp_directory_path() / ("msggen." + std::to_string(getpid()));
    fs::remove_all(out);
  }
  void TearDown() override { fs::remove_all(out); }
  int Generate(const std::string& source, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--source",      std::string(FIXTURES) + "/" + source,
                                     "--stamp",       "77",
                                     "--catalogue",   "t.msg",
                                     "--header",      (out / "ids.h").string(),
                                     "--image",       (out / "image.cpp").string(),
                                     "--archive-dir", (out / "archive").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunMsggen(args);
  }
  fs::path out;
};

TEST_F(Msggen, IdsImageAndTranslatedCatalogue) {
  ASSERT_EQ(Generate("messages.txt", {"--translation", "de=" + std::string(FIXTURES) + "/de.txt"}), 0);
  const std::string header = Slurp(out / "ids.h");
  for (const char* line : {"inline constexpr MessageId MSG_FIRST{8};", "inline constexpr MessageIdA MSG_NARROW{12};",
                           "inline constexpr MessageId MSG_EMPTY{16};", "inline constexpr MessageId MSG_LAST{20};",
                           "kMessageTableStamp = 77;", "kMessageCount = 4;", "kMessageKinds[] = \"WAWW\";"})
    EXPECT_NE(header.find(line), std::string::npos) << line;

  const std::string english = ImageFromSource(Slurp(out / "image.cpp"));
  // 24 is the 8 bytes of size and stamp plus four table entries of 4 bytes; stopping here keeps
  // the reads below inside the image.
  ASSERT_GT(english.size(), 24u);
  EXPECT_EQ(Word(english, 0), english.size());
  EXPECT_EQ(Word(english, 4), 77u);
  EXPECT_EQ(8 + Word(english, 8), 24u);  // the first text follows the table
  EXPECT_EQ(Wide(english, 8), u"Tab\there \u00e9 \u00e9 \U0001F600");
  EXPECT_EQ(Narrow(english, 12), "locale-\xe9");
  EXPECT_EQ(Wide(english, 16), u"");
  EXPECT_EQ(Wide(english, 20), u"last");
  // Narrow texts come after every wide text and end the image.
  EXPECT_GT(12 + Word(english, 12), 20 + Word(english, 20));
  EXPECT_EQ(12 + Word(english, 12) + std::strlen("locale-\xe9") + 1, english.size());

  EXPECT_EQ(Slurp(out / "archive" / "t.msg"), "");  // English is compiled in
  const std::string german = Slurp(out / "archive" / "de" / "t.msg");
  EXPECT_EQ(Word(german, 0), german.size());
  EXPECT_EQ(Word(german, 4), 77u);
  EXPECT_EQ(Wide(german, 8), u"Erste");
  EXPECT_EQ(Narrow(german, 12), "de_DE");
  EXPECT_EQ(Wide(german, 20), u"last");  // missing: English
}

TEST_F(Msggen, RefusesBadSources) {
  EXPECT_EQ(Generate("duplicate.txt"), 1);
  EXPECT_EQ(Generate("bad_escape.txt"), 1);
  EXPECT_EQ(Generate("messages.txt", {"--translation", "de=" + std::string(FIXTURES) + "/unknown_name.txt"}), 1);
  // Only the last run names a translation, so this shows that a refused one leaves no language
  // directory behind.
  EXPECT_FALSE(fs::exists(out / "archive" / "de"));
}

}  // namespace
