/*
 * Answers small questions about the machine and does small jobs for the install flows, mostly by
 * reading a file or running a command and judging its text. The two partition checks build on each
 * other: one looks for the tool, the other runs it and searches its list. RunShellCommand works
 * through Commands() and HasIpTables through Probe(), so the object behind each decides the
 * answer. No result is kept here between calls.
 */
#include "products/pondrel/install/msi/linux_install/system_probes.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "core/common/error.h"
#include "core/common/number_text.h"
#include "core/common/resource/message_table.h"
#include "core/linex/child_output.h"
#include "core/linex/linux_misc.h"
#include "enterprise/common/settings/settings.h"
#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/http_proxy_settings.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/system_probe.h"

namespace {

constexpr const char kIpTablesNames[] = "/proc/net/ip_tables_names";
constexpr const char kIp6TablesNames[] = "/proc/net/ip6_tables_names";

}  // namespace

int RunShellCommand(const char* command) {
  int status = Commands().System(command);
  LogInfo("Launched '%s', exit status %d", command, status);
  return status;
}

bool FirstLineIsNotEmpty(const char* path) {
  FILE* file = fopen(path, "r");
  if (file == nullptr) return false;
  char line[1024];
  // fgets gives null for an empty file, and a bare line feed is the first character of an empty
  // line; both count as empty. A line of blanks counts as content.
  bool listed = fgets(line, sizeof line, file) != nullptr && line[0] != '\0' && line[0] != '\n';
  fclose(file);
  return listed;
}

bool HasIpTables(int family) {
  // Through the system probe: a throw-away root cannot stage /proc.
  std::string tables;
  // Any family other than 0 reads the IPv6 list. A list that cannot be read gives the same answer
  // as an empty one.
  if (!Probe().ReadSystemFile(family == 0 ? kIpTablesNames : kIp6TablesNames, tables)) return false;
  return !tables.empty() && tables[0] != '\n' && tables[0] != '\0';
}

bool HasProtectedBackupPartition() {
  // Checked first, so that no shell is started for a tool that is not there.
  if (access(kOmbrastCmdPath, X_OK) != 0) return false;
  return ListsProtectedBackupPartition();
}

bool ListsProtectedBackupPartition() {
  const char* name = ConsoleText(GetMessageText(MSG_PROTECTED_PARTITION_NAME), 0);
  std::string command = std::string(kOmbrastCmdPath) + " --list 2>/dev/null";
  FILE* output = POpen(command, "r", nullptr);
  if (output == nullptr) return false;
  // Read until the tool has exited, so it never dies of a closed pipe.
  const std::string text = ReadPOpenOutput(output);
  PClose(output);
  // strstr finds an empty text in every line, so without this test an empty name would match
  // whatever the tool printed.
  if (name[0] == '\0') return false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (strstr(line.c_str(), name) != nullptr) return true;
  return false;
}

std::unique_ptr<HttpProxySettings> MakeHttpProxySettingsFromOptions() {
  const InstallerOptions& options = TheInstallerOptions;
  if (options.http_proxy_host == nullptr) return nullptr;
  auto settings = std::make_unique<HttpProxySettings>();
  settings->host = options.http_proxy_host;
  // Port 0 means that none was given; the port that HttpProxySettings starts with then stays.
  if (options.http_proxy_port != 0) settings->port = static_cast<std::uint16_t>(options.http_proxy_port);
  if (options.http_proxy_login != nullptr) settings->login = options.http_proxy_login;
  if (options.http_proxy_password != nullptr) settings->password = options.http_proxy_password;
  return settings;
}

void InitializeSettings() {
  Common::Error result;
  if (Settings::Initialize(result) != 0) throw result;
}

void UninitializeSettings() { Settings::Uninitialize(); }

std::string FormatWithTwoArgs(const std::string& pattern, const char* first, const char* second) {
  return SubstituteArgs(pattern, {first != nullptr ? first : "", second != nullptr ? second : ""});
}
