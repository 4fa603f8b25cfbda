// The agent-core configuration editor against its real files, run inside the
// throw-away root: one script sets up each case, runs the probe and shows
// what the file holds afterwards.
#include <unistd.h>

#include <gtest/gtest.h>

#include "enterprise/tools/agent_core_config/agent_core_config.h"
#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

// Runs the configuration editor through its probe program inside a throw-away root and compares
// both the probe's line and the file's bytes. CaseTable joins a set-up step, a probe call and a
// file dump for each table row into one shell script, then cuts the output back into blocks at the
// marker line, so rows and blocks must keep the same order. The other ConfigEditor tests use short
// scripts of their own. The ConfigEditorTexts tests call the library directly or start the probe
// outside that root.
const char kOstrel[] = "/opt/zorvani/etc/ostrel.yaml";
const char kAbsent[] = "<absent>";
const char kDirectory[] = "<directory>";

struct Case {
  const char* name;
  std::string before;  // file content, kAbsent, kDirectory, or "<no dir>"
  const char* path;    // "--null" for a null pointer
  const char* value;
  std::string result;  // the probe's line
  std::string after;   // file content afterwards, or kAbsent
  // Rows that leave this out edit ostrel.yaml; the info and reg rows name the file that their
  // path's first part selects.
  std::string file = kOstrel;
};

// The cases whose result quotes yaml-cpp 0.7 use its own texts.
const Case kCases[] = {
    {"append_env", "a: 1\nb: x\n", "ostrel/env/http-proxy", "u:p@h:8080", "ok",
     "a: 1\nb: x\nenv:\n  http-proxy: u:p@h:8080"},
    {"missing_file", kAbsent, "ostrel/env/http-proxy", "h:1", "ok", "env:\n  http-proxy: h:1"},
    {"missing_dir", "<no dir>", "ostrel/env/http-proxy", "h:1",
     "7 failed to create '/opt/zorvani/etc/ostrel.yaml.tmp': No such file or directory", kAbsent},
    {"doubled_slashes", "a: 1\n", "ostrel//env///http-proxy", "v", "ok", "a: 1\nenv:\n  http-proxy: v"},
    {"trailing_slash", "a: 1\n", "ostrel/env/http-proxy/", "v", "ok", "a: 1\nenv:\n  http-proxy: v"},
    {"whole_document", "a: 1\n", "ostrel", "v", "ok", "v"},
    {"whole_document_slash", "a: 1\n", "ostrel/", "v", "ok", "v"},
    {"sequence_element", "a: 1\n", "ostrel/list[0]", "v", "ok", "a: 1\nlist:\n  - v"},
    {"index_beyond", "a: 1\n", "ostrel/list[5]", "v", "ok", "a: 1\nlist:\n  5: v"},
    {"existing_element", "list: [a, b]\n", "ostrel/list[1]", "v", "ok", "list: [a, v]"},
    {"empty_name_index", "a: 1\n", "ostrel/[3]/x", "v", "ok", "a: 1\nx: v"},
    {"index_out_of_range", "a: 1\n", "ostrel/list[99999999999]", "v", "6 index of 'list[99999999999]' is out of range",
     "a: 1\n"},
    {"wrong_case_name", "a: 1\n", "Ostrel/env/x", "v", "6 'Ostrel/env/x' config name is incorrect", "a: 1\n"},
    {"leading_slash", "a: 1\n", "/ostrel/env/x", "v", "6 '/ostrel/env/x' config name is incorrect", "a: 1\n"},
    {"empty_path", "a: 1\n", "", "v", "6 config name is empty", "a: 1\n"},
    {"null_path", "a: 1\n", "--null", "v", "1 A null pointer was passed as an argument", "a: 1\n"},
    {"null_value", "a: 1\n", "ostrel/k", "--null", "ok", "a: 1\nk: \"\""},
    {"map_replaced", "env:\n  x: 1\n  y: [1, 2]\n", "ostrel/env", "v", "ok", "env: v"},
    {"syntax_error", "a: [1\nb: 2\n", "ostrel/a", "v",
     "7 yaml-cpp: error at line 2, column 2: end of sequence flow not found", "a: [1\nb: 2\n"},
    {"scalar_on_the_way", "env: x\n", "ostrel/env/http-proxy", "v",
     "7 yaml-cpp: error at line 1, column 6: operator[] call on a scalar (key: \"http-proxy\")", "env: x\n"},
    {"directory_at_file", kDirectory, "ostrel/env/http-proxy", "v",
     "7 failed to read '/opt/zorvani/etc/ostrel.yaml': Is a directory", kDirectory},
    {"empty_file", "", "ostrel/env/http-proxy", "v", "ok", "env:\n  http-proxy: v"},
    {"comments_only", "# nothing\n\n# here\n", "ostrel/env/http-proxy", "v", "ok", "env:\n  http-proxy: v"},
    {"info_file", kAbsent, "info/state", "v", "ok", "state: v", "/opt/zorvani/var/run/ostrel/ostrel.info"},
    {"reg_file", kAbsent, "reg/id", "v", "ok", "id: v", "/opt/zorvani/var/ostrel/reg.yml"},
};

const char kMarker[] = "@@@@";

// Wipes the tree first, so no case sees the files of the one before. The parent directory is made
// for each case and taken away again for "<no dir>". An absent file needs no further step, while
// an empty text still creates an empty file.
std::string SetUpCase(const Case& c) {
  const std::string file = ShellQuote(c.file);
  std::string script = "rm -rf /opt/zorvani; mkdir -p \"$(dirname " + file + ")\"; ";
  if (c.before == "<no dir>") {
    script += "rmdir \"$(dirname " + file + ")\"; ";
  } else if (c.before == kDirectory) {
    script += "mkdir " + file + "; ";
  } else if (c.before != kAbsent) {
    // printf with '%s' adds no newline and leaves backslashes and percent signs in the text alone;
    // the cases where the file must stay unchanged compare it byte for byte.
    script += "printf '%s' " + ShellQuote(c.before) + " > " + file + "; ";
  }
  return script;
}

// Tests for a directory first, because -e is true for one too and cat would fail on it. The bare
// echo ends the content's last line, so the marker starts a line of its own even when the file has
// no final newline.
std::string ShowFile(const std::string& file) {
  const std::string f = ShellQuote(file);
  return "if [ -d " + f + " ]; then printf '" + kDirectory + "'; elif [ -e " + f + " ]; then cat " + f +
         "; else printf '" + kAbsent + "'; fi; echo; echo " + kMarker + "; ";
}

// Skips rather than fails without root; a skip in SetUp also keeps the test body from running.
class ConfigEditor : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
  }
};

TEST_F(ConfigEditor, CaseTable) {
  std::string script;
  for (const Case& c : kCases) {
    // The steps are joined with semicolons, not &&, so a probe that fails in one case does not cut
    // off the cases after it.
    script += SetUpCase(c) + ShellQuote(AGENT_CORE_CONFIG_PROBE) + " " + ShellQuote(c.path) + " " +
              ShellQuote(c.value) + "; " + ShowFile(c.file);
  }
  RunResult r = ShellInThrowawayRoot(script);
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t at = 0;
  for (const Case& c : kCases) {
    const std::size_t end = r.out.find(std::string(kMarker) + "\n", at);
    ASSERT_NE(end, std::string::npos) << c.name << "\n" << r.out;
    const std::string block = r.out.substr(at, end - at);
    // sizeof counts the terminating NUL, so this is 4 + 1 = 5 and steps over the marker together
    // with its newline.
    at = end + sizeof kMarker;
    const std::size_t line = block.find('\n');
    EXPECT_EQ(block.substr(0, line), c.result) << c.name;
    // The first line is the probe's and the rest the file, with the newline of ShowFile's echo:
    // for "whole_document" the block is "ok", then "v" and that newline.
    EXPECT_EQ(block.substr(line + 1), c.after + "\n") << c.name;
  }
}

TEST_F(ConfigEditor, RewritesKeepModeAndOwnerAndNewFilesAre0600) {
  const std::string probe = ShellQuote(AGENT_CORE_CONFIG_PROBE);
  // The first run creates the file, the second must carry over a mode and owner that differ from
  // those of a new file. grep -c prints 0 but exits with 1 when nothing matches, hence the final
  // true. That also hides a failure earlier in the chain, so the comparison of the output has to
  // catch one.
  RunResult r = ShellInThrowawayRoot(
      "mkdir -p /opt/zorvani/etc && cd /opt/zorvani/etc && " + probe +
      " ostrel/a 1 && stat -c '%a %u' ostrel.yaml && chmod 640 ostrel.yaml && chown 12:34 ostrel.yaml && " + probe +
      " ostrel/b 2 && stat -c '%a %u %g' ostrel.yaml && ls -a | grep -c tmp || true");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n600 0\nok\n640 12 34\n0\n");
}

TEST_F(ConfigEditor, AStaleTemporaryLinkIsReplacedNotFollowed) {
  const std::string probe = ShellQuote(AGENT_CORE_CONFIG_PROBE);
  // A write through the link would overwrite /victim, so its "keep" is the proof. The echo ends
  // the line of ostrel.yaml, which has no final newline, and the last count of 1 says that ls no
  // longer finds the temporary name.
  RunResult r = ShellInThrowawayRoot(
      "mkdir -p /opt/zorvani/etc && cd /opt/zorvani/etc && echo keep > /victim && ln -s /victim ostrel.yaml.tmp && " +
      probe + " ostrel/a 1 && cat /victim && cat ostrel.yaml && echo && ls ostrel.yaml.tmp 2>&1 | grep -c 'No such'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\nkeep\na: 1\n1\n");
}

TEST_F(ConfigEditor, FullDiskLeavesTheFileAsItWas) {
  const std::string probe = ShellQuote(AGENT_CORE_CONFIG_PROBE);
  ThrowawayOptions options;
  options.size = "8m";
  // The copy for cmp is made before dd uses up the space. The value of 100000 bytes is larger than
  // a 65536-byte dd block, so it cannot fit in a remainder smaller than a block, and it stays
  // under Linux's 128 KiB limit for one argument. The probe exits with 0 after printing a refusal,
  // so the chain goes on. The closing ls shows that no temporary file is left.
  RunResult r = ShellInThrowawayRoot(
      "mkdir -p /opt/zorvani/etc && cd /opt/zorvani/etc && " + probe +
          " ostrel/a 1 && cp ostrel.yaml /tmp/before && v=$(head -c 100000 /dev/zero | tr '\\0' x) && "
          "{ dd if=/dev/zero of=/tmp/fill bs=64k 2>/dev/null; true; } && " +
          probe + " ostrel/b \"$v\" && cmp ostrel.yaml /tmp/before && ls",
      options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "ok\n"
            "7 failed to write '/opt/zorvani/etc/ostrel.yaml.tmp': No space left on device\n"
            "ostrel.yaml\n");
}

TEST_F(ConfigEditor, TwoKeysAreTwoLoadAndWriteCycles) {
  const std::string probe = ShellQuote(AGENT_CORE_CONFIG_PROBE);
  RunResult r = ShellInThrowawayRoot("mkdir -p /opt/zorvani/etc && " + probe + " ostrel/env/http-proxy h:1 && " +
                                     probe + " ostrel/env/https-proxy h:1 && cat /opt/zorvani/etc/ostrel.yaml");
  ASSERT_EQ(r.status, 0) << r.err;
  // The second run has to add its key to the env map that the first one wrote, not replace the
  // map.
  EXPECT_EQ(r.out, "ok\nok\nenv:\n  http-proxy: h:1\n  https-proxy: h:1");
}

TEST(ConfigEditorTexts, ErrorTextsAndRecords) {
  std::size_t needed = 0;
  char buffer[64] = "unchanged";
  EXPECT_EQ(CopyAgentCoreErrorText(12, buffer, sizeof buffer, &needed), 0);
  // Code 12 has an empty text, so only the terminating NUL is needed, and the old buffer content
  // must be gone.
  EXPECT_EQ(needed, 1u);
  EXPECT_STREQ(buffer, "");
  // The text for code 1 has 40 characters and needs 41 bytes with its NUL, so a size of 40 is one
  // short and gives code 11.
  EXPECT_EQ(CopyAgentCoreErrorText(1, buffer, 40, &needed), 11);
  EXPECT_EQ(needed, 41u);
  EXPECT_EQ(CopyAgentCoreErrorText(0, nullptr, 64, &needed), 1);
  EXPECT_STREQ(GetAgentCoreErrorText(-1), "");
  EXPECT_STREQ(GetAgentCoreErrorText(7), "Internal error has occured");
  EXPECT_STREQ(GetAgentCoreErrorText(11), "Passed buffer is too small");
  EXPECT_EQ(FreeAgentCoreConfigResult(nullptr), 0);
  // This runs on the machine itself, so the path is null: the refusal comes from the argument and
  // no file is named. The caller owns the record and gives it back below.
  AgentCoreConfigResult* result = SetAgentCoreConfigValue(nullptr, "v");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->code, 1);
  EXPECT_EQ(result->number, 0);
  EXPECT_EQ(result->extra1, nullptr);
  EXPECT_EQ(FreeAgentCoreConfigResult(result), 1);
}

// The arguments are complete, so status 3 can only come from the check of process 1's command
// line, not from the argument count, which gives 2.
TEST(ConfigEditorTexts, ProbeRefusesToRunOnTheMachine) {
  RunResult r = RunProgram({AGENT_CORE_CONFIG_PROBE, "ostrel/a", "v"});
  EXPECT_EQ(r.status, 3);
}

}  // namespace
