#include "products/pondrel/install/msi/linux_install/install_log.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "core/common/error.h"

#include "log_capture.h"

namespace {

const std::regex kStampedLine(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}:(.*))");

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "unterminated last line";
  return lines;
}

// The message parts of the log's lines; fails on a line without a stamp.
std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> messages;
  for (const std::string& line : Lines(text)) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, kStampedLine)) << line;
    messages.push_back(match[1]);
  }
  return messages;
}

TEST(InstallerLog, LevelDecidesWhichEntryPointsWrite) {
  struct Case {
    int level;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {kLogError, {"error 0"}},
      {kLogNotice, {"notice 0", "error 0"}},
      {kLogInfo, {"info 0", "notice 0", "error 0"}},
      {kLogVerbose, {"verbose 0", "info 0", "notice 0", "error 0"}},
  };
  for (const Case& c : cases) {
    LogCapture log(c.level);
    LogVerbose("verbose %d", 0);
    LogInfo("info %d", 0);
    LogNotice("notice %d", 0);
    LogError("error %s", "0");
    EXPECT_EQ(Messages(log.Text()), c.expected) << "level " << c.level;
  }
}

TEST(InstallerLog, LineIsLocalStampColonMessage) {
  setenv("TZ", "UTC", 1);
  tzset();
  LogCapture log;
  LogInfo(" ");
  LogInfo("Start %i.%i.%i", 12, 5, 22750);
  std::vector<std::string> lines = Lines(log.Text());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+0000: )"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(.*\+0000:Start 12\.5\.22750)"))) << lines[1];
}

TEST(InstallerLog, NothingIsWrittenWithoutAFile) {
  ASSERT_EQ(TheInstallerLog.file, nullptr);
  LogError("dropped");
  LogRaw(kLogError, "x", 1);
  FILE* other = tmpfile();
  fputs("content", other);
  LogFileContents(other);
  fclose(other);
}

TEST(InstallerLog, RawBytesHaveNoStampOrLineEnd) {
  LogCapture log;
  LogRaw(kLogNotice, "ab", 2);
  LogRaw(kLogVerbose, "cd", 2);
  EXPECT_EQ(log.Text(), "ab");
}

TEST(InstallerLog, FileContentsAreCopiedWholeFromTheStart) {
  std::string content(10000, 'x');
  content += "\nend\n";
  FILE* source = tmpfile();
  fwrite(content.data(), 1, content.size(), source);  // left positioned at its end
  {
    LogCapture log;
    LogFileContents(source);
    EXPECT_EQ(log.Text(), content);
  }
  {
    LogCapture log(kLogNotice);
    LogFileContents(source);
    EXPECT_EQ(log.Text(), "");
  }
  fclose(source);
}

TEST(InstallerLog, CommonErrorIsLoggedWithItsReasonsAndAnEmptyLineAfter) {
  LogCapture log;
  Common::Error reason(0x40011, "inner text", DORNICK_ERROR_HERE);
  Common::Error head(0x40001, "outer text", DORNICK_ERROR_HERE);
  head.AddReason(reason);
  LogCommonError(head);
  std::string text = log.Text();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(text, match, std::regex(R"(\S+:Error:\n([\s\S]*)\n\n)"))) << text;
  // The head first, then each reason on lines that begin with "|".
  EXPECT_TRUE(
      std::regex_match(std::string(match[1]),
                       std::regex(R"([^\n]*0x40001: outer text\n[\s\S]*\n\|[^\n]*0x40011: inner text(\n\|[^\n]*)*)")))
      << match[1];
}

// Each write to a packet socket arrives as one packet: a line that went
// out in pieces would arrive as several.
TEST(InstallerLog, EachLineIsOneWriteStampAndTextTogether) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  FILE* stream = fdopen(pair[0], "w");
  ASSERT_NE(stream, nullptr);
  SetUnbufferedStream(TheInstallerLog, stream);
  const std::string longText(3000, 'x');
  LogInfo("Start %i.%i.%i", 12, 5, 22750);
  LogInfo("first\nsecond %s", "line");
  LogError("%s", longText.c_str());
  const char* pieces[] = {"Stopped by signal ", "SIGTERM", "."};
  WriteLogLineBySignal(pieces, 3);
  TheInstallerLog.file = nullptr;
  fclose(stream);
  const std::vector<std::string> expected = {"Start 12.5.22750", "first\nsecond line", longText,
                                             "Stopped by signal SIGTERM."};
  for (const std::string& message : expected) {
    char packet[8192];
    const ssize_t got = recv(pair[1], packet, sizeof packet, 0);
    ASSERT_GT(got, 0);
    const std::string line(packet, static_cast<size_t>(got));
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}:([\s\S]*)\n)")))
        << line;
    EXPECT_EQ(match[1], message);
  }
  close(pair[1]);
}

// The seconds of the clock the signal handler reads. time() may lag it by a
// clock tick, so a test that brackets the handler with time() can see the
// handler's second start after both of its own.
time_t RealtimeSeconds() {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

// The signal handler's stamp is made by hand from the offset of the time
// zone: it reads as strftime's.
TEST(InstallerLog, SignalLineStampMatchesTheLocalTime) {
  for (const char* zone : {"UTC", "XST-05:30", "YST+09"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    tzset();
    auto stamp = [](time_t at) {
      struct tm local = {};
      localtime_r(&at, &local);
      char text[64];
      strftime(text, sizeof text, "%FT%T%z", &local);
      return std::string(text);
    };
    LogCapture log;
    const time_t before = RealtimeSeconds();
    const char* pieces[] = {"x"};
    WriteLogLineBySignal(pieces, 1);
    const time_t after = RealtimeSeconds();
    const std::string line = log.Text();
    const std::string written = line.substr(0, line.rfind(":x"));
    EXPECT_TRUE(written == stamp(before) || written == stamp(after)) << written << " " << stamp(before);
    EXPECT_EQ(line.substr(written.size()), ":x\n");
  }
  setenv("TZ", "UTC", 1);
  tzset();
}

}  // namespace
