#pragma once
// The run's own temporary directories: each holds a marker file with the
// process id, locked (flock) while the run lives. They are removed on every
// way out: at exit and on SIGINT, SIGTERM and SIGHUP. A later run removes
// what a killed one left.
#include <string>

inline constexpr const char kRunTempMarkerName[] = ".dornick-run";

// The one way a run makes a temporary directory: `path` ending in "XXXXXX"
// is a mkdtemp pattern, any other path is made as it is; mode 0700, marked
// as the run's. Empty, errno set and nothing left, when it cannot be made or
// marked.
[[nodiscard]] std::string MakeRunTempDir(const std::string& path);

// Marks a directory the run has just made (0700, root's); false (logged)
// when the marker cannot be written or no more directories can be tracked.
[[nodiscard]] bool MarkRunTempDir(const std::string& dir);
// The directory is going away by its owner's hand: drops its marker (so a
// plain rmdir of the emptied directory works) and forgets it.
void ForgetRunTempDir(const std::string& dir);
// The directory outlives the run (a log the user is told to read): it stays
// at exit, its marker is let go, and a later run's sweep removes it.
void KeepRunTempDir(const std::string& dir);

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (those not ignored
// when the program started) and the exit hook; once per process. The
// handler also tells the stop (AnnounceStopBySignal) before the signal
// ends the process.
void RemoveRunTempDirsOnExit();

// Removes, from each of `bases`, the directories of this program's name
// patterns ("RPMS.XXXXXX", "dornick.XXXXXX", a GUID) that are owned by root,
// hold a root-owned marker and whose marker no live run holds.
void RemoveLeftoverTempDirs(const char* const* bases, int count);

// Removes the temporary copies ("<name>.XXXXXX") that an interrupted write
// of the named files left in `dir`.
void RemoveLeftoverCopies(const std::string& dir, const char* const* names, int count);
