#pragma once
// How the kernel-module steps run their commands: every line is logged
// before it runs and its output after it.
#include <cstdio>
#include <string>

// Logs "%s\nTry to run command: %s", runs the line with its output captured
// and logs "ret: %d\nOutput: %s"; the exit code, or -1.
int run_and_log_command(const std::string& command, const std::string& description);
// As run_and_log_command, handing the output back to callers that look at it.
int run_and_log_command(const std::string& command, const std::string& description, std::string& output);

// Logs "Launching '%s'." and starts the line for reading; null (logged with
// the system's error text) when it does not start. Close with
// close_command_pipe.
FILE* open_command_pipe(const std::string& command);
// Reads the stream until the command has exited and its output is read
// (a daemon it left holding the pipe is not waited for), closes it and gives
// the exit code (-1 for a signal); `output` receives everything read.
int close_command_pipe(FILE* stream, std::string& output);

// Runs the line without pipes and waits for it (RunProcessAndWait, the
// loader variables removed for the child when asked); logs "Launching '%s'."
// before and "Launched '%s', exit code %d" after, and gives the exit code.
int run_logged_and_wait(const std::string& command, bool cleanLoaderEnvironment);

// Runs the line through the shell; logs "Launched '%s', exit status %d" and
// gives the raw wait status.
int run_system_command(const std::string& command);
