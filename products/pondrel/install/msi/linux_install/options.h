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

// The argument list an options file gives: `program` first, then one copy of
// each non-blank line (at most 98 lines of at most 1023 characters; a longer
// line gives several). Logs why a file gives nothing; the list then holds
// only the program.
std::vector<std::string> ReadOptionsFile(const char* path);

// Overwrites with "X" the value after "key=" in an argument, or the whole next
// argument when the key ends one, or the argument after an exact "-w".
void MaskSecretArguments(int count, char** list, const char* key);

// FatalError "Options '<option>' and '--token' are mutually exclusive."
[[noreturn]] void ThrowOptionConflict(const char* option);

// Where auto-update mode moves the process out of its control group.
inline constexpr const char kSystemdTasksPath[] = "/sys/fs/cgroup/systemd/tasks";
