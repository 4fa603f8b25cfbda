// One kernel-module step inside the throw-away root: the stand-ins placed,
// the scenario's answers written, the probe run (once or more), and what the
// probe printed and logged and what the stand-ins recorded read back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/standins.h"

namespace KernelModules {

struct Scenario {
  // Stand-ins' answers: "<tool>-<key>" -> lines "<exit code> <output>".
  std::map<std::string, std::vector<std::string>> answers;
  // Files of the stand-ins' state directory (weak-mode.lines, weak-dir,
  // mokutil.password, rpm-qf.out...).
  std::map<std::string, std::string> state;
  // The package tools' stand-ins too (yum, rpm wrapper...).
  bool packageTools = false;
  // Tools placed besides depmod, modprobe, rmmod, chkconfig, weak-modules
  // and dkms (e.g. "mokutil").
  std::vector<std::string> tools;
  std::string setup;  // shell lines before the probe runs
  // Probe arguments, one run each, in order.
  std::vector<std::string> runs;
  std::string after;  // shell lines after the last run; their output is kept
};

struct Outcome {
  int status = -1;
  std::vector<std::string> results;  // the last line of each run
  std::string out;                   // everything the runs printed
  std::string log;
  std::vector<std::string> record;  // one line per stand-in call
  std::string after;
  std::string err;

  // Recorded calls that begin with `prefix`.
  std::vector<std::string> Calls(const std::string& prefix) const {
    std::vector<std::string> calls;
    for (const std::string& line : record)
      if (line.compare(0, prefix.size(), prefix) == 0) calls.push_back(line.substr(0, line.find(" PATH=")));
    return calls;
  }
};

inline Outcome RunScenario(const Scenario& scenario) {
  using E2e::ShellQuote;
  E2e::ScratchDir scratch("trelmod");
  std::string state = scratch / "state";
  E2e::RunProgram({"mkdir", "-p", state});
  for (const auto& [name, lines] : scenario.answers) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    E2e::WriteFile(state + "/" + name + ".answers", text);
  }
  for (const auto& [name, text] : scenario.state) E2e::WriteFile(state + "/" + name, text);
  std::string script = "ln -s " + ShellQuote(state) + " " + E2e::kStandinState + "\n";
  std::vector<std::string> tools = {"depmod", "modprobe", "rmmod", "chkconfig", "weak-modules"};
  tools.insert(tools.end(), scenario.tools.begin(), scenario.tools.end());
  script += E2e::StageKernelModuleTools(STANDINS_DIR, tools, DKMS_STAND_IN) + "\n";
  if (scenario.packageTools) script += E2e::StageStandins(STANDINS_DIR) + "\n";
  script += "set -e\n" + scenario.setup + "\nset +e\n";
  int n = 0;
  for (const std::string& run : scenario.runs) {
    std::string out = ShellQuote(scratch / ("out." + std::to_string(n++)));
    script += ShellQuote(TRELMOD_PROBE) + " --log " + ShellQuote(scratch / "log") + " " + run + " > " + out +
              " 2>&1 </dev/null\n";
  }
  script += "{ :\n" + scenario.after + "\n} > " + ShellQuote(scratch / "after") + " 2>&1\n";
  E2e::ThrowawayOptions options;
  options.binds = {scratch.Path()};
  E2e::RunResult run = E2e::ShellInThrowawayRoot(script, options);
  Outcome outcome;
  outcome.status = run.status;
  outcome.err = run.err;
  for (int i = 0; i < n; ++i) {
    std::string out = E2e::ReadFile(scratch / ("out." + std::to_string(i)));
    outcome.out += out;
    std::string trimmed = out.substr(0, out.find_last_not_of('\n') + 1);
    outcome.results.push_back(trimmed.substr(trimmed.rfind('\n') == std::string::npos ? 0 : trimmed.rfind('\n') + 1));
  }
  if (E2e::Exists(scratch / "log")) outcome.log = E2e::ReadFile(scratch / "log");
  if (E2e::Exists(state + "/kernel-modules.record")) {
    std::istringstream lines(E2e::ReadFile(state + "/kernel-modules.record"));
    for (std::string line; std::getline(lines, line);) outcome.record.push_back(line);
  }
  if (E2e::Exists(scratch / "after")) outcome.after = E2e::ReadFile(scratch / "after");
  return outcome;
}

}  // namespace KernelModules
