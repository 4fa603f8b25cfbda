// Where OpenRegistryRoot keeps its key files, run inside the throw-away root.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

// Only the program path is quoted. The arguments reach the shell as they are, so callers put key
// paths with backslashes in single quotes.
std::string Probe(const std::string& args) { return ShellQuote(REGISTRY_PROBE) + " " + args; }

// The machine's own registry directories; none of these tests may make them.
const char* const kMachineDirs[] = {"/etc/Zorvani", "/root/.Zorvani"};

// Compares the machine's registry directories before and after each test, to catch a probe that
// wrote outside the throw-away root.
class RegistryPaths : public testing::Test {
 protected:
  void SetUp() override {
    // TearDown still runs after a skip, but finds the list empty and checks nothing.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    for (const char* dir : kMachineDirs) existedBefore_.push_back(Exists(dir));
  }
  void TearDown() override {
    for (std::size_t i = 0; i < existedBefore_.size(); ++i) {
      // A directory that was there beforehand says nothing about this test, so only those absent
      // at the start are checked.
      if (!existedBefore_[i]) {
        EXPECT_FALSE(Exists(kMachineDirs[i])) << "written on the machine";
      }
    }
  }

 private:
  // Runs parallel to kMachineDirs: entry i belongs to directory i.
  std::vector<bool> existedBefore_;
};

TEST_F(RegistryPaths, ProbeRefusesToRunOnTheMachine) {
  // An unknown root constant fails before any file is touched, so even a
  // probe that ran would leave nothing behind.
  RunResult r = RunProgram({REGISTRY_PROBE, "keys", "80000004", "x"});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  // The same arguments now get past the refusal and reach the registry. Its error is printed as a
  // code while the exit status stays 0, which the shell scripts below also depend on.
  RunResult inside = RunInThrowawayRoot({REGISTRY_PROBE, "keys", "80000004", "x"});
  EXPECT_EQ(inside.status, 0) << inside.err;
  EXPECT_EQ(inside.out, "be0061\n");
}

// Checks which file each root writes, the file's mode, and that a key spelled in other case finds
// the existing file.
TEST_F(RegistryPaths, MachineAndUserKeyFiles) {
  // The parts are joined with &&, so the first failing command ends the script. The be0060 for
  // System does not, because the probe exits with 0 after printing a registry error.
  const std::string script =
      Probe("set 80000002 'Software\\Zorvani\\Global' language de") + " && " +
      "stat -c '%a %n' /etc/Zorvani/Global.config && " + Probe("set 80000001 Software lang en") + " && " +
      "stat -c '%a %n' /root/.Zorvani/.hkcu_Software.config && " + Probe("create 80000002 System") + " && " +
      Probe("create 80000002 'SOFTWARE\\ZORVANI\\GLOBAL'") + " && " + "ls /etc/Zorvani | grep -i global && " +
      "grep -c '<value name=\"language\" type=\"TString\">\"de\"</value>' /etc/Zorvani/Global.config";
  RunResult r = ShellInThrowawayRoot(script);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Both files are readable and writable by their owner only. The single name from ls shows that
  // creating SOFTWARE\ZORVANI\GLOBAL made no second file, and the count of 1 that the stored
  // language is still in the first.
  EXPECT_EQ(r.out,
            "ok\n"
            "600 /etc/Zorvani/Global.config\n"
            "ok\n"
            "600 /root/.Zorvani/.hkcu_Software.config\n"
            "be0060\n"
            "ok\n"
            "Global.config\n"
            "1\n");
}

TEST_F(RegistryPaths, UserKeysLiveInTheSystemDirectoryWithoutAHome) {
  // The edited account list goes through /tmp because the shell would empty /etc/passwd before awk
  // could read it. The last probe lists the machine's brand key: its mount shares the directory
  // and has no prefix of its own, so the user's file appears there as a key named .hkcu_Software.
  // grep -x accepts only that whole line.
  const std::string script =
      // Root's account without a home directory, and no HOME either.
      "awk -F: -v OFS=: '$3==0{$6=\"\"}1' /etc/passwd > /tmp/passwd && cat /tmp/passwd > /etc/passwd && "
      "unset HOME && " +
      Probe("set 80000001 Software lang en") + " && " + "stat -c '%a %n' /etc/Zorvani/.hkcu_Software.config && " +
      "test ! -e /root/.Zorvani && " + Probe("keys 80000002 'Software\\Zorvani'") + " | grep -x '[.]hkcu_Software'";
  RunResult r = ShellInThrowawayRoot(script);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "ok\n"
            "600 /etc/Zorvani/.hkcu_Software.config\n"
            ".hkcu_Software\n");
}

}  // namespace

// Runs the probe's whole list of access calls and compares the transcript line by line, so a
// change in an error's code, fields, text or reporting function shows up here.
TEST_F(RegistryPaths, AccessFunctionsAndKeyPathTools) {
  RunResult r = RunInThrowawayRoot({REGISTRY_PROBE, "access"});
  ASSERT_EQ(r.status, 0) << r.err;
  // An error line holds the code, field values where printed, the field names in brackets, the
  // text, and the reporting function after the @. "untouched" means that a type mismatch left the
  // caller's output alone. Creating "a/b" makes b below a, which is why only "a\b" opens
  // afterwards, and the trailing backslash of "c\d\" adds no empty level: the key made is d.
  EXPECT_EQ(r.out,
            "delete missing key: ok\n"
            "open missing key: be0081 Key=Software\\Zorvani\\Missing [Key,$module] The subkey cannot be found. "
            "@OpenSubkey\n"
            "set number: ok\n"
            "in the key file: yes\n"
            "missing value: be0082 Value=nothing [Value,$module] The value cannot be found. @OpenValue\n"
            "get number: ok alternative 2 5\n"
            "string form on a number: be0083 [$module] The specified registry value type is mismatched. "
            "@RegistryReadValue untouched\n"
            "number form: ok 5\n"
            "root 0x80000004: be0061 [$module] The registry directory initializer is invalid. @DoCreateRegistry\n"
            "open below root 0x80000004: be0061 [$module] The registry directory initializer is invalid. "
            "@DoCreateRegistry\n"
            "SOFTWARE\\Zorvani\\Global: ok Global\n"
            // OpenSubkey splits at backslashes only.
            "recursive a/b: ok\n"
            "open a/b: be0081 [Key,$module] The subkey cannot be found. @OpenSubkey\n"
            "open a\\b: ok\n"
            "recursive c\\d\\: ok\n"
            "its name: d\n"
            "open c\\d: ok\n"
            "recursive empty: be0080 [$module] The specified registry subkey path is invalid. @CreateKeyRecursive\n"
            "recursive separators only: be0080 [$module] The specified registry subkey path is invalid. "
            "@CreateKeyRecursive\n"
            "wrapped empty: be0010 path= [path,$module] An error has occurred while creating the registry subkey. "
            "@CreateRegistryKeyRecursive reason be0080 [$module] The specified registry subkey path is invalid. "
            "@CreateKeyRecursive\n"
            "null OpenSubkey: be0081 [Key,$module] The subkey cannot be found. @OpenSubkey\n"
            "null DeleteSubkey: be0081 [Key,$module] The subkey cannot be found. @DeleteSubkey\n"
            "null OpenValue: be0082 [Value,$module] The value cannot be found. @OpenValue\n"
            "null DeleteValue: be0082 [Value,$module] The value cannot be found. @DeleteValue\n"
            "null path: be0081 [Key,$module] The subkey cannot be found. @OpenSubkey\n"
            "null name: be0082 [Value,$module] The value cannot be found. @OpenValue\n"
            "null path to create: be0080 [$module] The specified registry subkey path is invalid. @RegistryCreateKey\n"
            "null name to set: be0082 [Value,$module] The value cannot be found. @RegistrySetValue\n"
            "error first set string: ok\n"
            "error first read string: ok x\n"
            "error first read number: ok 7\n"
            "error first mismatch: be0083 [$module] The specified registry value type is mismatched. "
            "@RegistryReadValue\n"
            "error first missing: be0082 Value=nothing [Value,$module] The value cannot be found. @OpenValue\n");
  // Each null name was reported before it was answered.
  std::size_t reports = 0;
  // Each search starts one character past the last hit, so every report is counted once. Eight
  // matches the eight transcript lines that begin with "null".
  for (std::size_t at = r.err.find("Assertion failed: name,"); at != std::string::npos;
       at = r.err.find("Assertion failed: name,", at + 1))
    ++reports;
  EXPECT_EQ(reports, 8u) << r.err;
}

TEST_F(RegistryPaths, StoredLanguageIsRestoredWhenItFits) {
  struct Case {
    const char* stored;
    const char* list;
  };
  // Eight bytes or more do not fit the restore's buffer: the list stays.
  for (const Case& c : {Case{"zh_Hant", "zh_TW\n"}, Case{"zh_Hant_", "de\n"}}) {
    RunResult r = RunInThrowawayRoot({REGISTRY_PROBE, "language", c.stored});
    ASSERT_EQ(r.status, 0) << r.err;
    // Storing "fr" afterwards is expected to work in both cases, whether or not the old language
    // could be restored.
    EXPECT_EQ(r.out, std::string(c.list) + "stored fr\n") << c.stored;
  }
}

// A write that runs out of space must report its error and leave the earlier contents in place,
// byte for byte.
TEST_F(RegistryPaths, FullDiskLeavesTheKeyFileAsItWas) {
  // Two values stored, the disk filled, then a value too big for what is left
  // and the interface language.
  const std::string global = "'Software\\Zorvani\\Global'";
  // The copy is taken before the disk is filled, as there is no room for it later. dd has no count
  // and stops only when a write fails; the "true" after it keeps that expected failure from ending
  // the script.
  const std::string script = Probe("set 80000002 " + global + " language de") + " && " +
                             Probe("set 80000002 " + global + " other x") + " && " +
                             "cp /etc/Zorvani/Global.config /tmp/before && "
                             "{ dd if=/dev/zero of=/tmp/fill bs=64k 2>/dev/null; true; } && " +
                             Probe("setlong 80000002 " + global + " big 200000") + " && " + Probe("storelanguage fr") +
                             " && " + "cmp /etc/Zorvani/Global.config /tmp/before && echo same && ls /etc/Zorvani";
  ThrowawayOptions options;
  // A small root lets dd reach the end of the space quickly.
  options.size = "8m";
  RunResult r = ShellInThrowawayRoot(script, options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Both writes report 40004 while the probe exits with 0, so the script gets as far as cmp.
  // "same" appears only if the files are equal, and the single name after it shows that no partly
  // written file stayed behind.
  EXPECT_EQ(r.out,
            "ok\n"
            "ok\n"
            "40004\n"
            "not stored fr 40004\n"
            "same\n"
            "Global.config\n");
}
