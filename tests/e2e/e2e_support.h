// Helpers for end-to-end tests: run programs with captured output, and run
// them inside the throw-away root (scripts/throwaway-root), so that nothing a
// test installs or writes reaches the machine.
#pragma once

#include <string>
#include <vector>

namespace E2e {

struct RunResult {
  int status = -1;  // exit code, or 128 + signal number when killed
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs argv (argv[0] is looked up in PATH) with `input` on standard input.
// `argv0` replaces the name the program sees as its argv[0] when given.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input = {},
                     const std::string* argv0 = nullptr);

struct ThrowawayOptions {
  std::string keepUpper;           // copy the overlay's upper dir here (created; must be empty)
  std::vector<std::string> binds;  // machine dirs shown read-write at the same path inside
  std::string lower;               // files shown inside as the machine's, at their paths below it (read only)
  std::string cwd;                 // working directory inside (default: the test's own)
  std::string size;                // room for what the command writes, e.g. "16m" (default: the script's)
  bool shareNet = false;           // the machine's network instead of a private one: reaches the machine
};

// Runs argv as root inside a fresh throw-away root; fixtures are best kept in a
// ScratchDir, which the test can still read after the command has ended.
// With DORNICK_E2E_PLANTED_LOWER=1 in the environment, a run that names no
// `lower` takes one planted with an installed product's state and a used log
// (PlantInstalledProductState): the root must hide it, and the test must pass
// as on a clean machine.
RunResult RunInThrowawayRoot(const std::vector<std::string>& argv, const ThrowawayOptions& options = {},
                             const std::string& input = {});

// argv (argv[0] a path) as the unprivileged user 65534, for RunInThrowawayRoot:
// inside the root, the folders above argv[0] get search permission for others
// first, so that a checkout below a private folder (mktemp -d makes 0700)
// works while the machine's folders keep their modes. Only overlaid folders
// are changed: one that is bound from the machine ends the run with 125 and a
// line naming it.
std::vector<std::string> AsUnprivilegedUser(const std::vector<std::string>& argv);

// Shorthand: runs one /bin/sh script inside the throw-away root.
RunResult ShellInThrowawayRoot(const std::string& script, const ThrowawayOptions& options = {});

// Writes below `dir`, at their paths in a machine, what a product installed
// there leaves: the installer log of earlier runs, the registry, the program,
// data and log folders, a lock file; and /etc/planted-machine-state, which is
// not the product's.
void PlantInstalledProductState(const std::string& dir);

// Path of scripts/throwaway-root in the source tree.
std::string ThrowawayRootScript();

// A fresh directory below the build tree, removed with everything in it when
// the object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag = "e2e");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole-file helpers for checks; ReadFile fails the current test when the
// file cannot be read.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool Exists(const std::string& path);

// The messages of dornick's log, each message's "%FT%T%z:" stamp checked and
// taken off. A message of several lines is one entry, its lines joined by
// line ends; an empty line (the line end of a message that ends in one) is an
// entry of its own unless more lines of the same message follow. A line
// without a stamp that follows no message, or a log that does not end with a
// line end, fails the current test.
std::vector<std::string> LogMessages(const std::string& text);

// Single-quotes a value for a /bin/sh script line (the project's own quoting;
// this form also takes paths).
std::string ShellQuote(const std::string& value);

}  // namespace E2e
