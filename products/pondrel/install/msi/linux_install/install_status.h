#pragma once
// The status word's bits and the only way the run changes them: a problem
// clears its bit, a later success sets it again. -1 means no problem.

// A clear bit is a problem; the final report has a line for each.
enum InstallStatusBit : int {
  kStatusAgentService = 0x1,
  kStatusModuleBuilt = 0x2,
  kStatusModuleLoaded = 0x4,
  kStatusModuleSigned = 0x8,
  kStatusZqsService = 0x10,
  kStatusUlkService = 0x20,
  kStatusRegistered = 0x40,
  kStatusStorageNodeService = 0x80,
  kStatusSdkSupported = 0x400,
  kStatusOstrelService = 0x4000,
  kStatusSchedulerService = 0x8000,
  // Clear when the run failed or was stopped before its end, so that its
  // closing log line never reads like a success.
  kStatusRunCompleted = 0x10000,
};

// Clears the bit in InstallStatus.
void RecordProblem(InstallStatusBit bit);
// Sets the bit again: the step it stands for has succeeded after all.
void RecordNoProblem(InstallStatusBit bit);
// One of the two, by the step's outcome.
void RecordOutcome(InstallStatusBit bit, bool succeeded);
bool HasProblem(InstallStatusBit bit);

// The word with the run-completed bit cleared: the closing line of a run
// that failed or was stopped.
int FailedRunStatus(int status);
