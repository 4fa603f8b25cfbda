// The option registry settings and the white-label mark, written into the
// registry files below /etc/Zorvani inside the throw-away root and read
// back through the registry.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

// The single quotes belong to the text: the keys are pasted into a shell script, and the quotes
// keep the shell from eating the backslashes.
const char kMachineManager[] = "'Software\\Zorvani\\Ombrast\\Settings\\MachineManager'";
const char kServer[] = "'Software\\Zorvani\\Encryption\\Server'";
const char kRodiz[] = "'Software\\Policies\\Zorvani\\Rodiz'";
const char kGlobal[] = "'Software\\Zorvani\\Global'";

struct Outcome {
  RunResult run;
  std::string log;  // stamps removed
};

// Runs `setup` and then the probe's calls; the script's output ends with
// the registry files that exist afterwards ("files: ...").
Outcome RunProbe(const std::string& setup, const std::string& calls) {
  ScratchDir scratch("options");
  // Every path found is followed by a blank because tr replaces the line feeds, so one file gives
  // "files: /a \n" and none gives "files: \n". The closing "|| :" keeps a run without a log from
  // ending the script with an error status.
  const std::string script = setup + "\n" + ShellQuote(OPTION_SETTINGS_PROBE) + " " + calls +
                             "\necho \"files: $(find /etc/Zorvani -type f 2>/dev/null | sort | tr '\\n' ' ')\"\n"
                             "cp /tmp/options.log " +
                             ShellQuote(scratch / "log") + " 2>/dev/null || :\n";
  ThrowawayOptions options;
  options.binds = {scratch.Path()};
  Outcome outcome;
  outcome.run = ShellInThrowawayRoot(script, options);
  // The result of a write takes lines of its own, without a stamp.
  if (Exists(scratch / "log"))
    outcome.log = std::regex_replace(
        ReadFile(scratch / "log"),
        std::regex("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d{4}:", std::regex::multiline), "");
  // Without a log file the log stays empty, so a test that expects a line fails on the comparison
  // and not on the reading.
  return outcome;
}

// The leading blank lets calls be strung together by plain concatenation. For each get the probe
// prints "key\name = " followed by either "TString:" and the text, or "missing".
std::string Get(const char* key, const char* name) { return std::string(" get ") + key + " " + name; }

TEST(WriteOptionRegistrySettings, WithoutOptionsNothingIsWrittenButTheRootIsOpened) {
  Outcome o = RunProbe("rm -rf /etc/Zorvani", "options - - -");
  EXPECT_EQ(o.run.out, "options: ok\nfiles: \n") << o.run.err;
  // Opening a registry root looks the user up (for the per-user files),
  // which a run that never opens one does not.
  const std::string traced =
      "for call in 'options - - -' 'whitelabel -1'; do strace -f -e trace=openat -o /tmp/trace " +
      ShellQuote(OPTION_SETTINGS_PROBE) + " $call >/dev/null 2>&1; grep -c '\"/etc/passwd\"' /tmp/trace; done";
  // $call stands unquoted so that the shell splits it into the probe's separate words. grep prints
  // one count for each call: 1 for the options run, which looks the user up once, and 0 for the
  // run without a mark.
  RunResult run = ShellInThrowawayRoot(traced);
  EXPECT_EQ(run.out, "1\n0\n") << run.err;
}

TEST(WriteOptionRegistrySettings, AFreshMachineKeepsNoTraceOfTheOptions) {
  Outcome o =
      RunProbe("rm -rf /etc/Zorvani", "options https://vesk.example 1 9876" + Get(kMachineManager, "Address_CMS"));
  EXPECT_EQ(o.run.out,
            "options: ok\nSoftware\\Zorvani\\Ombrast\\Settings\\MachineManager\\Address_CMS = missing\nfiles: \n")
      << o.run.err;
}

// A write needs the value itself to exist beforehand; an existing key is not enough. "set ...
// Other x" creates the MachineManager key without Address_CMS, and Address_CMS must still be
// missing afterwards.
TEST(WriteOptionRegistrySettings, OnlyValuesThatExistAreChangedAndAlwaysAsText) {
  // The port's value and the address's key exist; the address's value and
  // the certificate's key do not.
  const std::string calls = std::string("set ") + kRodiz + " ServerTCPPort 1234 set " + kMachineManager +
                            " Other x options https://vesk.example 1 9876" + Get(kRodiz, "ServerTCPPort") +
                            Get(kMachineManager, "Address_CMS") + Get(kMachineManager, "Other") +
                            Get(kServer, "UseCertificate");
  // Only the two files made by the set calls may exist at the end. The skipped certificate setting
  // must not leave a file for its key behind.
  Outcome o = RunProbe("rm -rf /etc/Zorvani", calls);
  EXPECT_EQ(o.run.out,
            "options: ok\n"
            "Software\\Policies\\Zorvani\\Rodiz\\ServerTCPPort = TString:9876\n"
            "Software\\Zorvani\\Ombrast\\Settings\\MachineManager\\Address_CMS = missing\n"
            "Software\\Zorvani\\Ombrast\\Settings\\MachineManager\\Other = TString:x\n"
            "Software\\Zorvani\\Encryption\\Server\\UseCertificate = missing\n"
            "files: /etc/Zorvani/Ombrast.config /etc/Zorvani/Policies/Rodiz.config \n")
      << o.run.err;

  // Here all three values exist with other data, so all three must be replaced. The numbers 1 and
  // 9876 come back as TString like the address does.
  const std::string all = std::string("set ") + kMachineManager + " Address_CMS old set " + kServer +
                          " UseCertificate 0 set " + kRodiz + " ServerTCPPort 1 options https://vesk.example 1 9876" +
                          Get(kMachineManager, "Address_CMS") + Get(kServer, "UseCertificate") +
                          Get(kRodiz, "ServerTCPPort");
  Outcome written = RunProbe("rm -rf /etc/Zorvani", all);
  // A search is used instead of a full comparison because the list of files follows these lines in
  // the output.
  EXPECT_NE(written.run.out.find("options: ok\n"
                                 "Software\\Zorvani\\Ombrast\\Settings\\MachineManager\\Address_CMS = "
                                 "TString:https://vesk.example\n"
                                 "Software\\Zorvani\\Encryption\\Server\\UseCertificate = TString:1\n"
                                 "Software\\Policies\\Zorvani\\Rodiz\\ServerTCPPort = TString:9876\n"),
            std::string::npos)
      << written.run.out << written.run.err;
}

const char kWriting[] = "Writing %s to registry Software\\Zorvani\\Global\\WhiteLabeling. Result:\n";

// Builds the expected log line by putting the data in place of the two characters "%s": "1" gives
// "Writing 1 to registry ...". The result of the write follows on the next line, so callers append
// it.
std::string WritingLine(const char* data) {
  std::string line = kWriting;
  line.replace(line.find("%s"), 2, data);
  return line;
}

// The argument -1 means that the installer carries no mark. Then a stored 1 stays 1 and a missing
// value stays missing, and the log says so; 0 is a real mark and overwrites 1.
TEST(WriteWhiteLabelSetting, TheMarkIsWrittenAsTextOrTheValueIsLeftAlone) {
  struct Case {
    const char* name;
    std::string calls;
    std::string value;
    std::string log;
  } cases[] = {
      {"mark 1 on a fresh machine", "whitelabel 1", "TString:1", WritingLine("1") + "Success\n"},
      {"mark 0 over 1", std::string("set ") + kGlobal + " WhiteLabeling 1 whitelabel 0", "TString:0",
       WritingLine("0") + "Success\n"},
      {"no mark", std::string("set ") + kGlobal + " WhiteLabeling 1 whitelabel -1", "TString:1",
       "No whitelabeling info was found in the installer, preserving existing settings\n"},
      {"no mark, fresh", "whitelabel -1", "missing",
       "No whitelabeling info was found in the installer, preserving existing settings\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = RunProbe("rm -rf /etc/Zorvani", c.calls + Get(kGlobal, "WhiteLabeling"));
    // The list of files is cut off, as only the value matters here.
    EXPECT_EQ(o.run.out.substr(0, o.run.out.find("\nfiles:")), "Software\\Zorvani\\Global\\WhiteLabeling = " + c.value)
        << o.run.err;
    // The whole log is compared, so an additional line would fail the case as well.
    EXPECT_EQ(o.log, c.log);
  }
}

TEST(WriteWhiteLabelSetting, AFailedWriteIsLoggedWithTheErrorTextAndTheRunGoesOn) {
  // A plain file takes the place of the directory /etc/Zorvani, so no registry file can be created
  // below it and the write has to fail. The options call after it shows that the run continues.
  Outcome o = RunProbe("rm -rf /etc/Zorvani; echo x > /etc/Zorvani", "whitelabel 1 options - - -");
  // find applied to a plain file prints the file itself, which is why /etc/Zorvani appears in the
  // list.
  EXPECT_EQ(o.run.out, "options: ok\nfiles: /etc/Zorvani \n") << o.run.err;
  const std::string head = WritingLine("1");
  // rfind with position 0 tests only whether the log starts with the head. It is an ASSERT because
  // substr below would throw if the log were shorter than the head.
  ASSERT_EQ(o.log.rfind(head, 0), 0u) << o.log;
  const std::string rest = o.log.substr(head.size());
  // More than one character means that there is some error text besides the closing line feed. The
  // wording is left open, since it comes from the system.
  EXPECT_GT(rest.size(), 1u);
  EXPECT_EQ(rest.find("Success"), std::string::npos) << rest;
}

}  // namespace
