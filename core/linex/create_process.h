#pragma once
// Shell commands: one command line that "/bin/bash -c" runs; a plain line
// (plain_command.h) is started straight from its words, as bash would start
// it, without bash's own start-up in between. The child keeps
// only its descriptors 0 to 2 (on "/dev/null" unless piped) and the pipes it
// is given; everything else is closed before exec. Results are exit codes
// 0 to 255, or -1 when the command was not started, was killed by a signal
// or the wait failed. Nothing here logs: callers log commands themselves.
#include <string>
#include <string_view>

// Quotes one value for a "/bin/bash -c" line: POSIX single quotes, each '
// written as '\''. Every outside value placed in a command line (package
// names, versions, paths, user names, addresses) goes through this.
std::string ShellQuote(std::string_view value);

// Starts `command` and returns the child's pid without waiting, or -1.
// `input`/`output`, when given, name a descriptor of the child and receive
// the installer's end of a pipe to it (write end for input, read end for
// output), or -1. `environment` is a null-terminated list of NAME=value
// (set) or NAME (remove) entries; `cleanLoaderEnvironment` removes
// LD_LIBRARY_PATH and LD_PRELOAD unless `environment` sets them again.
// The caller closes the returned descriptors and reaps the child with
// WaitProcess.
int RunProcess(const char* command, bool cleanLoaderEnvironment, int* input, int* output,
               const char* const* environment);

// Waits for the child: its exit code 0 to 255, or -1 (signal, failed wait,
// or pid -1).
int WaitProcess(int pid);

// Runs the command without pipes and waits for it.
int RunProcessAndWait(const char* command, bool cleanLoaderEnvironment, const char* const* environment);

// Runs the command and collects its standard output into `output`
// (standard input and error are the null device) until it has exited and
// its output is read (ReadChildOutput): what it left running behind holds
// nothing up.
int RunProcessCaptureOutput(std::string& output, const char* command, bool cleanLoaderEnvironment,
                            const char* const* environment);
