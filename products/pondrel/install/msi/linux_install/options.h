#pragma once
// The option steps of the program start: the program-name rule, the command
// line and the options file, the rules that combine options, the masking of
// secret values in the argument lists and the log of every option.
#include <string>
#include <vector>

// "dezoz_avozu.inst" forces auto-update mode; a first argument that ends in
// its first ".inst" loses it (in place, so the process list shows it too).
void ApplyProgramNameRule(int argc, char** argv);

// Command line, options file, command line again; then the option rules,
// masking, the log lines, the proxy and transport checks, the cgroup move in
// auto-update mode and the forced language. Ends the run by ExitError or
// FatalError where the rules say so.
void ProcessInstallerOptions(int argc, char** argv);

// The lines of an options file, each with its line number: every line that
// is not blank, without its line end (LF, or CR LF), at most 98 of them; a
// line longer than 1023 characters gives several. Throws FatalError naming
// the file when it cannot be opened (with the system's reason), is no
// regular file (it is opened without blocking, so a FIFO cannot hold the
// run), is not owned
// by root (or the user running), can be written by its group or by others,
// holds a NUL byte, or gives no line.
// `secret[i]` tells that piece i is a further piece of a cut line whose
// first piece carries a secret option: the piece is part of the secret.
struct OptionsFileLines {
  std::vector<std::string> texts;
  std::vector<unsigned> numbers;
  std::vector<bool> secret;
};
OptionsFileLines ReadOptionsFile(const char* path);

// FatalError "Options '<option>' and '--token' are mutually exclusive."
[[noreturn]] void ThrowOptionConflict(const char* option);

// Where auto-update mode moves the process out of its control group.
inline constexpr const char kSystemdTasksPath[] = "/sys/fs/cgroup/systemd/tasks";
