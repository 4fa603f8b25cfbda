// The agent's services against the stand-ins inside the throw-away root: the
// init scripts that the sample agent's package installs and a systemctl
// stand-in. What ran (and the waits) in order, the results, the status bits
// of the start sequence and the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

const char kState[] = "/var/lib/service-stand-in";

struct Outcome {
  RunResult run;      // the probe's standard output is the results
  std::string calls;  // what the stand-ins and the waits recorded
  std::string log;    // the installer log, stamps removed
  std::string skip;   // "<service>.<action>: <SYSTEMCTL_SKIP_REDIRECT line>" from the scripts' environments
};

// Installs the agent package (init scripts) and the systemctl stand-in,
// runs `setup`, then the probe with `args`.
Outcome RunProbe(const std::string& setup, const std::string& args) {
  ScratchDir scratch("services");
  // With "set -e" a failing rpm, install, setup or probe ends the script, and the tests see it in
  // run.status. The state directory is made before `setup` runs, because most setups write into
  // it. The copies end in "|| :" since a run that starts nothing leaves no calls file. A failing
  // grep inside the printf argument does not stop the script either: a variable that is not set
  // just leaves nothing after the colon.
  const std::string script = "set -e\nrpm -i --nodeps " + ShellQuote(SAMPLE_AGENT_DIR) +
                             "/MorvantideAgent-*.rpm\ninstall -m755 " + ShellQuote(SYSTEMCTL_STAND_IN) +
                             " /usr/bin/systemctl\nmkdir -p " + kState + " /etc/systemd/system\n" + setup + "\n" +
                             ShellQuote(SERVICES_PROBE) + " " + args + "\ncp " + kState + "/calls " +
                             ShellQuote(scratch / "calls") + " 2>/dev/null || :\ncp /tmp/services.log " +
                             ShellQuote(scratch / "log") + " 2>/dev/null || :\nfor f in " + kState +
                             "/*.env; do [ -f \"$f\" ] || continue; n=${f##*/}; "
                             "printf '%s: %s\\n' \"${n%.env}\" \"$(grep ^SYSTEMCTL_SKIP_REDIRECT= \"$f\")\"; done > " +
                             ShellQuote(scratch / "skip") + "\n";
  ThrowawayOptions options;
  // Makes the scratch directory reachable from inside the root, so what the script copies there
  // can be read below once the root is gone.
  options.binds = {scratch.Path()};
  Outcome outcome;
  outcome.run = ShellInThrowawayRoot(script, options);
  // A missing file leaves the field empty, so "nothing ran" compares equal to "".
  if (Exists(scratch / "calls")) outcome.calls = ReadFile(scratch / "calls");
  if (Exists(scratch / "skip")) outcome.skip = ReadFile(scratch / "skip");
  if (Exists(scratch / "log")) {
    for (const std::string& line : LogMessages(ReadFile(scratch / "log"))) outcome.log += line + "\n";
  }
  return outcome;
}

// The line an init script records when the variable is not in its environment. The word "unset"
// stands in the calls only; the lines of Outcome::skip are empty after the colon in that case.
std::string Unset(const std::string& service, const std::string& action) {
  return service + " " + action + " SYSTEMCTL_SKIP_REDIRECT=unset\n";
}

// One start through the init script, before any stop.
std::string ScriptStart(const std::string& service) {
  // A start is three steps: the start call, a wait, then a status call, whose answer decides the
  // result.
  return Unset(service, "start") + "wait 2\n" + Unset(service, "status");
}

const char kUnit[] = "echo '[Service]' > /etc/systemd/system/zorvani_zqs.service";

// Script and unit both exist, and no systemctl call is recorded. The stop comes first, so the
// start and status calls after it carry SYSTEMCTL_SKIP_REDIRECT=1 as well. The probe prints a
// result line for the start but none for the stop.
TEST(Services, TheInitScriptWinsOverTheUnit) {
  Outcome o = RunProbe(kUnit, "stop zorvani_zqs start zorvani_zqs");
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "start zorvani_zqs -> 1\n");
  EXPECT_EQ(o.calls,
            "zorvani_zqs stop SYSTEMCTL_SKIP_REDIRECT=1\nzorvani_zqs start SYSTEMCTL_SKIP_REDIRECT=1\nwait 2\n"
            "zorvani_zqs status SYSTEMCTL_SKIP_REDIRECT=1\n");
  EXPECT_EQ(o.log,
            "Launched '/etc/init.d/zorvani_zqs stop > /dev/null 2>&1', exit status 0\n"
            "Launched '/etc/init.d/zorvani_zqs start > /dev/null 2>&1', exit status 0\n"
            "Launched '/etc/init.d/zorvani_zqs status > /dev/null 2>&1', exit status 0\n");
}

// Mode 644 leaves the script in place without its execute bits, so its mere presence must not be
// enough. The order start, wait, status is the same through the unit.
TEST(Services, AScriptThatIsNotExecutableFallsBackToTheUnit) {
  Outcome o =
      RunProbe(std::string(kUnit) + "\nchmod 644 /etc/init.d/zorvani_zqs", "stop zorvani_zqs start zorvani_zqs");
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "start zorvani_zqs -> 1\n");
  EXPECT_EQ(o.calls,
            "systemctl stop zorvani_zqs.service\nsystemctl start zorvani_zqs.service\nwait 2\n"
            "systemctl status zorvani_zqs.service\n");
  EXPECT_EQ(o.log,
            "Launched 'systemctl stop zorvani_zqs.service > /dev/null 2>&1', exit status 0\n"
            "Launched 'systemctl start zorvani_zqs.service > /dev/null 2>&1', exit status 0\n"
            "Launched 'systemctl status zorvani_zqs.service > /dev/null 2>&1', exit status 0\n");
}

// The start reports 1 although there is no call, no wait and no log line, so a service that is not
// installed does not count as a failure.
TEST(Services, AServiceWithNeitherCountsAsStartedAndRunsNothing) {
  Outcome o = RunProbe("", "stop zorvani_storageserver start zorvani_storageserver");
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "start zorvani_storageserver -> 1\n");
  EXPECT_EQ(o.calls, "");
  EXPECT_EQ(o.log, "");
}

// The start call itself succeeds; the status call after it gives 3, and that alone turns the
// result into 0. The second case disables the init script to force the way through systemctl,
// where the status file's name includes ".service".
TEST(Services, AFailingStatusIsAFailedStartLoggedAtErrorLevel) {
  struct Case {
    const char* name;
    std::string setup;
  } cases[] = {
      {"script status 3", std::string("echo 3 > ") + kState + "/zorvani_zqs.status"},
      {"unit status 3",
       std::string(kUnit) + "\nchmod 644 /etc/init.d/zorvani_zqs\necho 3 > " + kState + "/zorvani_zqs.service.status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only error lines reach a log of level 0.
    Outcome o = RunProbe(c.setup, "--log-level 0 start zorvani_zqs");
    // A failed start shows in the printed result, not in the exit status of the probe, which is
    // still 0.
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, "start zorvani_zqs -> 0\n");
    EXPECT_EQ(o.log, "- failed to start service 'zorvani_zqs'.\n\n");
  }
}

// The first start precedes any stop and so runs without the variable. Stopping one service sets it
// for the whole process: the later start of a different service, zorvani_zqs, sees it too.
TEST(Services, ScriptsRunAfterTheFirstStopSeeSkipRedirect) {
  Outcome o = RunProbe("", "start zorvani_ulk stop zorvani_agent start zorvani_zqs");
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.calls, ScriptStart("zorvani_ulk") +
                         "zorvani_agent stop SYSTEMCTL_SKIP_REDIRECT=1\nzorvani_zqs start SYSTEMCTL_SKIP_REDIRECT=1\n"
                         "wait 2\nzorvani_zqs status SYSTEMCTL_SKIP_REDIRECT=1\n");
  // The scripts' own environments.
  EXPECT_EQ(o.skip,
            "zorvani_agent.stop: SYSTEMCTL_SKIP_REDIRECT=1\nzorvani_ulk.start: \nzorvani_ulk.status: \n"
            "zorvani_zqs.start: SYSTEMCTL_SKIP_REDIRECT=1\nzorvani_zqs.status: SYSTEMCTL_SKIP_REDIRECT=1\n");
}

// The sequence goes through all five services even when one fails: in "zqs fails" the three after
// it are still started. A service that is left out has its bit neither set nor cleared.
TEST(StartSequence, StartsInOrderAndSetsOrClearsEachBit) {
  struct Case {
    const char* name;
    std::string setup;
    std::string args;
    // The status word is the one passed in, changed bit by bit. From 0, all starts give 0xc0b1 and
    // a run without ostrel 0x80b1, so ostrel's bit is 0x4000. In "zqs fails" only 0x10 is missing
    // from 0xffffffef, so bits that belong to no service keep their value. With 0x4000 passed in
    // and --no-ostrel, 0x4000 | 0x80b1 gives 0xc0b1 again, even though ostrel's status file would
    // have made a start fail.
    std::string out;
    std::string calls;
  } cases[] = {
      {"all start", "", "--status 0 sequence", "status=0xc0b1 firewall=0 r1soft=0\n",
       ScriptStart("ostrel") + ScriptStart("zorvani_zqs") + ScriptStart("zorvani_ulk") +
           ScriptStart("zorvani_schedule") + ScriptStart("zorvani_agent")},
      {"zqs fails", std::string("echo 3 > ") + kState + "/zorvani_zqs.status", "sequence",
       "status=0xffffffef firewall=0 r1soft=0\n",
       ScriptStart("ostrel") + ScriptStart("zorvani_zqs") + ScriptStart("zorvani_ulk") +
           ScriptStart("zorvani_schedule") + ScriptStart("zorvani_agent")},
      {"no ostrel keeps its bit clear", "", "--no-ostrel --status 0 sequence", "status=0x80b1 firewall=0 r1soft=0\n",
       ScriptStart("zorvani_zqs") + ScriptStart("zorvani_ulk") + ScriptStart("zorvani_schedule") +
           ScriptStart("zorvani_agent")},
      {"no ostrel keeps its bit set", std::string("echo 1 > ") + kState + "/ostrel.status",
       "--no-ostrel --status 0x4000 sequence", "status=0xc0b1 firewall=0 r1soft=0\n",
       ScriptStart("zorvani_zqs") + ScriptStart("zorvani_ulk") + ScriptStart("zorvani_schedule") +
           ScriptStart("zorvani_agent")},
      {"skip-svc-start runs nothing and sets every bit", "", "--skip-svc-start --status 0 sequence",
       "status=0xc0b1 firewall=0 r1soft=0\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = RunProbe(c.setup, c.args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, c.out);
    EXPECT_EQ(o.calls, c.calls);
  }
}

TEST(StartSequence, FirewallAndOtherAgentFlagsOnlyAfterTheAgentStarted) {
  // An existing, empty configuration file is enough for the other agent to be detected.
  const std::string r1soft = "mkdir -p /usr/sbin/r1soft/conf && touch /usr/sbin/r1soft/conf/agent_config";
  const std::string agentFails = std::string("echo 1 > ") + kState + "/zorvani_agent.status";
  struct Case {
    const char* name;
    std::string setup;
    std::string args;
    // Either table list sets the firewall flag, but only by its first line: '\nfilter\n' has an
    // empty one and counts as no tables. In "agent failed" both conditions hold and both flags
    // still stay 0, because the agent's status call gave 1.
    std::string flags;
  } cases[] = {
      {"IPv4 tables", "", "--ip4-tables 'filter\n' sequence", "firewall=1 r1soft=0"},
      {"IPv6 tables only", "", "--ip4-tables '' --ip6-tables 'nat\n' sequence", "firewall=1 r1soft=0"},
      {"empty first lines", "", "--ip4-tables '\n' --ip6-tables '\nfilter\n' sequence", "firewall=0 r1soft=0"},
      {"other agent's configuration", r1soft, "sequence", "firewall=0 r1soft=1"},
      {"agent failed", r1soft + "\n" + agentFails, "--ip4-tables 'filter\n' sequence", "firewall=0 r1soft=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = RunProbe(c.setup, c.args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    // Compares from "firewall=" to the end; the status word printed before it is the concern of
    // the test above.
    const size_t at = o.run.out.find("firewall=");
    ASSERT_NE(at, std::string::npos) << o.run.out;
    EXPECT_EQ(o.run.out.substr(at), c.flags + "\n");
    // Holds in both directions: the message must be there in the case that sets r1soft and must be
    // missing in the others.
    EXPECT_EQ(o.log.find("R1Soft agent detected.\n") != std::string::npos, c.flags == "firewall=0 r1soft=1");
  }
}

}  // namespace
