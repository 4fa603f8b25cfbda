#pragma once
// The answer of a print-only option must reach standard output: a write
// that failed (a full disk, a closed pipe) is the run's failure, not
// silence.

// Flushes standard output; when that or an earlier write failed, the
// message with the system's reason goes to standard error and the result
// is false.
bool StandardOutputWritten();

// While one lives, an exit of the process from inside (popt ends the
// process itself after its help and usage texts) checks standard output
// as above: a failed write makes the exit status 1. Closes the run's log
// part either way.
class StandardOutputCheckedAtExit {
 public:
  StandardOutputCheckedAtExit();
  ~StandardOutputCheckedAtExit();
  StandardOutputCheckedAtExit(const StandardOutputCheckedAtExit&) = delete;
  StandardOutputCheckedAtExit& operator=(const StandardOutputCheckedAtExit&) = delete;
};
