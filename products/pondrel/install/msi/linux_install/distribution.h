#pragma once
// The Linux distribution, detected from the rules of "def_config": each rule
// names a release file, a text to find in its first two lines and a set of
// LV_ flags; the first rule that matches decides the flags of the run. Also
// the kernel release, the library a program links against and the version
// of the C library.

#include <string>
#include <vector>

enum DistributionFlag : int {
  LV_MANUAL = 0x1,
  LV_BROKEN_AUTOINSTALL = 0x2,
  LV_VIRTUOZZO = 0x4,
  LV_FORCE_CPIO = 0x8,
  LV_CONFIG_FROM_BOOT = 0x10,
  LV_TUNE_CJK_TERMINAL = 0x20,
  LV_DKMS_NO_CLEAN_KERNEL = 0x80,
  LV_KERNEL_SRC_IN_SOURCE = 0x100,
  LV_DEEP_RPMDB_CHECK = 0x200,
  LV_USE_YUM_INSTALL = 0x400,
  LV_USE_CIFS_MOUNT = 0x800,
  LV_UTF8_CHECK = 0x1000,
  LV_DKMS_EXPLICIT_MODULES_DIR_KERNEL = 0x2000,
  LV_VIRTUOZZO_LINUX = 0x4000,
  LV_USE_APT_INSTALL = 0x8000,
  LV_NO_OSTREL = 0x10000,
  LV_BROKEN_GLIBC_RESOLVE = 0x20000,
};

struct DistributionRule {
  std::string name;    // the key, compared without regard to case
  std::string file;    // empty: not given
  std::string substr;  // empty: not given
  int flags = 0;
};

// The rules of a "def_config" text, in the order of their keys' first
// lines; every line that is dropped is logged.
std::vector<DistributionRule> ParseDistributionRuleText(const std::string& text);

// Reads "def_config" (the program's archive, then the packages bundle) into
// the process-wide rules. Throws NoResourceError when it is in neither.
void ParseDistributionRules();

// The first rule whose text stands in the first or second line of its
// release file, logged; null, logged as unknown, when none does.
const DistributionRule* MatchDistributionRules(const std::vector<DistributionRule>& rules);

// The detected rule (kept once found), or null.
const DistributionRule* DetectDistribution();
// A rule is detected and its flags share a bit with the mask.
bool HasDistributionFlag(int mask);
// The detected rule's key, or null.
const char* GetDistributionName();

// uname's release, empty when uname fails.
std::string GetKernelRelease();
// The first three numbers of a release, each as a C integer constant and
// clamped to 0..255; false when it does not begin with three numbers.
bool ParseKernelVersion(const char* release, int& a, int& b, int& c);
// (a << 16) + (b << 8) + c of the running kernel's release, 0 when it has
// no three numbers; clamping keeps it in the order of (a, b, c).
int GetKernelVersionNumber();
int KernelVersionNumberOf(const char* release);

// Where the dynamic loader finds `library` for `program` (from ldd), empty
// when it is not found.
std::string FindLinkedLibraryPath(const char* program, const char* library);

// The C library's version (malloc'ed), or null: from a "libc-X.Y.so" link,
// else (no link) from the package owning libc.so.6, else from the running
// library.
char* GetGlibcVersion();
