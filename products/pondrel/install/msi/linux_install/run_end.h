#pragma once
// How a run's end is told: every run, however it ends, closes its part of
// the log with "Finished <version> st=0x<word>", once; a run that failed
// or was stopped carries a word without the run-completed bit. A run
// stopped by SIGINT, SIGTERM or SIGHUP says so on standard error and in
// the log, from the signal handler.
#include <string>

// Logs the closing line unless it was logged already.
void LogFinishedLine(bool failed);

// For the ways out that leave through exit() inside a library (popt's
// help, a missing symbol): the closing line of a failed run at exit, in
// this process only, when none was logged. Once per process.
void LogFinishedLineAtExit();

// Prepares the stop notices: before anything can be installed (an empty
// `uninstaller`), then naming the uninstall script once it is known. The
// texts are formatted here, where the signal handler cannot.
void PrepareStopNotice(const std::string& uninstaller);

// From the handler of SIGINT, SIGTERM and SIGHUP, before the signal ends the
// process: the notice on standard error, "Stopped by signal <name>." and
// the closing line in the log. Async-signal-safe.
void AnnounceStopBySignal(int signal);
