/*
 * Gathers known problems of the running kernel and machine into one text and shows it. The release
 * is read once and passed to checks that match it by prefix and build number; others look at the
 * partition list, the device nodes or a module file. A check with nothing to report returns an
 * empty optional, which the report leaves out. The finished text is logged and then either printed
 * or put in a text box, and the caller gets no verdict back.
 */
#include "products/pondrel/install/msi/linux_install/known_issues.h"

#include <newt.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/common/number_text.h"
#include "core/common/resource/message_table.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/system_probe.h"

namespace {

constexpr const char kPartitions[] = "/proc/partitions";
constexpr unsigned kLvmMajor = 58;

std::string Text(MessageId id) { return ConsoleText(GetMessageText(id), 0); }

// A text shorter than the prefix compares unequal, so callers may use offsets behind the prefix
// once this is true.
bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

// The file cut as fgets with a buffer of `size` bytes would hand it out.
std::vector<std::string> FgetsPieces(const std::string& content, size_t size) {
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at < content.size()) {
    size_t end = content.find('\n', at);
    size_t length = end == std::string::npos ? content.size() - at : end - at + 1;
    // A piece holds at most size - 1 bytes, its newline included, and the rest of a long line
    // becomes the next piece: with 512, a line of 700 bytes gives 511 and 189.
    if (length > size - 1) length = size - 1;
    pieces.push_back(content.substr(at, length));
    at += length;
  }
  return pieces;
}

bool ReadPartitions(std::string& content) { return Probe().ReadSystemFile(kPartitions, content); }

bool LvmVolumesListed() {
  std::string content;
  if (!ReadPartitions(content)) return false;
  for (const std::string& line : FgetsPieces(content, 512)) {
    unsigned major = 0;
    // The heading does not begin with a number and so is passed over.
    if (sscanf(line.c_str(), "%u", &major) == 1 && major == kLvmMajor) return true;
  }
  return false;
}

bool IsOneOf(const std::string& text, std::initializer_list<const char*> choices) {
  for (const char* choice : choices) {
    // Only the beginning has to match: "el7" also accepts "el7.x86_64".
    if (StartsWith(text, choice)) return true;
  }
  return false;
}

std::string Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 511 bytes. The device lines fit, as their names are at most 122 bytes
  // long.
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

}  // namespace

std::optional<std::string> CheckKernel2632Range(const std::string& release) {
  unsigned n = 0;
  if (!StartsWith(release, "2.6.32-") || sscanf(release.c_str() + 7, "%u", &n) != 1) return {};
  // Both ends belong to the range: build 278 is reported, 279 is not.
  if (n < 71 || n > 278) return {};
  return Text(MSG_KNOWN_ISSUE_BUG_846023);
}

std::optional<std::string> CheckKernel2618Upto178(const std::string& release) {
  unsigned n = 0;
  unsigned m = 0;
  if (!StartsWith(release, "2.6.18-")) return {};
  int read = sscanf(release.c_str() + 7, "%u.%u", &n, &m);
  if (read < 1 || n > 178) return {};
  // Build 164 also depends on its second number: "164.el5" yields only one number and gives no
  // finding, while "164.2.1.el5" yields 164 and 2 and does.
  if (n == 164 && (read < 2 || m < 2)) return {};
  return Text(MSG_KNOWN_ISSUE_BUG_539328);
}

std::optional<std::string> CheckKernel2618Range(const std::string& release) {
  unsigned n = 0;
  if (!StartsWith(release, "2.6.18-") || sscanf(release.c_str() + 7, "%u", &n) != 1) return {};
  // This range lies within that of the check above, so a release such as 2.6.18-150 gets both
  // findings.
  if (n < 128 || n > 164) return {};
  return Text(MSG_KNOWN_ISSUE_BUG_462150);
}

std::optional<std::string> CheckKernel3100514(const std::string& release) {
  if (!StartsWith(release, "3.10.0-514.21.2")) return {};
  return Text(MSG_KNOWN_ISSUE_BUG_1463241);
}

std::optional<std::string> CheckEfiKernel3100862(const std::string& release) {
  if (!Probe().SystemPathExists("/sys/firmware/efi") || !StartsWith(release, "3.10.0-862.")) return {};
  // The prefix is 11 characters long, so "3.10.0-862.el7.x86_64" leaves "el7.x86_64", which
  // matches; "3.10.0-862.3.2.el7" leaves "3.2.el7", which does not.
  if (!IsOneOf(release.substr(11), {"el7", "1.el7", "2.1.el7", "2.2.el7"})) return {};
  return Text(MSG_KNOWN_ISSUE_BUG_1540061);
}

std::optional<std::string> CheckUekKernel3813(const std::string& release) {
  if (!StartsWith(release, "3.8.13-") || !IsOneOf(release.substr(7), {"118.14.2.el6uek", "44.1.3.el6uek"})) return {};
  return Text(MSG_KNOWN_ISSUE_KB_62921);
}

std::optional<std::string> CheckDeviceNodes() {
  std::string content;
  if (!ReadPartitions(content)) return {};
  // The records start after the heading and the blank line below it.
  std::vector<std::string> pieces = FgetsPieces(content, 512);
  size_t skipped = 0;
  for (size_t i = 0; i < 2 && i < pieces.size(); ++i) skipped += pieces[i].size();
  const char* at = content.c_str() + skipped;
  std::string missing;
  std::string conflicting;
  for (;;) {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long blocks = 0;
    char name[123];
    int consumed = 0;
    // %n is not counted in the result, so 4 means a whole record; the end of the text or a
    // malformed record ends the loop. The limit of 122 leaves room for the terminator in name.
    if (sscanf(at, "%u %u %llu %122s%n", &major, &minor, &blocks, name, &consumed) != 4) break;
    // Must come before the continue below, or a skipped record would be read again forever.
    at += consumed;
    // Other devices, such as nvme0n1 or dm-0, are not compared.
    if (strlen(name) < 2 || strncmp(name, "sd", 2) != 0) continue;
    std::string node = std::string("/dev/") + name;
    unsigned nodeMajor = 0;
    unsigned nodeMinor = 0;
    if (!Probe().DeviceNumber(node.c_str(), nodeMajor, nodeMinor)) {
      missing += Line("%s(%u,%u)\n", name, major, minor);
    } else if (nodeMajor != major || nodeMinor != minor) {
      // A partition entry sdb with 8,16 whose node has 8,32 gives "sdb(8,16) -> /dev/sdb(8,32)".
      conflicting += Line("%s(%u,%u) -> %s(%u,%u)\n", name, major, minor, node.c_str(), nodeMajor, nodeMinor);
    }
  }
  std::string finding;
  if (!missing.empty()) finding += Text(MSG_KNOWN_ISSUE_DEVICES_MISSING) + "\n" + missing;
  if (!conflicting.empty()) finding += Text(MSG_KNOWN_ISSUE_DEVICES_CONFLICT) + "\n" + conflicting;
  if (finding.empty()) return {};
  return finding;
}

std::optional<std::string> CheckNlsUtf8Module(const std::string& release) {
  if (!HasDistributionFlag(LV_UTF8_CHECK)) return {};
  std::string output = ReadCommandOutput("lsb_release -r");
  int major = 0;
  int minor = 0;
  // %*s skips the label without being counted, so "Release: 12.4" gives 2 values. Output without
  // both numbers falls back to 0.0, which ends in no finding.
  if (sscanf(output.c_str(), "%*s %d.%d", &major, &minor) != 2) {
    major = 0;
    minor = 0;
  }
  // Applies from 12.4 upwards, and to every later major version.
  if (!(major > 12 || (major == 12 && minor > 3))) return {};
  std::string module = "/lib/modules/" + release + "/kernel/fs/nls/nls_utf8.ko";
  if (Probe().SystemPathExists(module.c_str())) return {};
  return Text(MSG_KNOWN_ISSUE_NO_UTF8_MODULE);
}

std::string BuildKnownIssuesReport() {
  std::string release;
  std::string machine;
  if (!Probe().Uname(release, machine)) return {};
  std::vector<std::optional<std::string>> findings;
  findings.push_back(CheckKernel2632Range(release));
  findings.push_back(CheckKernel2618Upto178(release));
  findings.push_back(CheckKernel2618Range(release));
  // The volumes matter only on a 2.4 kernel, so the partition list is not read here for others.
  if (StartsWith(release, "2.4.") && LvmVolumesListed()) {
    findings.push_back(SubstituteArgs(Text(MSG_KNOWN_ISSUE_LVM), {Text(MSG_KNOWN_ISSUE_KB_47243)}));
  }
  findings.push_back(CheckKernel3100514(release));
  findings.push_back(CheckEfiKernel3100862(release));
  findings.push_back(CheckUekKernel3813(release));
  findings.push_back(CheckDeviceNodes());
  findings.push_back(CheckNlsUtf8Module(release));
  std::string report;
  for (const auto& finding : findings) {
    // The device finding already ends in a newline, so a blank line follows it in the report.
    if (finding) report += "* " + *finding + "\n";
  }
  return report;
}

void ShowKnownIssues() {
  std::string report = BuildKnownIssuesReport();
  if (report.empty()) return;
  std::string text = Text(MSG_KNOWN_ISSUES_HEADER) + "\n\n" + report;
  std::string warning = Text(MSG_DLG_WARNING);
  LogNotice("%s:%s", warning.c_str(), text.c_str());
  if (!TextUiActive) {
    printf("%s\n%s", warning.c_str(), text.c_str());
    return;
  }
  int cols = 0;
  int rows = 0;
  newtGetScreenSize(&cols, &rows);
  int width = 0;
  int height = 0;
  // The text is wrapped to at most cols - 2 columns, with up to 5 fewer allowed for a better
  // shape. The result is a new allocation that the caller must free.
  char* reflowed = newtReflowText(text.data(), cols - 2, 5, 0, &width, &height);
  int flags = NEWT_FLAG_WRAP;
  // On a screen of 24 rows, a text of up to 19 lines is shown whole; from 20 lines on the box
  // stays at 19 and scrolls.
  if (height >= rows - 4) {
    height = rows - 5;
    flags |= NEWT_FLAG_SCROLL;
  }
  newtComponent box = newtTextbox(-1, -1, width, height, flags);
  newtTextboxSetText(box, reflowed);
  // The text box keeps its own copy, so the buffer can go before the dialog runs.
  free(reflowed);
  std::string ok = Text(MSG_REPORT_OK);
  AskUser(warning.c_str(), nullptr, nullptr, box, ok.c_str(), nullptr, false);
}
