#pragma once
// One run that changes the system at a time: an exclusive flock on a file in
// a directory only root can write. The kernel drops the lock with the
// process, so a killed run never leaves it taken.

// The lock file; "/var/run" exists on every distribution the installer
// supports (on newer ones it leads to "/run").
inline constexpr const char kRunLockPath[] = "/var/run/ombrast_inst.lock";

// Takes the lock for the rest of the process and writes this process's id
// into the file. When another run holds it: FatalError naming that run's
// process id. A lock file that cannot be opened is logged and the run goes
// on without it.
void AcquireRunLock();
