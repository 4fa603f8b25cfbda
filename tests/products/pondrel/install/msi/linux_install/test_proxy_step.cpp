// The installer's proxy step inside the throw-away root: what it logs, what
// it leaves in the registry and in the agent core's configuration.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

// Printed by the test script in place of the agent core's configuration when that file does not
// exist.
const char kNone[] = "<none>\n";

// One run of the proxy step. The log, registry and ostrel texts are compared exactly, joined by
// "@@" lines in the order of the fields. An empty registry text means that no value line was
// found.
struct Case {
  const char* name;
  std::string setup;     // shell lines run before the step
  // Host, port, login and password in that order, already quoted for the shell. A "-" leaves its
  // place empty: "old 8080 - secret" is logged with an empty login and a masked password.
  std::string options;   // the probe's arguments
  std::string log;       // installer and core log, time stamps removed
  std::string registry;  // the proxy key's value lines
  std::string ostrel;    // the agent core's configuration afterwards
};

// Only the program path is quoted here. The options go into the shell text as they are, so a value
// with a space needs its own quotes, as in 'pr oxy'.
std::string Probe(const std::string& options) { return ShellQuote(PROXY_STEP_PROBE) + " " + options; }

// A registry proxy stored by an earlier run, whose log is dropped.
std::string StoredProxy(const std::string& options) { return Probe(options) + " >/dev/null; "; }

// The log shows the host as it was given, with its space, while the registry text below holds
// "proxy". The password appears as eight asterisks whatever its length, and an empty one as <>.
const std::string kUserLog =
    "User specified HTTP proxy configuration: host=<pr oxy> port=<3128> login=<u> password=<********>\n"
    "Save HTTP proxy configuration: host=<pr oxy> port=<3128> login=<u> password=<********>\n"
    "core: Saved Zorvani HTTP proxy settings pr oxy:3128\n"
    "HTTP proxy configuration saved to Global config\n";

// The value lines as grep cuts them out of the key file, in alphabetical order of their names. The
// password is stored here in clear, unlike in the log.
const std::string kUserRegistry =
    "<value name=\"Enabled\" type=\"Tdword\">\"1\"</value>\n"
    "<value name=\"Host\" type=\"TString\">\"proxy\"</value>\n"
    "<value name=\"Login\" type=\"TString\">\"u\"</value>\n"
    "<value name=\"Password\" type=\"TString\">\"abc\"</value>\n"
    "<value name=\"Port\" type=\"Tdword\">\"3128\"</value>\n";

// Fills the file so that the first key's rewrite still fits into 1024 bytes
// and the second's does not: with the shell's file-size limit the second
// write fails after the first has landed.
const std::string kFiller = "f: " + std::string(981, 'x');

// A proxy key file as the registry writes it, holding the given values.
std::string StoredKey(const std::string& values) {
  // The shell's printf gets "%s" as its format, so percent signs or backslashes in the values
  // would be written unchanged. The closing "; " lets the result be put straight in front of
  // further commands.
  return "mkdir -p /etc/Zorvani && printf '%s' " +
         ShellQuote(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<registry name=\"Global\">\n<key name=\"HttpProxy\">\n" +
             values + "</key>\n</registry>\n") +
         " > /etc/Zorvani/Global.config; ";
}

// A stored port keeps its low 16 bits when read: 65616 - 65536 = 80. A value of the wrong type
// counts as absent, so a text port falls back to 80 and a text "Enabled" means disabled. In
// second_key_fails the filler and the first key take 1021 bytes, within the limit of 1024, and the
// second key would make it 1054. Ignoring XFSZ turns the overrun into a write error, "File too
// large", where the signal would have killed the program. As the new text goes to a .tmp file, the
// version with the first key survives.
const Case kCases[] = {
    {"nothing_anywhere", "", "",
     "core: HTTP proxy is disabled by Zorvani settings\nHTTP proxy configuration is not specified\n", "", kNone},
    {"user_only", "", "'pr oxy' 3128 u abc",
     "core: HTTP proxy is disabled by Zorvani settings\n" + kUserLog +
         "HTTP proxy configuration saved into ostrel config\n",
     kUserRegistry, "env:\n  http-proxy: u:abc@pr oxy:3128\n  https-proxy: u:abc@pr oxy:3128\n"},
    {"registry_only", StoredProxy("'pr oxy' 3128 u abc") + "rm /opt/zorvani/etc/ostrel.yaml; ", "",
     "core: HTTP proxy is enabled by Zorvani settings\n"
     "core: Zorvani provided HTTP proxy settings proxy:3128\n"
     "Current HTTP proxy configuration: host=<proxy> port=<3128> login=<u> password=<********>\n"
     "Save HTTP proxy configuration: host=<proxy> port=<3128> login=<u> password=<********>\n"
     "core: Saved Zorvani HTTP proxy settings proxy:3128\n"
     "HTTP proxy configuration saved to Global config\n"
     "HTTP proxy configuration saved into ostrel config\n",
     kUserRegistry, "env:\n  http-proxy: u:abc@proxy:3128\n  https-proxy: u:abc@proxy:3128\n"},
    {"user_over_registry", StoredProxy("old 8080 - secret"), "'pr oxy' 3128 u abc",
     "core: HTTP proxy is enabled by Zorvani settings\n"
     "core: Zorvani provided HTTP proxy settings old:8080\n"
     "Current HTTP proxy configuration: host=<old> port=<8080> login=<> password=<********>\n" +
         kUserLog + "HTTP proxy configuration saved into ostrel config\n",
     kUserRegistry, "env:\n  http-proxy: u:abc@pr oxy:3128\n  https-proxy: u:abc@pr oxy:3128\n"},
    {"empty_host_switches_off", StoredProxy("old 8080"), "''",
     "core: HTTP proxy is enabled by Zorvani settings\n"
     "core: Zorvani provided HTTP proxy settings old:8080\n"
     "Current HTTP proxy configuration: host=<old> port=<8080> login=<> password=<>\n"
     "User specified HTTP proxy configuration: host=<> port=<80> login=<> password=<>\n"
     "Save HTTP proxy configuration: host=<> port=<80> login=<> password=<>\n"
     "core: Saved Zorvani HTTP proxy settings :80\n"
     "HTTP proxy configuration saved to Global config\n"
     "HTTP proxy configuration saved into ostrel config\n",
     "<value name=\"Enabled\" type=\"Tdword\">\"0\"</value>\n"
     "<value name=\"Host\" type=\"TString\">\"\"</value>\n"
     "<value name=\"Login\" type=\"TString\">\"\"</value>\n"
     "<value name=\"Password\" type=\"TString\">\"\"</value>\n"
     "<value name=\"Port\" type=\"Tdword\">\"80\"</value>\n",
     "env:\n  http-proxy: old:8080\n  https-proxy: old:8080\n"},
    {"enabled_without_host_and_port_low_bits",
     StoredKey("<value name=\"Enabled\" type=\"Tdword\">\"1\"</value>\n"
               "<value name=\"Port\" type=\"Tdword\">\"65616\"</value>\n"),
     "",
     "core: HTTP proxy is enabled by Zorvani settings\n"
     "core: Zorvani provided HTTP proxy settings :80\n"
     "HTTP proxy configuration is not specified\n",
     "<value name=\"Enabled\" type=\"Tdword\">\"1\"</value>\n"
     "<value name=\"Port\" type=\"Tdword\">\"65616\"</value>\n",
     kNone},
    {"wrong_types_count_as_absent",
     StoredKey("<value name=\"Enabled\" type=\"Tdword\">\"1\"</value>\n"
               "<value name=\"Host\" type=\"TString\">\"h\"</value>\n"
               "<value name=\"Port\" type=\"TString\">\"3128\"</value>\n"
               "<value name=\"Login\" type=\"Tdword\">\"5\"</value>\n"),
     "",
     "core: HTTP proxy is enabled by Zorvani settings\n"
     "core: Zorvani provided HTTP proxy settings h:80\n"
     "Current HTTP proxy configuration: host=<h> port=<80> login=<> password=<>\n"
     "Save HTTP proxy configuration: host=<h> port=<80> login=<> password=<>\n"
     "core: Saved Zorvani HTTP proxy settings h:80\n"
     "HTTP proxy configuration saved to Global config\n"
     "HTTP proxy configuration saved into ostrel config\n",
     "<value name=\"Enabled\" type=\"Tdword\">\"1\"</value>\n"
     "<value name=\"Host\" type=\"TString\">\"h\"</value>\n"
     "<value name=\"Login\" type=\"TString\">\"\"</value>\n"
     "<value name=\"Password\" type=\"TString\">\"\"</value>\n"
     "<value name=\"Port\" type=\"Tdword\">\"80\"</value>\n",
     "env:\n  http-proxy: h:80\n  https-proxy: h:80\n"},
    {"enabled_as_text_is_disabled",
     StoredKey("<value name=\"Enabled\" type=\"TString\">\"1\"</value>\n"
               "<value name=\"Host\" type=\"TString\">\"h\"</value>\n"),
     "", "core: HTTP proxy is disabled by Zorvani settings\nHTTP proxy configuration is not specified\n",
     "<value name=\"Enabled\" type=\"TString\">\"1\"</value>\n"
     "<value name=\"Host\" type=\"TString\">\"h\"</value>\n",
     kNone},
    {"first_key_fails", "printf 'env: scalar\\n' > /opt/zorvani/etc/ostrel.yaml; ", "'pr oxy' 3128 u abc",
     "core: HTTP proxy is disabled by Zorvani settings\n" + kUserLog +
         "Failed to save HTTP proxy configuration into ostrel config\n"
         "Error:\nError 0xffffffff: Failed to save ostrel http proxy settings with error 'yaml-cpp: error at line "
         "1, column 6: operator[] call on a scalar (key: \"http-proxy\")'\n\n",
     kUserRegistry, "env: scalar\n\n"},
    {"second_key_fails",
     "printf '%s\\n' " + ShellQuote(kFiller) + " > /opt/zorvani/etc/ostrel.yaml; trap '' XFSZ; ulimit -f 2; ",
     "'pr oxy' 3128 u abc",
     "core: HTTP proxy is disabled by Zorvani settings\n" + kUserLog +
         "Failed to save HTTP proxy configuration into ostrel config\n"
         "Error:\nError 0xffffffff: Failed to save ostrel http proxy settings with error 'failed to write "
         "'/opt/zorvani/etc/ostrel.yaml.tmp': File too large'\n\n",
     kUserRegistry, kFiller + "\nenv:\n  http-proxy: u:abc@pr oxy:3128\n"},
};

// The fixture carries a Case for the table test, but the mode test below uses it through TEST_F
// and has no parameter, so SetUp must not call GetParam.
class ProxyStep : public testing::TestWithParam<Case> {
 protected:
  // Skipping in SetUp keeps the test body from running, so without root no throw-away root is
  // attempted.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
  }
};

TEST_P(ProxyStep, LogRegistryAndAgentCoreConfiguration) {
  const Case& c = GetParam();
  // Error chains name their location over several lines; the first line of
  // each is enough here.
  const std::string script = "mkdir -p /opt/zorvani/etc; " + c.setup + "( " + Probe(c.options) +
                             " ) | sed -e 's/^[0-9][-0-9T:+]*://' | grep -v '^| ' | grep -v '^|$'; echo @@; "
                             "grep -o '<value [^<]*</value>' /etc/Zorvani/Global.config 2>/dev/null; echo @@; "
                             "cat /opt/zorvani/etc/ostrel.yaml 2>/dev/null && echo || echo '<none>'";
  RunResult r = ShellInThrowawayRoot(script);
  ASSERT_EQ(r.status, 0) << r.err;
  // One comparison covers all three sections, so text that strays into another section fails as
  // well.
  EXPECT_EQ(r.out, c.log + "@@\n" + c.registry + "@@\n" + c.ostrel) << r.out;
  EXPECT_EQ(r.out.find("abc@pr oxy:3128 password"), std::string::npos);
}

// The case name becomes part of the test name. It must be unique in the table and consist of
// letters, digits and underscores, or the suite cannot be registered.
INSTANTIATE_TEST_SUITE_P(Cases, ProxyStep, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// The agent core's configuration as its package may leave it, readable by
// group or others: it loses those rights before a proxy password goes in,
// and keeps its mode when no password is written.
TEST_F(ProxyStep, ConfigurationHoldingThePasswordIsKeptFromOthers) {
  // The last field is the mode and the https-proxy value, separated by a space. Only the rights of
  // group and others are taken away: 4750 becomes 4700, so the set-user-ID bit stays. With "-" no
  // password is written, and 644 remains 644.
  const struct {
    const char* mode;
    std::string options;
    const char* after;
  } cases[] = {
      {"644", "h 3128 u abc", "600 u:abc@h:3128"},
      {"4750", "h 3128 u abc", "4700 u:abc@h:3128"},
      {"644", "h 3128 u -", "644 u@h:3128"},
      {"600", "h 3128 u abc", "600 u:abc@h:3128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.options);
    // The configuration starts with an unrelated variable and the mode under test. The steps are
    // chained with &&, so a failed chmod or probe shows in the status and is not mistaken for a
    // wrong mode. After the probe, stat gives the octal mode and sed prints just the https-proxy
    // value.
    const std::string script =
        std::string("mkdir -p /opt/zorvani/etc && printf 'env:\\n  LANG: C\\n' > /opt/zorvani/etc/ostrel.yaml && ") +
        "chmod " + c.mode + " /opt/zorvani/etc/ostrel.yaml && " + Probe(c.options) +
        " >/dev/null && printf '%s ' $(stat -c %a /opt/zorvani/etc/ostrel.yaml) && "
        "sed -n 's/^ *https-proxy: //p' /opt/zorvani/etc/ostrel.yaml";
    RunResult r = ShellInThrowawayRoot(script);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.after);
  }
}

}  // namespace
