#pragma once
// Putting the snapshot kernel modules into the running kernel's module tree:
// DKMS first (a module already built for this kernel, else a build with a
// progress window), the weak-modules script as the fallback, then the final
// step of depmod, a modprobe dry run and Secure Boot signing.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

// Where the kernel-module package puts the DKMS source tarball.
inline constexpr const char kKernelModulesDir[] = "/usr/lib/Zorvani/kernel_modules";

// "/var/lib/dkms/<module>/<version>/".
std::string dkms_tree_dir(const std::string& module, const std::string& version);
// A module version may go into a command line only when it is made of
// [A-Za-z0-9._+~-] (it comes from a package's VERSION).
bool is_valid_module_version(const std::string& version);

// The install flow's entry: true when a route installed the modules and the
// final step succeeded.
bool install_kernel_modules(const std::string& module, const std::string& version);
bool install_modules_via_dkms(const std::string& module, const std::string& version);
// "dkms ldtarball" of the module's tarball; true when it exited with 0.
bool dkms_load_tarball(const std::string& module, const std::string& version);
// The extra options of "dkms build" and "dkms install"; false (after showing
// why) when the kernel sources they need are missing.
bool make_dkms_build_options(std::string& options);
// One prerequisite tool with its status window; the error text, empty when
// the tool runs.
std::string check_required_tool(const char* tool);

// Build progress: milestones are marker texts of the build output with the
// time (ms) a reference build takes to reach them.
struct BuildMilestone {
  const char* marker;
  std::int64_t referenceMs;
};
inline constexpr BuildMilestone kBuildMilestones[] = {
    {"make mrproper", 4046},         {"make oldconfig", 26035},        {"make dep", 128488},
    {"cleaning build area", 143665}, {"cleaning kernel tree", 149777}, {"Build Completed", 0},
};
inline constexpr std::int64_t kReferenceBuildMs = 150000;
inline constexpr std::int64_t kInitialBuildRate = 200;

// Follows the build output: finds the next milestone in what was added and
// turns the elapsed time into a percentage of the window's scale.
class BuildProgress {
 public:
  // Appends a chunk of output. Each marker still to come is looked for only
  // in the new bytes and the marker's length before them, so long output
  // costs linear time.
  void Add(const char* bytes, size_t length);
  // One pass of the progress loop: takes at most one milestone whose marker
  // has been seen and gives the window's percentage, 0..100.
  unsigned Step(std::int64_t elapsedMs);
  const std::string& Output() const { return output_; }
  size_t MilestonesReached() const { return next_; }
  std::int64_t Rate() const { return rate_; }

 private:
  std::string output_;
  bool seen_[std::size(kBuildMilestones)] = {};
  size_t next_ = 0;  // the next milestone looks for the marker of row next_ + 1
  std::int64_t rate_ = kInitialBuildRate;
};

// The percentage for a rate and elapsed time, clamped to 0..100.
unsigned BuildPercent(std::int64_t rate, std::int64_t elapsedMs);
// The rate after milestone `index` was found at `elapsedMs` (an elapsed 0
// counts as 1 ms).
std::int64_t BuildRate(size_t index, std::int64_t elapsedMs);
