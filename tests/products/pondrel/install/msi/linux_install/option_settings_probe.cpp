// Writes the option registry settings and the white-label mark for tests
// inside the throw-away root, where the registry's files below /etc/Zorvani
// may change:
//   option_settings_probe <call>...
// Calls: "set <key> <name> <text>" stores a TString (creating the key),
// "get <key> <name>" prints "<key>\<name> = TString:<text>", "Tdword:<n>",
// "<other type>" or "missing", "options <vesk|-> <ssl|-> <port|->" runs
// WriteOptionRegistrySettings with those options ("-": not given) and prints
// "options: ok" or "options: error <code>", "whitelabel <mark>" runs
// WriteWhiteLabelSetting. Keys are below HKEY_LOCAL_MACHINE. The installer
// log goes to /tmp/options.log. Anywhere but inside the throw-away root it
// refuses with status 3.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/common/text_conversion.h"
#include "core/include/common/registry/registry_access.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/option_registry_settings.h"

namespace {

bool InsideThrowawayRoot() {
  std::ifstream in("/proc/1/cmdline", std::ios::binary);
  for (std::string arg; std::getline(in, arg, '\0');) {
    if (arg == "throwaway-root") return true;
  }
  return false;
}

char* OptionText(char* arg) { return strcmp(arg, "-") == 0 ? nullptr : arg; }

void Get(const char* key, const char* name) {
  RegValueVariant value;
  const Common::UString wideKey = ToUtf16(key), wideName = ToUtf16(name);
  printf("%s\\%s = ", key, name);
  if (Common::RegistryGetValue(HKEY_LOCAL_MACHINE, wideKey.c_str(), wideName.c_str(), value, false)) {
    printf("missing\n");
  } else if (const Common::UString* text = std::get_if<Common::UString>(&value)) {
    std::string utf8;
    Utf16ToUtf8(utf8, text->c_str(), text->size());
    printf("TString:%s\n", utf8.c_str());
  } else if (const std::uint32_t* number = std::get_if<std::uint32_t>(&value)) {
    printf("Tdword:%u\n", *number);
  } else {
    printf("type %zu\n", value.index());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!InsideThrowawayRoot()) {
    fprintf(stderr, "option_settings_probe: runs only inside the throw-away root\n");
    return 3;
  }
  FILE* log = fopen("/tmp/options.log", "a");
  if (log != nullptr) SetUnbufferedStream(TheInstallerLog, log);
  for (int i = 1; i < argc; ++i) {
    const std::string call = argv[i];
    if (call == "set" && i + 3 < argc) {
      const Common::UString key = ToUtf16(argv[i + 1]), name = ToUtf16(argv[i + 2]);
      Common::Error error;
      Common::RegistrySetValue(error, HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), ToUtf16(argv[i + 3]));
      if (error) printf("set failed: 0x%x\n", error.GetCode());
      i += 3;
    } else if (call == "get" && i + 2 < argc) {
      Get(argv[i + 1], argv[i + 2]);
      i += 2;
    } else if (call == "options" && i + 3 < argc) {
      TheInstallerOptions.vesk = OptionText(argv[i + 1]);
      TheInstallerOptions.ssl = OptionText(argv[i + 2]);
      TheInstallerOptions.port = OptionText(argv[i + 3]);
      i += 3;
      try {
        WriteOptionRegistrySettings();
        printf("options: ok\n");
      } catch (const Common::Error& error) {
        printf("options: error 0x%x\n", error.GetCode());
      }
    } else if (call == "whitelabel" && i + 1 < argc) {
      WhiteLabelMark = atoi(argv[++i]);
      WriteWhiteLabelSetting();
    } else {
      fprintf(stderr, "usage: option_settings_probe <call>...\n");
      return 2;
    }
  }
  return 0;
}
