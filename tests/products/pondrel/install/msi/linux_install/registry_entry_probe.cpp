// Applies feature registry entries to the registry below /etc, for tests
// inside the throw-away root. Commands, run in order:
//   apply <reg-value element text>   "applied", or "error 0x<code>: <text>"
//   set <key> <name> <text>          a text value below HKEY_LOCAL_MACHINE
//   show <key> <name>                "absent", "TString:<text>" or "Tdword:<n>"
// Anywhere else it refuses with status 3.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <variant>

#include "core/common/text_conversion.h"
#include "core/include/common/registry/registry_access.h"
#include "products/pondrel/install/msi/linux_install/registry_entry.h"
#include "tests/products/pondrel/install/msi/linux_install/xml_text.h"

namespace {

// The arguments in /proc/1/cmdline end in NUL, so each getline yields one, and one must match the
// marker exactly. An unreadable file gives no arguments, hence false and a refusal.
bool InsideThrowawayRoot() {
  std::ifstream in("/proc/1/cmdline", std::ios::binary);
  for (std::string arg; std::getline(in, arg, '\0');) {
    if (arg == "throwaway-root") return true;
  }
  return false;
}

std::string Utf8(const Common::UString& text) {
  std::string out;
  Utf16ToUtf8(out, text.c_str(), text.size());
  return out;
}

void Apply(const char* text) {
  xml_document element = ParseXmlText(text);
  if (element == nullptr) {
    std::printf("bad xml\n");
    return;
  }
  // Covers the constructor as well as Apply(): a Common::Error from either becomes a printed
  // result, and the remaining commands still run.
  try {
    RegistryEntry entry(*element);
    entry.Apply();
    std::printf("applied\n");
  } catch (const Common::Error& error) {
    Common::UString message = error.GetText();
    std::printf("error 0x%X: %s\n", error.GetCode(), Utf8(message).c_str());
  }
}

void Show(const char* key, const char* name) {
  RegValueVariant data;
  Common::Error error =
      Common::RegistryGetValue(HKEY_LOCAL_MACHINE, ToUtf16(key).c_str(), ToUtf16(name).c_str(), data, false);
  // Any read error prints "absent", not just a missing value.
  if (error) {
    std::printf("absent\n");
  } else if (const auto* text = std::get_if<Common::UString>(&data)) {
    std::printf("TString:%s\n", Utf8(*text).c_str());
  } else if (const auto* number = std::get_if<std::uint32_t>(&data)) {
    std::printf("Tdword:%u\n", *number);
  } else {
    std::printf("type %zu\n", data.index());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!InsideThrowawayRoot()) {
    std::fprintf(stderr, "registry_entry_probe: runs only inside the throw-away root\n");
    return 3;
  }
  InitFolderMacros();
  // Each branch checks that its operands exist, then steps over them. With "set" at i = 1, argc
  // must be at least 5; i += 3 gives 4, and the loop's ++i moves to the next command at 5.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "apply") == 0 && i + 1 < argc) {
      Apply(argv[++i]);
    } else if (std::strcmp(argv[i], "set") == 0 && i + 3 < argc) {
      Common::Error error;
      Common::RegistrySetValue(error, HKEY_LOCAL_MACHINE, ToUtf16(argv[i + 1]).c_str(), ToUtf16(argv[i + 2]).c_str(),
                               ToUtf16(argv[i + 3]));
      // A failed set is only printed; the exit status stays 0.
      std::printf(error ? "set failed\n" : "set\n");
      i += 3;
    } else if (std::strcmp(argv[i], "show") == 0 && i + 2 < argc) {
      Show(argv[i + 1], argv[i + 2]);
      i += 2;
    } else {
      // Commands before the bad one have already run, and their registry changes stay.
      std::fprintf(stderr, "registry_entry_probe: bad arguments\n");
      return 2;
    }
    // Puts each result out before the next command starts, even when stdout is a pipe and fully
    // buffered.
    std::fflush(stdout);
  }
  return 0;
}
