#pragma once
// For test programs only: the shipped program never sets these, and nothing
// it reads (arguments, files, environment) can.

// The next InstallMethodRPM probes rpm again.
void ForgetRpmMethodProbes();
// How long RunRpm waits for output before it waits again (10 s otherwise).
void SetRpmOutputWaitForTesting(int milliseconds);
// The distribution name the probes see instead of the detected one (null:
// the detected one again).
void SetRpmDistributionNameForTesting(const char* name);
