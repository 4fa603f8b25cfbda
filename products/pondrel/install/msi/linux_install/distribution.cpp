/*
 * Finds out which Linux distribution, kernel and C library the installer runs on. Distribution
 * rules come as text from a data file; DetectDistribution parses them on first need, takes the
 * first rule whose release file holds its text, and keeps the answer in State() for the flag and
 * name queries. The kernel functions turn a release string into one comparable number. The library
 * functions read the output of ldd and rpm and the target of a symbolic link, with the running C
 * library as the last resort.
 */
#include "products/pondrel/install/msi/linux_install/distribution.h"

#include <gnu/libc-version.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/linex/child_output.h"
#include "core/linex/create_process.h"
#include "core/linex/linux_misc.h"
#include "products/pondrel/install/msi/linux_install/bundle.h"
#include "products/pondrel/install/msi/linux_install/distribution_test_seam.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/system_probe.h"

namespace {

constexpr size_t kRuleLinePiece = 4095;
constexpr size_t kReleaseLinePiece = 127;
constexpr size_t kRuleFileLimit = 1 << 20;

struct FlagName {
  const char* name;
  int bit;
};

// LV_DEFAULT and LV_CHECK_32BIT_PAM stand in the shipped rules and name no bit.
constexpr FlagName kFlagNames[] = {
    {"LV_MANUAL", LV_MANUAL},
    {"LV_BROKEN_AUTOINSTALL", LV_BROKEN_AUTOINSTALL},
    {"LV_VIRTUOZZO", LV_VIRTUOZZO},
    {"LV_FORCE_CPIO", LV_FORCE_CPIO},
    {"LV_CONFIG_FROM_BOOT", LV_CONFIG_FROM_BOOT},
    {"LV_TUNE_CJK_TERMINAL", LV_TUNE_CJK_TERMINAL},
    {"LV_DKMS_NO_CLEAN_KERNEL", LV_DKMS_NO_CLEAN_KERNEL},
    {"LV_KERNEL_SRC_IN_SOURCE", LV_KERNEL_SRC_IN_SOURCE},
    {"LV_DEEP_RPMDB_CHECK", LV_DEEP_RPMDB_CHECK},
    {"LV_USE_YUM_INSTALL", LV_USE_YUM_INSTALL},
    {"LV_USE_CIFS_MOUNT", LV_USE_CIFS_MOUNT},
    {"LV_UTF8_CHECK", LV_UTF8_CHECK},
    {"LV_DKMS_EXPLICIT_MODULES_DIR_KERNEL", LV_DKMS_EXPLICIT_MODULES_DIR_KERNEL},
    {"LV_VIRTUOZZO_LINUX", LV_VIRTUOZZO_LINUX},
    {"LV_USE_APT_INSTALL", LV_USE_APT_INSTALL},
    {"LV_NO_OSTREL", LV_NO_OSTREL},
    {"LV_BROKEN_GLIBC_RESOLVE", LV_BROKEN_GLIBC_RESOLVE},
    {"LV_DEFAULT", 0},
    {"LV_CHECK_32BIT_PAM", 0},
};

// Names are matched without regard to case and may be parted by blanks, bars or commas. In
// "LV_MANUAL | LV_UTF8_CHECK" the separators around the bar give empty tokens, which are skipped.
// An unknown name is logged and the others still count.
int ParseFlags(const std::string& value) {
  int flags = 0;
  size_t at = 0;
  while (at < value.size()) {
    size_t end = value.find_first_of(" |,", at);
    if (end == std::string::npos) end = value.size();
    std::string token = value.substr(at, end - at);
    at = end + 1;
    if (token.empty()) continue;
    bool known = false;
    for (const FlagName& flag : kFlagNames) {
      if (strcasecmp(flag.name, token.c_str()) == 0) {
        flags |= flag.bit;
        known = true;
        break;
      }
    }
    if (!known) LogError("unknown flag: %s\n", token.c_str());
  }
  return flags;
}

// A new name is added at the end, so rules keep the order of their first mention, which is also
// the order they are tried in. The reference holds only until the next push_back, which may move
// the rules.
DistributionRule& RuleNamed(std::vector<DistributionRule>& rules, const std::string& name) {
  for (DistributionRule& rule : rules) {
    if (strcasecmp(rule.name.c_str(), name.c_str()) == 0) return rule;
  }
  rules.push_back(DistributionRule{name, {}, {}, 0});
  return rules.back();
}

// Takes "name.parameter=value"; a line without '=' is passed over silently. The lines of one rule
// need not stand together, since RuleNamed finds it again, and a repeated parameter replaces the
// earlier value, flags included.
void ParseRuleLine(std::vector<DistributionRule>& rules, const std::string& line) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos || line[start] == '#' || line[start] == '\r' || line[start] == '\n') return;
  size_t equals = line.find('=', start);
  if (equals == std::string::npos) return;
  const std::string key = line.substr(start, equals - start);
  std::string value = line.substr(equals + 1);
  value.erase(0, value.find_first_not_of(" \t"));
  size_t last = value.find_last_not_of(" \t\r\n");
  // A value of nothing but blanks or a line end becomes empty here and is refused below, before
  // RuleNamed could create a rule for it.
  value.erase(last == std::string::npos ? 0 : last + 1);
  if (value.empty()) {
    LogError("bad value: %s=%s\n", key.c_str(), value.c_str());
    return;
  }
  // The first point parts the rule's name from the parameter: "a.b.file" is parameter "b.file" of
  // rule "a", which is unknown.
  size_t point = key.find('.');
  if (point == std::string::npos) {
    if (strcasecmp(key.c_str(), "distr") != 0) LogError("unknown parameter: %s\n", key.c_str());
    return;
  }
  DistributionRule& rule = RuleNamed(rules, key.substr(0, point));
  const std::string parameter = key.substr(point + 1);
  if (strcasecmp(parameter.c_str(), "file") == 0) {
    rule.file = value;
  } else if (strcasecmp(parameter.c_str(), "substr") == 0) {
    rule.substr = value;
  } else if (strcasecmp(parameter.c_str(), "flags") == 0) {
    rule.flags = ParseFlags(value);
  } else {
    LogError("unknown parameter: %s\n", parameter.c_str());
  }
}

// Whether the text stands in the first piece of the file (a line of at most
// 127 bytes) or in the piece after it.
bool ReleaseFileHolds(const std::string& path, const std::string& text) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  char piece[kReleaseLinePiece + 1];
  bool found = false;
  // fgets stops at a line end or after 127 bytes. A first line of 200 bytes thus uses up both
  // pieces, 127 and 73, and the second line is not looked at.
  for (int i = 0; i < 2 && !found; ++i) {
    if (fgets(piece, sizeof piece, file) == nullptr) break;
    found = strstr(piece, text.c_str()) != nullptr;
  }
  fclose(file);
  return found;
}

struct DistributionState {
  std::vector<DistributionRule> rules;
  bool parsed = false;
  // Detection ran over the parsed rules: its answer, a rule or none, holds
  // for the whole run (the release files do not change under the installer).
  bool settled = false;
  // Points into `rules`, or to a rule owned by the caller of SetDetectedDistribution. Adding to
  // `rules` may move them, so parsing has to come before matching.
  const DistributionRule* detected = nullptr;
};

DistributionState& State() {
  static DistributionState state;
  return state;
}

// Runs the command and gives its output's first line, or false when it
// does not end with status 0.
bool FirstLineOfCommand(const std::string& command, std::string& line) {
  FILE* pipe = POpen(command, "r", nullptr);
  if (pipe == nullptr) return false;
  // All of it is read, so the command ends normally; the first line (at most
  // 4095 bytes with its line end) is the answer.
  const std::string output = ReadPOpenOutput(pipe);
  // The status is only known once the pipe is closed, so output of a command that failed is
  // dropped here.
  const int status = PClose(pipe);
  if (output.empty() || status != 0) return false;
  const std::size_t end = output.find('\n');
  line = output.substr(0, std::min<std::size_t>(end == std::string::npos ? output.size() : end + 1, 4095));
  return true;
}

}  // namespace

std::vector<DistributionRule> ParseDistributionRuleText(const std::string& text) {
  std::vector<DistributionRule> rules;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // The line end is counted in, so the length is at least 1 and the loop moves on even over
    // empty lines. A line of 5000 bytes is parsed as pieces of 4095 and 905.
    size_t length = end == std::string::npos ? text.size() - at : end - at + 1;
    // A longer line is read in pieces, each taken as a line of its own.
    if (length > kRuleLinePiece) length = kRuleLinePiece;
    ParseRuleLine(rules, text.substr(at, length));
    at += length;
  }
  return rules;
}

// Appends to the rules already held. The file is read and parsed before State() is touched, so an
// Error from the reading leaves the rules as they were.
void ParseDistributionRules() {
  std::string text = ReadDataFile("def_config", kRuleFileLimit);
  std::vector<DistributionRule> parsed = ParseDistributionRuleText(text);
  std::vector<DistributionRule>& rules = State().rules;
  rules.insert(rules.end(), parsed.begin(), parsed.end());
}

// The first match wins, so a rule with a narrower text must stand ahead of one whose text fits the
// same release file more widely. The result points into `rules` and is valid only while that
// vector lives unchanged.
const DistributionRule* MatchDistributionRules(const std::vector<DistributionRule>& rules) {
  for (const DistributionRule& rule : rules) {
    if (rule.file.empty() || rule.substr.empty()) {
      LogError("Broken linux description: %s", rule.name.c_str());
      continue;
    }
    if (ReleaseFileHolds(rule.file, rule.substr)) {
      LogInfo("%s system detected, flags = %d", rule.name.c_str(), rule.flags);
      return &rule;
    }
  }
  LogInfo("%s", "Unknown system detected");
  return nullptr;
}

// A rule given here is the answer from now on, without reading the rule file; it is not copied and
// must outlive its use. Null clears both marks, so the next query parses and matches again.
void SetDetectedDistribution(const DistributionRule* rule) {
  DistributionState& state = State();
  state.parsed = rule != nullptr;
  state.settled = rule != nullptr;
  state.detected = rule;
}

const DistributionRule* DetectDistribution() {
  DistributionState& state = State();
  if (!state.parsed) {
    try {
      ParseDistributionRules();
    } catch (const Error& error) {
      LogError("failed to get linux version: %s", error.descr != nullptr ? error.descr : "");
      // `parsed` stays false, so the next query tries to read the rules again, unlike "no rule
      // matches", which is kept as an answer.
      return nullptr;
    }
  }
  state.parsed = true;
  if (!state.settled) {
    state.detected = MatchDistributionRules(state.rules);
    state.settled = true;
  }
  return state.detected;
}

// One common bit is enough: flags 5 with mask 6 share bit 4 and give true. An unknown system has
// no flags.
bool HasDistributionFlag(int mask) {
  const DistributionRule* rule = DetectDistribution();
  return rule != nullptr && (rule->flags & mask) != 0;
}

const char* GetDistributionName() {
  const DistributionRule* rule = DetectDistribution();
  return rule != nullptr ? rule->name.c_str() : nullptr;
}

std::string GetKernelRelease() {
  std::string release, machine;
  if (!Probe().Uname(release, machine)) return {};
  return release;
}

// Text after the third number is ignored: "5.15.0-91-generic" gives 5, 15, 0. With fewer than
// three numbers, as in "6.1", the result is false and a, b and c keep their values.
bool ParseKernelVersion(const char* release, int& a, int& b, int& c) {
  int parts[3];
  if (release == nullptr || sscanf(release, "%i.%i.%i", &parts[0], &parts[1], &parts[2]) != 3) return false;
  // A part above 255 would run into the next one once packed.
  for (int& part : parts) part = part < 0 ? 0 : (part > 255 ? 255 : part);
  a = parts[0];
  b = parts[1];
  c = parts[2];
  return true;
}

// One byte for each of the lower parts, so numbers compare as versions do: 5.15.0 gives 327680 +
// 3840 + 0 = 331520. For 4.9.337 the last part counts as 255. An unreadable release gives 0, below
// any real version.
int KernelVersionNumberOf(const char* release) {
  int a = 0, b = 0, c = 0;
  if (!ParseKernelVersion(release, a, b, c)) return 0;
  return (a << 16) + (b << 8) + c;
}

int GetKernelVersionNumber() { return KernelVersionNumberOf(GetKernelRelease().c_str()); }

std::string FindLinkedLibraryPath(const char* program, const char* library) {
  std::string command = "/usr/bin/ldd " + ShellQuote(program) + " 2>/dev/null";
  FILE* pipe = POpen(command, "r", nullptr);
  if (pipe == nullptr) return {};
  const std::string output = ReadPOpenOutput(pipe);
  PClose(pipe);
  std::string found;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // The first line that contains the library's name decides, even if it names no path. In
    // "libc.so.6 => /lib64/libc.so.6 (0x...)" the third word is the path.
    if (strstr(line.c_str(), library) == nullptr) continue;
    char words[4][1024] = {};
    if (sscanf(line.c_str(), "%1023s %1023s %1023s %1023s", words[0], words[1], words[2], words[3]) >= 3 &&
        words[2][0] == '/') {
      // "libcrypt.so.1 => not found" names no file.
      found = words[2];
    }
    break;
  }
  return found;
}

// Returns a strdup'ed string that the caller frees.
char* GetGlibcVersion() {
  std::string path = FindLinkedLibraryPath("/bin/ls", "libc.so.6");
  if (path.empty()) path = "/lib64/libc.so.6";
  char target[4097];
  ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  std::string line;
  if (length >= 0) {
    // readlink writes no terminator; the buffer's spare byte is for this one.
    target[length] = '\0';
    size_t size = static_cast<size_t>(length);
    // Only a bare file name fits, not a target with directories. "libc-2.17.so" has 12 characters:
    // 12 - 8 = 4 from offset 5 give "2.17". The minimum of 8 keeps the prefix and the ending from
    // overlapping.
    if (size >= 8 && strncmp(target, "libc-", 5) == 0 && strcmp(target + size - 3, ".so") == 0) {
      std::string version(target + 5, size - 8);
      LogInfo("glibc version: %s", version.c_str());
      return strdup(version.c_str());
    }
    // A link of another form names no version; the running library below
    // still knows it, where "no version" would read as a very old library.
  } else if (access("/bin/rpm", X_OK) == 0 &&
             FirstLineOfCommand("/bin/rpm -qf " + ShellQuote(path) + " 2> /dev/null", line)) {
    // Drops the six characters of "glibc-": "glibc-2.17-5" leaves "2.17-5", with whatever follows
    // in the line, its line end included. A line of six characters or fewer gives an empty
    // version.
    std::string version = line.size() > 6 ? line.substr(6) : std::string();
    LogInfo("glibc version: %s", version.c_str());
    return strdup(version.c_str());
  }
  // Newer C libraries keep libc.so.6 a regular file that no package query
  // may answer for; the running library knows its version.
  const char* running = gnu_get_libc_version();
  LogInfo("glibc version: %s", running);
  return strdup(running);
}
