// Runs the installer's upgrade-tool step against the sample agent's stand-in,
// for tests inside the throw-away root:
//   upgrade_run_probe [--newt] [--tool-path=P] <workflow> <previous version>
// --tool-path stores P as the tool's registry value first. The installer log
// goes to /tmp/upgrade.log; the result's chain of codes (or "thrown" and the
// chain of what was thrown) is printed on standard error. Anywhere else it
// refuses with status 3.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "core/common/resource/xml_resource.h"
#include "core/common/text_conversion.h"
#include "core/include/common/registry/registry_access.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/upgrade_tool_run.h"

namespace {

bool InsideThrowawayRoot() {
  std::ifstream in("/proc/1/cmdline", std::ios::binary);
  for (std::string arg; std::getline(in, arg, '\0');) {
    if (arg == "throwaway-root") return true;
  }
  return false;
}

std::string Codes(const Common::Error& error) {
  if (error.IsEmpty()) return "0";
  std::string out;
  for (const Common::ErrorInfo* node = error.GetInfo(); node != nullptr; node = node->next) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%X", node->code);
    out += (out.empty() ? "" : ">") + std::string(code);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (!InsideThrowawayRoot()) {
    std::fprintf(stderr, "upgrade_run_probe: runs only inside the throw-away root\n");
    return 3;
  }
  int first = 1;
  const bool useNewt = argc > first && std::strcmp(argv[first], "--newt") == 0;
  if (useNewt) ++first;
  if (argc > first && std::strncmp(argv[first], "--tool-path=", 12) == 0) {
    const Common::UString key = GetStringResource("upgrade_root_regkey");
    const Common::UString name = GetStringResource("upgrade_executable_regvalue");
    Common::Error error;
    Common::RegistrySetValue(error, HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), ToUtf16(argv[first] + 12));
    if (!error.IsEmpty()) return 4;
    ++first;
  }
  if (argc != first + 2) return 2;
  // As dornick does at start-up, before the log opens.
  InitTextConverter();
  FILE* log = std::fopen("/tmp/upgrade.log", "a");
  if (log == nullptr) return 4;
  SetUnbufferedStream(TheInstallerLog, log);
  if (useNewt) {
    newtInit();
    newtCls();
    TextUiActive = 1;
  }
  std::string outcome;
  try {
    outcome = "result " + Codes(RunUpgradeTool(argv[first], argv[first + 1]));
  } catch (const Common::Error& error) {
    outcome = "thrown " + Codes(error);
  }
  if (useNewt) newtFinished();
  std::fprintf(stderr, "%s\n", outcome.c_str());
  return 0;
}
