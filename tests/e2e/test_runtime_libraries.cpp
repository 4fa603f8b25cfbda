// Run-time libraries of dornick's entry, inside the throw-away root: which
// copies of popt, OpenSSL, slang and newt the process maps, what is left of
// the extracted files, the installed copy's trust rule, and the failures.
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

const std::string kLibDir = "/usr/lib/x86_64-linux-gnu";
// Where the dynamic loader's cache says the system's libraries are.
const std::string kLoaderDir = "(/usr)?/lib/x86_64-linux-gnu";
const std::string kUninstallDir = "/usr/lib/Zorvani/Morvantide/uninstall";

struct Libraries {
  std::vector<std::string> loaded;    // LoadedLibraries, in load order
  std::vector<std::string> mapped;    // every library file mapped
  std::vector<std::string> privates;  // what the private directories held
  std::string text;
};

Libraries ParseLibraries(const std::string& text) {
  Libraries libraries;
  libraries.text = text;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string kind = line.substr(0, space);
    const std::string value = line.substr(space + 1);
    if (kind == "loaded") libraries.loaded.push_back(value);
    if (kind == "mapped") libraries.mapped.push_back(value);
    if (kind == "private") libraries.privates.push_back(value);
  }
  return libraries;
}

// The mapped files whose name holds `part`.
std::vector<std::string> MappedWith(const Libraries& libraries, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& path : libraries.mapped) {
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name.find(part) != std::string::npos) found.push_back(path);
  }
  return found;
}

bool IsPrivateCopy(const std::string& path, const std::string& name) {
  return std::regex_match(path, std::regex("/tmp/dornick\\.[A-Za-z0-9]{6}/" + name + "( \\(deleted\\))?"));
}

struct ScreenRun {
  Libraries libraries;
  std::string after;  // the script's output once the program ended
  RunResult run;
};

// Runs `command` in a tmux session inside the throw-away root after `prepare`,
// with the probe writing its libraries once the text interface is up; `after`
// runs once it has ended.
ScreenRun RunInteractive(const std::string& prepare, const std::string& command, const std::string& after = "") {
  ScratchDir scratch("runtime-libs");
  const std::string file = scratch / "libraries";
  const std::string script =
      prepare + "\nexport LANG=C.UTF-8 DORNICK_PROBE_LIBRARIES=" + ShellQuote(file) +
      "\ntmux -u new-session -d -x 80 -y 24 " +
      ShellQuote(command + "; echo $? > /tmp/probe.status; tmux wait-for -S ended") +
      "\ntmux wait-for ended\ntmux kill-server 2>/dev/null\necho status=$(cat /tmp/probe.status)\n" + after;
  ThrowawayOptions options;
  options.binds = {scratch.Path()};
  ScreenRun result;
  result.run = ShellInThrowawayRoot(script, options);
  result.after = result.run.out;
  result.libraries = ParseLibraries(Exists(file) ? ReadFile(file) : std::string());
  return result;
}

std::string Hide(const std::string& pattern) { return "rm -f " + kLibDir + "/" + pattern + "\n"; }

const std::string kPrivateLeft = "echo left=$(find /tmp -maxdepth 2 -path '/tmp/dornick.*' -type f | wc -l)\n";

class RuntimeLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

TEST_F(RuntimeLibraries, DornickLinksNoPoptNewtOrSlang) {
  RunResult r = RunProgram({"readelf", "-d", DORNICK_PROGRAM});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(NEEDED)"), std::string::npos) << r.out;
  for (const char* library : {"libpopt", "libnewt", "libslang"})
    EXPECT_EQ(r.out.find(library), std::string::npos) << library << "\n" << r.out;
}

TEST_F(RuntimeLibraries, OneSystemOpenSslWhoseFunctionsAreBoundThere) {
  ScratchDir scratch("runtime-openssl");
  ThrowawayOptions options;
  options.binds = {scratch.Path()};
  RunResult r = RunInThrowawayRoot(
      {"env", "DORNICK_PROBE_OPENSSL=" + (scratch / "libraries"), DORNICK_ENTRY_PROBE, "-a"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  const Libraries libraries = ParseLibraries(ReadFile(scratch / "libraries"));
  EXPECT_EQ(MappedWith(libraries, "libcrypto"), std::vector<std::string>{kLibDir + "/libcrypto.so.3"})
      << libraries.text;
  EXPECT_EQ(MappedWith(libraries, "libssl"), std::vector<std::string>{kLibDir + "/libssl.so.3"}) << libraries.text;
  std::smatch bound;
  ASSERT_TRUE(std::regex_search(libraries.text, bound, std::regex("bound (\\S+)\ndlsym (\\S+)\n"))) << libraries.text;
  EXPECT_EQ(bound[1], bound[2]);
  EXPECT_NE(bound[1], "(nil)");
  EXPECT_NE(libraries.text.find("version 30"), std::string::npos) << libraries.text;
  // popt is the system's too, and the support libraries the process has are
  // not loaded again; libssp, which Debian does not have, is left out.
  EXPECT_EQ(MappedWith(libraries, "libpopt"), std::vector<std::string>{kLibDir + "/libpopt.so.0.0.2"});
  EXPECT_EQ(MappedWith(libraries, "libgcc_s"), std::vector<std::string>{kLibDir + "/libgcc_s.so.1"});
}

TEST_F(RuntimeLibraries, LibcryptFromTheArchiveOnlyWhenPasswdFindsNone) {
  // Debian's passwd does not link libcrypt; a passwd that does (perl's
  // links stand in for it) keeps the archive's copy out. libssp, which
  // Debian lacks, is skipped with a log line.
  const std::pair<std::string, bool> cases[] = {{"", true}, {"cp /usr/bin/perl /usr/bin/passwd && ", false}};
  for (const auto& [prepare, extracted] : cases) {
    SCOPED_TRACE(prepare);
    ScratchDir scratch("runtime-support");
    ThrowawayOptions options;
    options.binds = {scratch.Path()};
    RunResult r = ShellInThrowawayRoot(prepare + "DORNICK_PROBE_OPENSSL=" + ShellQuote(scratch / "libraries") + " " +
                                           ShellQuote(DORNICK_ENTRY_PROBE) +
                                           " -a; echo status=$?; cat /var/log/ombrast-setup.log",
                                       options);
    ASSERT_NE(r.out.find("status=0"), std::string::npos) << r.out << r.err;
    const Libraries libraries = ParseLibraries(ReadFile(scratch / "libraries"));
    const std::vector<std::string> crypt = MappedWith(libraries, "libcrypt.so");
    if (extracted) {
      ASSERT_EQ(crypt.size(), 1u) << libraries.text;
      EXPECT_TRUE(IsPrivateCopy(crypt[0], "libcrypt.so.1")) << crypt[0];
    } else {
      EXPECT_TRUE(crypt.empty()) << libraries.text;
    }
    EXPECT_NE(r.out.find("libssp.so.0 is not in the archive; skipped."), std::string::npos) << r.out;
  }
}

TEST_F(RuntimeLibraries, NewtAndSlangFromTheSystemOrTheExtractedFiles) {
  struct Case {
    const char* name;
    std::string prepare;
    std::string options;
    std::string newt;   // regex of the loaded newt
    std::string slang;  // regex of the mapped slang
  };
  const std::string privateDir = "/tmp/dornick\\.[A-Za-z0-9]{6}/";
  const Case cases[] = {
      {"development name missing", Hide("libnewt.so"), "", kLoaderDir + "/libnewt\\.so\\.0\\.52",
       kLibDir + "/libslang\\.so\\.2\\.3\\.3"},
      {"no system newt", Hide("libnewt.so*"), "", privateDir + "libnewt\\.so", kLibDir + "/libslang\\.so\\.2\\.3\\.3"},
      {"own copies asked for", "", " -s", privateDir + "libnewt\\.so", privateDir + "libslang\\.so( \\(deleted\\))?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenRun run = RunInteractive(c.prepare, ShellQuote(DORNICK_ENTRY_PROBE) + c.options, kPrivateLeft);
    EXPECT_NE(run.after.find("status=0"), std::string::npos) << run.after << run.run.err;
    const Libraries& libs = run.libraries;
    ASSERT_FALSE(libs.loaded.empty()) << libs.text;
    EXPECT_TRUE(std::regex_match(libs.loaded.back(), std::regex(c.newt))) << libs.text;
    const std::vector<std::string> slang = MappedWith(libs, "libslang");
    ASSERT_EQ(slang.size(), 1u) << libs.text;
    EXPECT_TRUE(std::regex_match(slang[0], std::regex(c.slang))) << libs.text;
    EXPECT_EQ(MappedWith(libs, "libnewt").size(), 1u) << libs.text;
    // With -s slang is loaded first, from its own file.
    if (c.options == " -s") {
      ASSERT_GE(libs.loaded.size(), 2u);
      EXPECT_TRUE(std::regex_match(libs.loaded[libs.loaded.size() - 2], std::regex(privateDir + "libslang\\.so")))
          << libs.text;
    }
    // The extracted newt and slang are gone once loaded, whichever copy was
    // used, and the private directory holds nothing at the end.
    EXPECT_TRUE(libs.privates.empty()) << libs.text;
    EXPECT_NE(run.after.find("left=0"), std::string::npos) << run.after;
  }
}

const std::string kInstallCopies = "mkdir -p " + kUninstallDir + " && for l in popt newt slang; do cp " + kLibDir +
                                   "/lib$l.so " + kUninstallDir + "/lib$l.so; done && chmod 644 " + kUninstallDir +
                                   "/*\n" + Hide("libpopt.so*");

TEST_F(RuntimeLibraries, InstalledCopyLoadsTheUninstallDirectoryAndKeepsIt) {
  ScreenRun run =
      RunInteractive(kInstallCopies, ShellQuote(INSTALLED_COPY_PROBE) + " -s", "ls " + kUninstallDir + "\n");
  EXPECT_NE(run.after.find("status=0"), std::string::npos) << run.after << run.run.err;
  const Libraries& libs = run.libraries;
  ASSERT_FALSE(libs.loaded.empty()) << libs.text << run.run.err;
  EXPECT_EQ(libs.loaded.front(), kUninstallDir + "/libpopt.so") << libs.text;
  ASSERT_GE(libs.loaded.size(), 2u) << libs.text;
  EXPECT_EQ(libs.loaded[libs.loaded.size() - 2], kUninstallDir + "/libslang.so") << libs.text;
  EXPECT_EQ(libs.loaded.back(), kUninstallDir + "/libnewt.so") << libs.text;
  for (const char* file : {"libpopt.so\n", "libnewt.so\n", "libslang.so\n"})
    EXPECT_NE(run.after.find(file), std::string::npos) << "deleted: " << file << run.after;
  EXPECT_TRUE(libs.privates.empty()) << libs.text;
}

TEST_F(RuntimeLibraries, InstalledCopyWritableByOthersIsRefused) {
  const std::pair<const char*, std::string> cases[] = {
      {"group-writable file", "chmod 664 " + kUninstallDir + "/libpopt.so"},
      {"group-writable directory", "chmod 775 " + kUninstallDir},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    RunResult r = ShellInThrowawayRoot(kInstallCopies + change + " && " + ShellQuote(INSTALLED_COPY_PROBE) + " -a");
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_EQ(r.err, "Refusing to load " + kUninstallDir +
                         "/libpopt.so: it must be a regular file owned by root or by the program's owner that "
                         "neither group nor others can write, in a directory likewise.\n");
  }
}

TEST_F(RuntimeLibraries, FailuresOfBindingAndLoading) {
  // A newt function in an unattended run: newt was never loaded.
  RunResult newt = RunInThrowawayRoot({"env", "DORNICK_PROBE_CALL_NEWT=1", DORNICK_ENTRY_PROBE, "-a"});
  EXPECT_EQ(newt.status, 1);
  EXPECT_EQ(newt.err, "Symbol not found: newtCls\n");

  // An extracted popt that is no library, with the system's hidden; the
  // options are not read yet, so -s makes no difference.
  for (const char* option : {"-a", "-s"}) {
    SCOPED_TRACE(option);
    RunResult popt = ShellInThrowawayRoot(Hide("libpopt.so*") + ShellQuote(BAD_POPT_PROBE) + " " + option);
    EXPECT_EQ(popt.status, 255) << popt.out;
    EXPECT_TRUE(
        std::regex_match(popt.err, std::regex("/tmp/dornick\\.[A-Za-z0-9]{6}/libpopt\\.so: invalid ELF header\n")))
        << popt.err;
  }
}

}  // namespace
