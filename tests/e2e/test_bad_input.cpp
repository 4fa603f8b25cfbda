// Bad input to the shipped dornick inside the throw-away root: for each row
// the input, the exact message, the exit status, and an upper directory that
// holds nothing but the log when the run ends.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/install_run.h"
#include "tests/products/pondrel/install/msi/linux_install/bundle_fixture.h"

using namespace E2e;

namespace {

const char kLog[] = "/var/log/ombrast-setup.log";
const std::vector<std::string> kOnlyTheLog{kLog};
const char kUsage[] = "Usage: dornick [-";

// What a run left in the upper directory, as paths of the root: every file,
// and every directory that the machine does not have. A directory the
// machine has shows up empty when the run made and removed something in it
// (its private directory in /tmp): that is no trace.
std::vector<std::string> UpperEntries(const std::string& upper) {
  std::vector<std::string> entries;
  if (!Exists(upper)) return entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(upper)) {
    const std::string path = entry.path().string().substr(upper.size());
    if (entry.is_directory() && !entry.is_symlink() && std::filesystem::is_directory(path)) continue;
    entries.push_back(path);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

struct Outcome {
  RunResult run;
  std::vector<std::string> upper;
  std::vector<std::string> log;
  std::string files;  // every file of the upper directory, concatenated
};

Outcome RunInRoot(const std::vector<std::string>& argv) {
  ScratchDir scratch("bad-input");
  ThrowawayOptions options;
  options.keepUpper = scratch / "upper";
  Outcome outcome;
  outcome.run = RunInThrowawayRoot(argv, options);
  outcome.upper = UpperEntries(scratch / "upper");
  if (Exists(scratch / "upper" + kLog)) outcome.log = LogMessages(ReadFile(scratch / "upper" + kLog));
  for (const std::string& path : outcome.upper)
    if (std::filesystem::is_regular_file(scratch / "upper" + path)) outcome.files += ReadFile(scratch / "upper" + path);
  return outcome;
}

std::vector<std::string> Dornick(const std::vector<std::string>& args) {
  std::vector<std::string> argv{DORNICK_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// A fault's row: standard error is the message's line, then (for a usage
// error) popt's usage.
struct Row {
  std::string name;
  std::vector<std::string> args;
  std::string message;
  bool usage;
};

Outcome ExpectFault(const Row& row) {
  SCOPED_TRACE(row.name);
  Outcome outcome = RunInRoot(Dornick(row.args));
  EXPECT_EQ(outcome.run.status, 1) << outcome.run.err;
  const std::string& err = outcome.run.err;
  EXPECT_EQ(err.substr(0, err.find('\n')), row.message) << err;
  const std::string rest = err.find('\n') != std::string::npos ? err.substr(err.find('\n') + 1) : "";
  if (row.usage) {
    EXPECT_EQ(rest.rfind(kUsage, 0), 0u) << err;
  } else {
    EXPECT_EQ(rest, "") << err;
  }
  EXPECT_EQ(outcome.upper, kOnlyTheLog);
  return outcome;
}

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
  ScratchDir files_{"bad-input-files"};

  std::string File(const std::string& name, const std::string& content, unsigned mode = 0600) {
    const std::string path = files_ / name;
    WriteFile(path, content);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
};

TEST_F(BadInput, CommandLineErrorsEndWithStatusOneAndTheirMessage) {
  const Row rows[] = {
      {"unknown option", {"-a", "--bogus"}, "dornick: Invalid argument '--bogus': unknown option", true},
      {"missing value", {"-a", "--tmp-dir"}, "dornick: Invalid argument '--tmp-dir': missing argument", true},
      {"missing short value", {"-a", "-B"}, "dornick: Invalid argument '-B': missing argument", true},
      {"bad number",
       {"-a", "--http-proxy-port=abc"},
       "dornick: Invalid argument '--http-proxy-port=abc': invalid numeric value",
       true},
      {"stray word", {"-a", "word"}, "dornick: Invalid argument 'word'", true},
      {"bytes that are not printable",
       {"-a", "--id\x01\xff"},
       "dornick: Invalid argument '--id\\x01\\xFF': unknown option",
       true},
      {"a password in a bad word",
       {"-a", "-xwS3cr3t-v4lue"},
       "dornick: Invalid argument '-xwXXXXXXXX': unknown option",
       true},
      {"value not allowed",
       {"-a", "--reg-transport=http"},
       "The value 'http' of the option --reg-transport is not one of: https, https-ca-system, https-ca-bundle, "
       "https-pinned-public-key.",
       false},
  };
  for (const Row& row : rows) ExpectFault(row);
}

TEST_F(BadInput, OptionsFileErrorsNameTheFileAndTheLine) {
  const std::string badLine = File("bad-line", "-a\n\n--skip-svc-start\n--bogus\n");
  const std::string binary = File("binary", "-a\r\n--id\x01\xfe=x\r\n");
  const std::string blankPassword = File("blank-password", "-a\n--password demo-password\n");
  const std::string noValue = File("no-value", "-a\n--tenant\n");
  const std::string stray = File("stray", "--tenant\nt\nword\n");
  const std::string empty = File("empty", "\n \n");
  const std::string groupWritable = File("group-writable", "-a\n", 0620);
  const std::string foreign = File("foreign", "-a\n");
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  const std::string missing = files_ / "missing";
  const std::string fifo = files_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string program = "dornick: Invalid argument ";
  const Row rows[] = {
      {"bad line",
       {"--options-file", badLine},
       program + "'--bogus': unknown option (options file " + badLine + ", line 4)",
       true},
      {"bytes that are not printable, CR LF ends",
       {"--options-file", binary},
       program + "'--id\\x01\\xFE=XXXXXXXX': unknown option (options file " + binary + ", line 2)",
       true},
      {"a blank instead of =",
       {"--options-file", blankPassword},
       program + "'--password XXXXXXXX': unknown option (options file " + blankPassword + ", line 2)",
       true},
      {"value missing at the end",
       {"--options-file", noValue},
       program + "'--tenant': missing argument (options file " + noValue + ", line 2)",
       true},
      {"stray word", {"--options-file", stray}, program + "'word' (options file " + stray + ", line 3)", true},
      {"empty", {"--options-file", empty}, "The options file " + empty + " is empty.", false},
      {"missing",
       {"--options-file", missing},
       "Cannot open the options file " + missing + ": No such file or directory",
       false},
      {"group-writable",
       {"--options-file", groupWritable},
       "The options file " + groupWritable +
           " can be written by its group or by others: take their write permission away (chmod go-w).",
       false},
      {"owned by another user",
       {"--options-file", foreign},
       "The options file " + foreign + " is not owned by root: make root its owner (chown root).",
       false},
      // Opened without blocking: a FIFO nobody writes cannot hold the run.
      {"a FIFO", {"--options-file", fifo}, "The options file " + fifo + " is not a regular file.", false},
      {"a device", {"--options-file", "/dev/zero"}, "The options file /dev/zero is not a regular file.", false},
  };
  for (const Row& row : rows) ExpectFault(row);
}

// Every form a secret option's value may come in, on the command line and
// in the options file: the secret is in no output, file or log, and every
// mask in the log is eight characters.
TEST_F(BadInput, SecretsShowOnlyAsEightCharacterMasks) {
  const std::string secret = "S3cr3t-v4lue";
  struct Case {
    std::vector<std::string> args;   // after --version
    std::string lines;               // of the options file
    std::vector<std::string> shown;  // the logged arguments after the program, then the file's after the program
  };
  const Case cases[] = {
      {{"--password=" + secret, "--password", secret, "-w", secret, "-aw" + secret, "--http-proxy-host", "h",
        "--http-proxy-password", secret},
       "--password=" + secret + "\n-w" + secret + "\n--yrt-password\n" + secret + "\n--http-proxy-password=" + secret +
           "\n",
       {"'--password=XXXXXXXX'", "'--password'", "'XXXXXXXX'", "'-w'", "'XXXXXXXX'", "'-awXXXXXXXX'",
        "'--http-proxy-host'", "'h'", "'--http-proxy-password'", "'XXXXXXXX'", "|", "'--password=XXXXXXXX'",
        "'-wXXXXXXXX'", "'--yrt-password'", "'XXXXXXXX'", "'--http-proxy-password=XXXXXXXX'"}},
      {{"--token", secret}, "--token=" + secret + "\n", {"'--token'", "'XXXXXXXX'", "|", "'--token=XXXXXXXX'"}},
      // A short secret gets the same eight characters.
      {{"--yrt-password=ab"}, "-wab\n", {"'--yrt-password=XXXXXXXX'", "|", "'-wXXXXXXXX'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string options = File("secrets", c.lines);
    std::vector<std::string> args{"--version"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--options-file", options});
    Outcome outcome = RunInRoot(Dornick(args));
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    EXPECT_EQ(outcome.run.out, "12.5.22750\n");
    EXPECT_EQ(outcome.run.err, "");
    EXPECT_EQ(outcome.upper, kOnlyTheLog);
    for (const std::string* text : {&outcome.run.out, &outcome.run.err, &outcome.files})
      for (const char* form : {"S3cr", "ab'"}) EXPECT_EQ(text->find(form), std::string::npos) << *text;
    std::vector<std::string> shown;
    for (const std::string& message : outcome.log) {
      const bool file = message.rfind("File opt:", 0) == 0;
      if (message.rfind("Cmd line opt:", 0) != 0 && !file) continue;
      const std::string argument = message.substr(message.find('\''));
      if (argument == "'" DORNICK_PROGRAM "'") {
        if (file) shown.push_back("|");
      } else if (argument != "'--version'" && argument != "'--options-file'" && argument != "'" + options + "'") {
        shown.push_back(argument);
      }
    }
    EXPECT_EQ(shown, c.shown);
  }
}

// A secret never shows in a fault's message or the log, wherever it stands:
// in the later pieces of an options-file line cut for its length, or as the
// value of a misspelt secret option (command line or file).
TEST_F(BadInput, SecretsOfCutLinesAndMisspeltOptionsShowOnlyAsMasks) {
  std::string secret;
  const std::string letters = "abcdefghijkmnpqrstuvwxyzACDEFGHJKLMNPQRTUVWXY3479";
  for (unsigned n = 1; secret.size() < 1500; n = n * 1103515245u + 12345u)
    secret.push_back(letters[(n >> 16) % letters.size()]);
  const std::string token = File("long-token", "-a\n--token=" + secret + "\n");
  const std::string misspelt = File("misspelt", "--pasword=" + secret.substr(0, 20) + "\n");
  const std::string program = "dornick: Invalid argument ";
  const Row rows[] = {
      {"a 1500-character token",
       {"--options-file", token},
       program + "'XXXXXXXX' (options file " + token + ", line 2)",
       true},
      {"--pasword=",
       {"-a", "--pasword=" + secret.substr(0, 20)},
       program + "'--pasword=XXXXXXXX': unknown option",
       true},
      {"--pass=", {"-a", "--pass=" + secret.substr(20, 20)}, program + "'--pass=XXXXXXXX': unknown option", true},
      {"--pasword= in the file",
       {"--options-file", misspelt},
       program + "'--pasword=XXXXXXXX': unknown option (options file " + misspelt + ", line 1)",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome outcome = ExpectFault(row);
    // No six characters in a row of the secret anywhere.
    for (size_t at = 0; at + 6 <= secret.size(); ++at) {
      const std::string piece = secret.substr(at, 6);
      for (const std::string* text : {&outcome.run.out, &outcome.run.err, &outcome.files})
        ASSERT_EQ(text->find(piece), std::string::npos) << *text;
    }
  }
}

// Language codes compare without case; a code without texts of its own runs
// in English with one warning line, on standard error and in the log.
TEST_F(BadInput, LanguageCodesIgnoreCaseAndAnUnknownOneRunsInEnglish) {
  const std::string warning =
      "Warning: the language 'xx' is not available, English is used. Available languages: en, bg, cs, da, de, es, fr, "
      "ko, id, it, hu, ms, nl, ja, nb, pl, pt, pt_BR, ru, fi, sr, sv, tr, zh, zh_TW.";
  const struct {
    const char* option;
    std::string err;
  } cases[] = {
      {"--language=EN", ""},
      {"--language=PT_br", ""},
      {"--language=xx", warning + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    Outcome outcome = RunInRoot(Dornick({"--version", c.option}));
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    EXPECT_EQ(outcome.run.out, "12.5.22750\n");
    EXPECT_EQ(outcome.run.err, c.err);
    const bool english = std::string(c.option) != "--language=PT_br";
    EXPECT_EQ(
        std::count(outcome.log.begin(), outcome.log.end(), english ? "Force language en." : "Force language pt_BR."),
        1);
    EXPECT_EQ(std::count(outcome.log.begin(), outcome.log.end(), warning), c.err.empty() ? 0 : 1);
  }
}

// Packages bundles that cannot be used, each for an install and for
// --trelmod-list: refused naming the file and the cause, before anything
// is changed.
class BadBundles : public BadInput {
 protected:
  std::string Pellhaus() { return ReadFile(PELLHAUS_PROGRAM); }

  // A small shell bundle whose archive holds the list of prebuilt kernels.
  std::string ShellData(const std::string& release) {
    ScratchDir dir("bundle-zip");
    WriteFile(dir / "trelmod26_modules.lst", release + "\n");
    return BundleFixture::Zip(dir.Path(), "trelmod26_modules.lst");
  }
};

TEST_F(BadBundles, AreRefusedNamingTheFileAndTheCause) {
  const std::string pellhaus = Pellhaus();
  std::string noEndRecord = pellhaus;
  for (size_t at; (at = noEndRecord.find("PK\x05\x06")) != std::string::npos;) noEndRecord.replace(at, 4, 4, '\0');
  std::string badCrc = pellhaus;
  const std::string listName = "trelmod26_modules.lst";
  size_t header = 0;
  while ((header = badCrc.find("PK\x03\x04", header + 1)) != std::string::npos &&
         badCrc.compare(header + 30, listName.size(), listName) != 0) {
  }
  ASSERT_NE(header, std::string::npos);
  const size_t data = header + 30 + listName.size() + static_cast<unsigned char>(badCrc[header + 28]) +
                      (static_cast<unsigned char>(badCrc[header + 29]) << 8);
  badCrc[data] = static_cast<char>(badCrc[data] ^ 0x55);

  std::string pastEnd = ShellData("5.1.0-test");
  const size_t record = pastEnd.find("PK\x01\x02");
  ASSERT_NE(record, std::string::npos);
  pastEnd.replace(record + 20, 4, "\xff\xff\x00\x00", 4);  // the entry's compressed size

  const std::string missing = files_ / "missing.bundle";
  const std::string fifo = files_ / "fifo.bundle";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string truncated = File("truncated", pellhaus.substr(0, pellhaus.size() / 2), 0644);
  const std::string withoutEnd = File("no-end-record", noEndRecord, 0644);
  const std::string damaged = File("bad-crc", badCrc, 0644);
  const std::string cutShort = File("past-end.sh", BundleFixture::Make("installer\n", pastEnd), 0644);
  const std::string appended =
      File("appended.sh", BundleFixture::Make("installer\n", ShellData("5.1.0-test")) + ShellData("6.6.6-evil"), 0644);
  const std::string notContainer = " is not a package container: no archive was found in it.";
  struct Case {
    std::vector<std::string> bundle;  // the option, or nothing
    std::string message;
  };
  const std::string damagedEntry =
      " is truncated or damaged: its entry " + listName + " is cut short or does not match its checksum.";
  const Case cases[] = {
      {{}, "No packages bundle was given: name the package container with -B (--packages-bundle)."},
      {{"-B", missing}, "Cannot open the packages bundle " + missing + ": No such file or directory"},
      {{"-B", "/dev/null"}, "The packages bundle /dev/null is not a regular file."},
      {{"-B", fifo}, "The packages bundle " + fifo + " is not a regular file."},
      {{"-B", truncated}, "The packages bundle " + truncated + notContainer},
      {{"-B", withoutEnd}, "The packages bundle " + withoutEnd + notContainer},
      {{"-B", damaged}, "The packages bundle " + damaged + damagedEntry},
      {{"-B", cutShort}, "The packages bundle " + cutShort + damagedEntry},
      {{"-B", appended}, "The packages bundle " + appended + " holds data that its digest does not cover."},
  };
  for (const Case& c : cases) {
    const std::string name = c.bundle.empty() ? "no bundle" : c.bundle.back();
    for (const char* option : {"-a", "--trelmod-list"}) {
      std::vector<std::string> args{option};
      args.insert(args.end(), c.bundle.begin(), c.bundle.end());
      ExpectFault({std::string(option) + " with " + name, args, c.message, false});
    }
  }
}

// The print-only options answer and change nothing but the log line, as
// root and as another user (who cannot write the log).
TEST_F(BadBundles, PrintOnlyOptionsCreateNothingButTheLogLine) {
  // Another user reads the bundle too.
  ASSERT_EQ(chmod(files_.Path().c_str(), 0755), 0);
  const std::string shell = File("good.sh", BundleFixture::Make("installer\n", ShellData("5.1.0-test")), 0644);
  struct Case {
    std::vector<std::string> args;
    std::string out;  // empty: only its first line is checked
  };
  const Case cases[] = {
      {{"--version"}, "12.5.22750\n"},
      {{"--product-info"}, "DRAVEL_CLOUD 12.5.22750\n"},
      {{"--components-list"}, "MorvantideAgent\nZivezIdeROD\nVudireZavezOrerivo\n"},
      {{"--trelmod-list", "-B", shell}, "5.1.0-test\n"},
      {{"--trelmod-list", "-B", PELLHAUS_PROGRAM}, ""},
      {{"--help"}, ""},
      {{"--usage"}, ""},
  };
  for (const Case& c : cases) {
    for (bool root : {true, false}) {
      std::vector<std::string> argv = Dornick(c.args);
      if (!root) argv = AsUnprivilegedUser(argv);
      SCOPED_TRACE(c.args[0] + (root ? " as root" : " as another user"));
      Outcome outcome = RunInRoot(argv);
      EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
      EXPECT_EQ(outcome.run.err, "");
      if (!c.out.empty()) {
        EXPECT_EQ(outcome.run.out, c.out);
      } else {
        EXPECT_NE(outcome.run.out, "");
      }
      EXPECT_EQ(outcome.upper, root ? kOnlyTheLog : std::vector<std::string>{});
      if (root) {
        EXPECT_EQ(outcome.log.size() >= 2 ? outcome.log[1] : "", "Start 12.5.22750");
      }
    }
  }
}

// An options file written on another system: the CR before each line feed
// is part of the line end, and the registration tool gets the password
// itself.
TEST_F(BadInput, OptionsFileWithCrLfGivesTheRightPassword) {
  ScratchDir scratch("bad-input-crlf");
  InstallRun::Request request;
  request.args = "-a";
  request.options = "--vesk=https://127.0.0.1:9\n--login=admin\n";
  request.setup = "sed -i 's/$/\\r/' /root/install.options";
  InstallRun::Outcome o = InstallRun::Install(scratch, request);
  EXPECT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> calls = InstallRun::RegistrationCalls(o);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find(" -u admin -b -p UGE1NS13b3JkLXh5eg=="), std::string::npos) << calls[0];
}

}  // namespace
