#pragma once
// One run that changes the system at a time: an exclusive flock on a file in
// a directory only root can write. The kernel drops the lock with the
// process, so a killed run never leaves it taken.

// The lock file; "/var/run" exists on every distribution the installer
// supports (on newer ones it leads to "/run").
inline constexpr const char kRunLockPath[] = "/var/run/ombrast_inst.lock";

// Takes the lock for the rest of the process and writes this process's id
// into the file. The file is root's and 0600 (an older one is made so through
// the descriptor, never through a link), so no other user can open it, let
// alone hold it. When another run holds it: FatalError naming the process
// that holds it now (from the kernel's list of locks, not from the file's
// text), or none when that cannot be known. Fails closed: a folder that
// others can write, a path that is no plain file (a directory, a link) or
// any other failure to open or lock ends the run with FatalError naming the
// path and the reason.
void AcquireRunLock();
