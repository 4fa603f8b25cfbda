// One run of the shipped dornick over the sample agent inside the throw-away
// root: the package, service, kernel-module and registration stand-ins in
// place, the running kernel's build tree staged, secrets in a 0600 options
// file; what it printed, logged and left behind read back.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/standins.h"

namespace InstallRun {

inline constexpr const char kPassword[] = "Pa55-word-xyz";
inline constexpr const char kUninstallDir[] = "/usr/lib/Zorvani/Morvantide/uninstall";
inline constexpr const char kServiceState[] = "/var/lib/service-stand-in";
inline constexpr const char kRegistrationState[] = "/var/lib/registration-stand-in";

// The report's texts.
inline constexpr const char kCongratulations[] =
    "Congratulations!\nQirel Davidoviza Rodiz has been successfully installed in the system.\n";
inline constexpr const char kProblems[] =
    "Installation of the Qirel Davidoviza Rodiz packages has finished.\nThe following problems occurred:\n";
inline constexpr const char kSee[] = "See '/usr/lib/Zorvani/Morvantide/HOWTO.INSTALL' for further instructions.\n";

struct Request {
  std::string args;     // dornick's arguments after -B and --options-file
  std::string options;  // the options file's lines
  std::string setup;    // shell lines before the run
  std::string after;    // shell lines after it; their output is kept
  std::string bundle = PELLHAUS_PROGRAM;
  std::string launcher;  // a program that runs dornick with its arguments
  std::string size;      // room for what the root's commands write (default: the root script's)
};

struct Outcome {
  int status = -1;
  std::string out, err, after;
  std::string upper;  // the overlay's upper directory
  std::vector<std::string> log;
  std::string Upper(const std::string& path) const { return E2e::ReadFile(upper + path); }
  bool Has(const std::string& path) const { return E2e::Exists(upper + path); }
};

inline Outcome Install(E2e::ScratchDir& scratch, const Request& run) {
  using E2e::ShellQuote;
  std::string script = std::string("mkdir -p ") + E2e::kStandinState + " " + kServiceState + " " + kRegistrationState +
                       " /lib/modules/$(uname -r)/build/include\n";
  script += E2e::StageStandins(STANDINS_DIR) + E2e::StageSystemctl(STANDINS_DIR) + "\n";
  for (const char* tool :
       {"depmod", "modprobe", "rmmod", "chkconfig", "weak-modules", "mokutil", "sign-file", "reboot"})
    script += "cp " + ShellQuote(std::string(STANDINS_DIR) + "/" + tool) + " /usr/sbin/" + tool + "\n";
  script += "umask 077; printf '%s' " + ShellQuote("--password=" + std::string(kPassword) + "\n" + run.options) +
            " > /root/install.options; umask 022\n";
  script += run.setup + "\n";
  if (!run.launcher.empty()) script += run.launcher + " ";
  script += ShellQuote(DORNICK_PROGRAM) + " -B " + ShellQuote(run.bundle) + " --options-file /root/install.options " +
            run.args + " > " + ShellQuote(scratch / "out") + " 2> " + ShellQuote(scratch / "err") +
            " </dev/null\necho $? > " + ShellQuote(scratch / "status") + "\n";
  // The run's log as it ended, before the lines after it run.
  script += "cp /var/log/ombrast-setup.log " + ShellQuote(scratch / "log") + " 2>/dev/null\n";
  script += "{ :\n" + run.after + "\n} > " + ShellQuote(scratch / "after") + " 2>&1\ntrue\n";
  E2e::ThrowawayOptions options;
  options.keepUpper = scratch / "upper";
  options.binds = {scratch.Path()};
  options.size = run.size;
  E2e::RunResult result = E2e::ShellInThrowawayRoot(script, options);
  EXPECT_EQ(result.status, 0) << result.err;
  Outcome outcome;
  outcome.upper = scratch / "upper";
  outcome.status = std::stoi(E2e::ReadFile(scratch / "status"));
  outcome.out = E2e::ReadFile(scratch / "out");
  outcome.err = E2e::ReadFile(scratch / "err");
  outcome.after = E2e::ReadFile(scratch / "after");
  if (E2e::Exists(scratch / "log")) outcome.log = E2e::LogMessages(E2e::ReadFile(scratch / "log"));
  return outcome;
}

// The registration stand-in's record: one entry per call, its fields
// (count, LD flag, program, arguments) joined by blanks.
inline std::vector<std::string> RegistrationCalls(const Outcome& o) {
  std::vector<std::string> calls;
  if (!o.Has(std::string(kRegistrationState) + "/record")) return calls;
  const std::string record = o.Upper(std::string(kRegistrationState) + "/record");
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end; (end = record.find('\0', start)) != std::string::npos; start = end + 1)
    fields.push_back(record.substr(start, end - start));
  for (size_t i = 0; i < fields.size();) {
    const size_t count = std::stoul(fields[i]);
    std::string call;
    for (size_t k = i + 1; k < i + 3 + count && k < fields.size(); ++k) call += (call.empty() ? "" : " ") + fields[k];
    calls.push_back(call);
    i += 3 + count;
  }
  return calls;
}

inline unsigned Mode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A secret of a run: the forms it must not show in (its clear text and its
// Base64), and the files of the upper directory that carry it by design
// (the program's own copy carries the build-time enrolment password; a
// stand-in's scenario may hold the secret it checks).
struct Secret {
  std::string what;
  std::vector<std::string> forms;
  std::vector<std::string> carriers;
};

// Where a secret shows that it must not, one text per finding: a message of
// the log; a file of the upper directory that group or others can read; any
// file of the stand-ins' state directories (their records of the command
// lines they ran and of their environment), whatever its mode, so that a
// record under a new name is scanned too. The `allowed` pieces are cut out
// of those files first: command-line words that the agent's interface fixes.
inline std::vector<std::string> SecretLeaks(const Outcome& o, const std::vector<Secret>& secrets,
                                            const std::vector<std::string>& allowed = {}) {
  auto isRecord = [](const std::string& path) {
    for (const char* dir : {E2e::kStandinState, kServiceState, kRegistrationState})
      if (path.rfind(std::string(dir) + "/", 0) == 0) return true;
    return false;
  };
  std::vector<std::string> leaks;
  for (const Secret& secret : secrets)
    for (const std::string& form : secret.forms)
      for (const std::string& message : o.log)
        if (message.find(form) != std::string::npos) leaks.push_back(secret.what + " in the log: " + message);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(o.upper)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    const std::string path = entry.path().string().substr(o.upper.size());
    const bool record = isRecord(path);
    if (!record && (Mode(entry.path()) & 044) == 0) continue;
    std::string bytes = E2e::ReadFile(entry.path());
    if (record) {
      for (const std::string& piece : allowed)
        for (size_t at; (at = bytes.find(piece)) != std::string::npos;) bytes.erase(at, piece.size());
    }
    for (const Secret& secret : secrets) {
      if (std::count(secret.carriers.begin(), secret.carriers.end(), path) != 0) continue;
      for (const std::string& form : secret.forms)
        if (bytes.find(form) != std::string::npos) {
          leaks.push_back(secret.what + " in " + (record ? "the record " : "the readable file ") + path);
          break;
        }
    }
  }
  return leaks;
}

}  // namespace InstallRun
