// The final step inside the throw-away root: depmod, the modprobe dry run,
// Secure Boot detection (with the CentOS shim workaround), key generation
// with the real openssl, signing both modules through a sign-file stand-in,
// the key import through a mokutil stand-in, and the private key kept only
// in the secured-file store between runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/kernel_modules_fixture.h"

using namespace KernelModules;

namespace {

// Must be the release the final step works with: the module files, sign-file and the kernel-devel
// package name are looked up under it.
constexpr char kRelease[] = "3.10.0-1160.el7.x86_64";

class SecureBoot : public ::testing::Test {
 protected:
  // The skip happens before the test body, so nothing under /var/lib/sb or /boot is touched when
  // the tests run without root.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

std::string Lib() { return std::string("/lib/modules/") + kRelease; }

// Secure Boot on, sign-file and both module files in place, mokutil that
// imports with the root password.
Scenario On() {
  // Describes the path on which everything works and ends in state 4. Cases change one answer or
  // append to the setup, so what differs from state 4 comes from that change.
  Scenario s;
  s.tools = {"mokutil"};
  s.state["mokutil.password"] = "kwadlep";
  // Exit code, a space, then the output. For the key test, exit 0 means "not enrolled" and 1 means
  // "already enrolled", the reverse of what the codes suggest at first sight.
  s.answers["mokutil-sb-state"] = {"0 SecureBoot enabled\\n"};
  s.answers["mokutil-test-key"] = {"0 /var/lib/sb/MOK.2 is not enrolled\\n"};
  s.answers["mokutil-import"] = {"0 "};
  // The commands are chained with "&&", so a failed step stops the rest. The two .ko files hold a
  // single letter and a newline; the final step needs them to exist, not to be real modules.
  s.setup = "mkdir -p " + Lib() + "/build/scripts " + Lib() + "/extra && cp " +
            E2e::ShellQuote(std::string(STANDINS_DIR) + "/sign-file") + " " + Lib() +
            "/build/scripts/sign-file && echo t > " + Lib() + "/extra/trelmod26.ko && echo v > " + Lib() +
            "/extra/vorbek26.ko";
  s.runs = {"finish trelmod26"};
  return s;
}

// What every case leaves in the key directory, and the certificate's form.
const char kKeyDirReport[] =
    "if [ -d /var/lib/sb ]; then cd /var/lib/sb && stat -c '%a %n' /var/lib/sb * | sort\n"
    "  if [ -f MOK.2 ]; then openssl x509 -inform DER -in MOK.2 -noout -subject\n"
    "    openssl x509 -inform DER -in MOK.2 -noout -text | grep -o 'Public-Key: (2048 bit)'\n"
    "    openssl x509 -inform DER -in MOK.2 -noout -checkend 315273600 >/dev/null && echo 'valid 3649 days'\n"
    "    openssl x509 -inform DER -in MOK.2 -noout -checkend 315446400 >/dev/null || echo 'not 3651 days'\n"
    "  fi\nfi\n";

// What kKeyDirReport prints after a run that made keys. The lines are sorted by mode first, so the
// directory with 700 comes last. MOK.1, the plain private key, is missing from the list, so a
// leftover one breaks the comparison. The validity is pinned from both sides: 315273600 s is 3649
// days and 315446400 s is 3651 days, which a certificate of 3650 days satisfies.
std::string StoredKeyDir(bool withHash) {
  return std::string("600 MOK.2\n600 MOK.secdata\n600 MOK.seclock\n600 MOK.secmeta\n") +
         (withHash ? "600 f.hh\n" : "") + "700 /var/lib/sb\n" +
         "subject=O = Zorvani, CN = trelmod26 kernel module's MOK key\nPublic-Key: (2048 bit)\nvalid 3649 "
         "days\nnot 3651 days\n";
}

// Looks for the root password and for the marker of a PEM private key in the log and the shown
// text, and for the password in the recorded command lines, which other processes could read while
// a command runs.
void ExpectNoSecretShown(const Outcome& o) {
  for (const std::string* text : {&o.log, &o.out}) {
    EXPECT_EQ(text->find("kwadlep"), std::string::npos);
    EXPECT_EQ(text->find("PRIVATE KEY"), std::string::npos);
  }
  for (const std::string& line : o.record) EXPECT_EQ(line.find("kwadlep"), std::string::npos) << line;
}

// Builds the probe's result line for a "finish" run. Status stays 0x0 because the DKMS route,
// which would set it, is not part of such a run.
std::string Result(int ok, int state, int rootImport = 1) {
  return "result=" + std::to_string(ok) + " status=0x0 sb=" + std::to_string(state) +
         " root-import=" + std::to_string(rootImport);
}

// Follows a new key through to the import. The first attempt uses the root password ('-P'), and
// only if that fails does a second one use a hash file. Both modules are signed before that, so
// the signatures are there even when both imports fail.
TEST_F(SecureBoot, FirstRunGeneratesSignsAndImports) {
  struct Case {
    const char* name;
    std::vector<std::string> import;
    int state;
    int rootImport;
    size_t imports;
  };
  // One failing answer serves both attempts, as the last answer repeats. State 5 is the one case
  // with root-import=0: the later enrolment then needs the other password. When both attempts
  // fail, root-import stays 1.
  const Case cases[] = {
      {"root password import: state 4", {"0 "}, 4, 1, 1},
      {"enrolment password import: state 5", {"1 Failed to import\\n", "0 "}, 5, 0, 2},
      {"both imports fail: state 2", {"1 Failed to import\\n"}, 2, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s = On();
    s.answers["mokutil-import"] = c.import;
    // Given two files, "grep -c" prints each path with its count, so ":1" means that each module
    // carries exactly one signature line.
    s.after = std::string(kKeyDirReport) + "grep -c '~signed with' " + Lib() + "/extra/trelmod26.ko " + Lib() +
              "/extra/vorbek26.ko";
    Outcome o = RunScenario(s);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.results[0], Result(c.state == 2 ? 0 : 1, c.state, c.rootImport)) << o.out << o.log;
    EXPECT_EQ(o.after,
              StoredKeyDir(c.imports > 1) + Lib() + "/extra/trelmod26.ko:1\n" + Lib() + "/extra/vorbek26.ko:1\n");
    std::vector<std::string> imports = o.Calls("mokutil '--import'");
    ASSERT_EQ(imports.size(), c.imports);
    EXPECT_EQ(imports[0], "mokutil '--import' '/var/lib/sb/MOK.2' '-P'");
    if (c.imports > 1) {
      EXPECT_EQ(imports[1], "mokutil '--import' '/var/lib/sb/MOK.2' '--hash-file' '/var/lib/sb/f.hh'");
    }
    EXPECT_EQ(o.Calls("sign-file").size(), 2u);
    EXPECT_EQ(o.Calls("depmod"), std::vector<std::string>{"depmod '-a'"});
    ExpectNoSecretShown(o);
  }
}

// Covers the second run after the key was accepted: it takes the private key from the store, signs
// again and ends in state 3 without queueing another import or revoking one.
TEST_F(SecureBoot, SecondRunRestoresTheKeyAndFindsItEnrolled) {
  Scenario s = On();
  s.runs = {"finish trelmod26", "finish trelmod26"};
  // The first run makes and queues the key (no test); at the second it is enrolled.
  s.answers["mokutil-test-key"] = {"1 /var/lib/sb/MOK.2 is already enrolled\\n"};
  // The key test alone does not settle it; the key counts as enrolled because its subject is found
  // in this list. PendingRequestIsRevokedAndQueuedAgain has the same test answer with a list that
  // lacks it.
  s.answers["mokutil-list-enrolled"] = {"0 Subject: O=Zorvani, CN=trelmod26 kernel module's MOK key\\n"};
  s.after = kKeyDirReport;
  Outcome o = RunScenario(s);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.results[0], Result(1, 4)) << o.out;
  EXPECT_EQ(o.results[1], Result(1, 3)) << o.out << o.log;
  EXPECT_EQ(o.Calls("mokutil '--import'").size(), 1u);
  EXPECT_TRUE(o.Calls("mokutil '--revoke-import'").empty());
  // Both runs signed with the same certificate: one key pair, restored.
  EXPECT_EQ(o.Calls("sign-file").size(), 4u);
  // Each run signs two modules, so calls 0 and 2 are the same module in the first and the second
  // run.
  EXPECT_EQ(o.Calls("sign-file")[0], o.Calls("sign-file")[2]);
  EXPECT_NE(o.log.find("Secure Boot private key in /var/lib/sb decrypted"), std::string::npos);
  // Keys were made once: the second run kept "MOK.2" and signed with the restored key.
  size_t generated = o.log.find("Generate keys.");
  ASSERT_NE(generated, std::string::npos);
  // The search starts one character after the first hit, so it finds only a second generation.
  EXPECT_EQ(o.log.find("Generate keys.", generated + 1), std::string::npos);
  EXPECT_EQ(o.after, StoredKeyDir(false));
  ExpectNoSecretShown(o);
}

// The key test says "already enrolled" but the enrolled list holds someone else's key, so the
// request is taken as still pending. It is revoked and queued again, which gives two imports over
// two runs and returns the step to state 4.
TEST_F(SecureBoot, PendingRequestIsRevokedAndQueuedAgain) {
  Scenario s = On();
  s.runs = {"finish trelmod26", "finish trelmod26"};
  s.answers["mokutil-test-key"] = {"1 /var/lib/sb/MOK.2 is already enrolled\\n"};
  s.answers["mokutil-list-enrolled"] = {"0 Subject: CN=someone else\\n"};
  Outcome o = RunScenario(s);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.results[1], Result(1, 4)) << o.log;
  EXPECT_EQ(o.Calls("mokutil '--revoke-import'").size(), 1u);
  EXPECT_NE(o.log.find("mokutil' --revoke-import', exit code 0"), std::string::npos) << o.log;
  EXPECT_EQ(o.Calls("mokutil '--import'").size(), 2u);
}

// The ways the step ends in state 0. Only a modprobe dry run with exit code 1 makes it fail; the
// others count as Secure Boot being off and succeed. In none of them may a module be signed or the
// key directory be made.
TEST_F(SecureBoot, OffOrUndecided) {
  struct Case {
    const char* name;
    std::string setup;
    std::vector<std::string> modprobe;
    std::vector<std::string> sbState;
    bool mokutil;
    std::string result;
    bool detected;  // mokutil --sb-state was asked
  };
  // The shim case makes the copy fail with a link into a directory that does not exist. Taking
  // away permissions would not do, since root may write regardless.
  const Case cases[] = {
      {"modprobe -n exits 1",
       "",
       {"1 FATAL: Module trelmod26 not found.\\n"},
       {"0 SecureBoot enabled\\n"},
       true,
       Result(0, 0),
       false},
      {"modprobe -n exits 2: goes on", "", {"2 odd\\n"}, {"0 SecureBoot disabled\\n"}, true, Result(1, 0), true},
      {"no mokutil", "", {"0 "}, {}, false, Result(1, 0), false},
      {"sb-state fails", "", {"0 "}, {"1 EFI variables are not supported on this system\\n"}, true, Result(1, 0), true},
      {"shim copy fails: off",
       "mkdir -p /boot/efi/EFI/centos && echo shim > /boot/efi/EFI/centos/mmx64.efi && ln -s /nowhere/at/all "
       "/boot/efi/EFI/centos/MokManager.efi",
       {"0 "},
       {"0 SecureBoot enabled\\n"},
       true,
       Result(1, 0),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s = On();
    s.tools = c.mokutil ? std::vector<std::string>{"mokutil"} : std::vector<std::string>{};
    s.setup += "\n" + c.setup;
    s.packageTools = true;
    // The package that owns the EFI file. The workaround runs for the shim of CentOS, so the shim
    // case needs this answer to get as far as the copy.
    s.state["rpm-qf.out"] = "shim-x64-12-1.el7.centos.x86_64\n";
    s.answers["modprobe-call"] = c.modprobe;
    s.answers["mokutil-sb-state"] = c.sbState;
    // The closing "true" keeps the exit status 0 when the directory is missing, which is the
    // expected outcome.
    s.after = "test -e /var/lib/sb && echo key dir made; true";
    Outcome o = RunScenario(s);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.results[0], c.result) << o.out << o.log;
    EXPECT_EQ(o.Calls("mokutil '--sb-state'").size(), c.detected ? 1u : 0u) << o.log;
    EXPECT_TRUE(o.Calls("sign-file").empty());
    EXPECT_EQ(o.after, "");
  }
}

TEST_F(SecureBoot, ShimWorkaroundCopiesTheKeyManager) {
  Scenario s = On();
  s.setup += "\nmkdir -p /boot/efi/EFI/centos && echo shim > /boot/efi/EFI/centos/mmx64.efi";
  s.packageTools = true;
  s.state["rpm-qf.out"] = "shim-x64-12-1.el7.centos.x86_64\n";
  // The "--" ends grep's own options; without it "-qf" would be read as options and not as the
  // text to find.
  s.after = "cat /boot/efi/EFI/centos/MokManager.efi; grep -- -qf /var/lib/standins/rpm.argv";
  Outcome o = RunScenario(s);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.results[0], Result(1, 4)) << o.log;
  // The new file has the content of mmx64.efi, and rpm was asked about exactly that file.
  EXPECT_EQ(o.after, "shim\n-qf /boot/efi/EFI/centos/mmx64.efi\n");
  EXPECT_NE(o.log.find("Workaround applied"), std::string::npos);
  for (const char* line :
       {"Launched 'LANG=C rpm -qf /boot/efi/EFI/centos/mmx64.efi', exit code 0",
        "Launched 'cp /boot/efi/EFI/centos/mmx64.efi /boot/efi/EFI/centos/MokManager.efi', exit code 0"})
    EXPECT_NE(o.log.find(line), std::string::npos) << line << "\n" << o.log;
}

// Flag 0x400 selects yum. sign-file is already in place through On(), so when yum fails it is the
// failed package alone that stops the step, in state 1 and before anything is signed.
TEST_F(SecureBoot, HeadersPackageForSignFileThroughYum) {
  for (bool installs : {false, true}) {
    SCOPED_TRACE(installs ? "yum installs it" : "yum fails");
    Scenario s = On();
    s.runs = {"--flags 0x400 finish trelmod26"};
    s.packageTools = true;
    s.state["yum-install.rc"] = installs ? "0" : "1";
    s.after = "cat /var/lib/standins/yum.argv";
    Outcome o = RunScenario(s);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.results[0], installs ? Result(1, 4) : Result(0, 1)) << o.out << o.log;
    EXPECT_EQ(o.after, std::string("-y install kernel-devel-") + kRelease + "\n");
    EXPECT_EQ(o.Calls("sign-file").size(), installs ? 2u : 0u);
    EXPECT_NE(o.out.find(std::string("Installing the required package 'kernel-devel-") + kRelease + "'..."),
              std::string::npos)
        << o.out;
  }
}

// No package manager known, no headers package named: the step says so and
// signs with what is there.
TEST_F(SecureBoot, NoKnownDistributionHasNothingToInstall) {
  Outcome o = RunScenario(On());
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.results[0], Result(1, 4)) << o.out << o.log;
  EXPECT_EQ(o.out.find("Installing the required package"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("No required package to install for this distribution.\n"), std::string::npos) << o.out;
  EXPECT_NE(o.log.find("No required package to install for this distribution."), std::string::npos) << o.log;
  // Both modules are still signed, with the sign-file that On() put in the build tree.
  EXPECT_EQ(o.Calls("sign-file").size(), 2u);
}

// A single failure is enough: the case without a module file removes only the second module. The
// import is then left out, so no key is queued for a signing that failed, but the new key pair is
// stored all the same.
TEST_F(SecureBoot, SigningFailuresEndInState2) {
  struct Case {
    const char* name;
    std::string setup;
  };
  const Case cases[] = {
      {"no sign-file", "rm " + Lib() + "/build/scripts/sign-file"},
      {"no module file", "rm " + Lib() + "/extra/vorbek26.ko"},
      {"sign-file fails", "echo '2 sign-file: bad' > /var/lib/standins/sign-file-call.answers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s = On();
    // Appended after On()'s own commands, because the "rm" cases need the files to exist first.
    s.setup += "\n" + c.setup;
    s.after = kKeyDirReport;
    Outcome o = RunScenario(s);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.results[0], Result(0, 2)) << o.log;
    EXPECT_TRUE(o.Calls("mokutil '--import'").empty());
    EXPECT_EQ(o.after, StoredKeyDir(false));
  }
}

TEST_F(SecureBoot, FailedKeyGenerationLeavesNothingToStoreOrRestore) {
  // An openssl that makes no keys: state 2, and neither this run nor the next
  // looks for a key file or a store that was never made.
  Scenario s = On();
  // Moves the real openssl aside inside the throw-away root and puts a script in its place that
  // always exits 1. The setup's printf expands the "\\n" into the script's line breaks.
  s.setup +=
      "\no=$(command -v openssl) && mv \"$o\" \"$o.real\" && printf '#!/bin/sh\\necho no keys\\nexit 1\\n' > \"$o\" "
      "&& chmod 755 \"$o\"";
  s.runs = {"finish trelmod26", "finish trelmod26"};
  // The usual report calls openssl, which is replaced here, so the directory is listed directly.
  // The one expected line means that it exists with mode 700 and is empty.
  s.after = "stat -c '%a %n' /var/lib/sb && ls -A /var/lib/sb";
  Outcome o = RunScenario(s);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.results[0], Result(0, 2)) << o.out << o.log;
  EXPECT_EQ(o.results[1], Result(0, 2)) << o.out << o.log;
  EXPECT_NE(o.log.find("Generating keys is failed."), std::string::npos) << o.log;
  EXPECT_TRUE(o.Calls("sign-file").empty());
  EXPECT_EQ(o.after, "700 /var/lib/sb\n");
}

TEST_F(SecureBoot, KeyDirectoryStatesAndStoreFailures) {
  // A key directory without a store (and a stale plain key, a loose mode):
  // no restore, the stale key is not trusted, new keys are made.
  Scenario bare = On();
  // The report proves both repairs: the mode goes from 755 to 700, and the stale MOK.1 is gone
  // because it would otherwise be listed.
  bare.setup += "\nmkdir -p /var/lib/sb && chmod 755 /var/lib/sb && echo stale > /var/lib/sb/MOK.1";
  bare.after = kKeyDirReport;
  Outcome o = RunScenario(bare);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.results[0], Result(1, 4)) << o.out << o.log;
  EXPECT_EQ(o.after, StoredKeyDir(false));
  EXPECT_EQ(o.log.find("decrypted"), std::string::npos);

  // A store damaged after the first run makes the next run throw, and that
  // run too leaves no plain key behind.
  Scenario damaged = On();
  // The second run is started from "after" so that the damage falls between the two runs; "runs"
  // would execute them back to back. Of its output grep keeps only the "thrown: " prefix, so the
  // test does not depend on the text of the error.
  damaged.after = std::string("printf garbage > /var/lib/sb/MOK.secdata\n") + E2e::ShellQuote(TRELMOD_PROBE) +
                  " finish trelmod26 | grep -o '^thrown: '\n" + kKeyDirReport;
  Outcome d = RunScenario(damaged);
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.results[0], Result(1, 4));
  // Checks the 8 characters of the prefix first, so that a run that did not throw is reported
  // apart from a wrong directory listing.
  ASSERT_EQ(d.after.compare(0, 8, "thrown: "), 0) << d.after;
  EXPECT_EQ(d.after, "thrown: \n" + StoredKeyDir(false));
}

}  // namespace
