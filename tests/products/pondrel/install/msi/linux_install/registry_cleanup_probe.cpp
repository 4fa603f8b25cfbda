// Runs the registry clean-up for tests inside the throw-away root, where
// the registry's files below /etc/Zorvani may change:
//   registry_cleanup_probe <call>...
// Calls: "xml <path>" reads "install.xml" from that file from now on,
// "set <key> <name> <text>" stores a TString (creating the key), "get <key>
// <name>" prints "<key>\<name> = <text>" or "= missing", "key <key>" prints
// "<key>: present" or "<key>: missing", "clean <own dir> [<dir>...] --"
// builds the cleanser and deletes the unused values, printing "clean: ok" or
// "clean: <error text> (reason 0x<code>)". Keys are below HKEY_LOCAL_MACHINE.
// Anywhere but inside the throw-away root it refuses with status 3.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/common/text_conversion.h"
#include "core/file/unix/posixsp.h"
#include "core/include/common/registry/registry_access.h"
#include "products/pondrel/install/msi/linux_install/registry_cleanup.h"
#include "products/pondrel/install/msi/linux_install/registry_cleanup_test_seam.h"

namespace {

bool InsideThrowawayRoot() {
  std::ifstream in("/proc/1/cmdline", std::ios::binary);
  for (std::string arg; std::getline(in, arg, '\0');) {
    if (arg == "throwaway-root") return true;
  }
  return false;
}

std::string InstallXmlPath;

si_file* OpenInstallXml() {
  std::unique_ptr<posix_dir> current(OpenCurrentDir());
  return current->OpenI(ToUtf16(InstallXmlPath.c_str()).c_str(), true);
}

std::string Utf8(const Common::UString& text) {
  std::string out;
  Utf16ToUtf8(out, text.c_str(), text.size());
  return out;
}

void Clean(const std::vector<std::string>& dirs) {
  std::vector<Common::UString> others;
  for (size_t i = 1; i < dirs.size(); ++i) others.push_back(ToUtf16(dirs[i].c_str()));
  std::unique_ptr<RegistryCleanser> cleanser;
  Common::Error error = CreateRegistryCleanser(cleanser, ToUtf16(dirs[0].c_str()), others);
  if (!error) error = cleanser->DeleteUnusedRegistryEntries();
  if (!error) {
    printf("clean: ok\n");
    return;
  }
  printf("clean: %s (reason 0x%x)\n", Utf8(error.GetText()).c_str(), error.GetReason().GetCode());
}

}  // namespace

int main(int argc, char** argv) {
  if (!InsideThrowawayRoot()) {
    fprintf(stderr, "registry_cleanup_probe: runs only inside the throw-away root\n");
    return 3;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string call = argv[i];
    if (call == "xml" && i + 1 < argc) {
      InstallXmlPath = argv[++i];
      SetInstallInfoOpener(OpenInstallXml);
    } else if (call == "set" && i + 3 < argc) {
      const Common::UString key = ToUtf16(argv[i + 1]), name = ToUtf16(argv[i + 2]);
      Common::Error error;
      Common::RegistrySetValue(error, HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), ToUtf16(argv[i + 3]));
      if (error) printf("set failed: 0x%x\n", error.GetCode());
      i += 3;
    } else if (call == "get" && i + 2 < argc) {
      const Common::UString key = ToUtf16(argv[i + 1]), name = ToUtf16(argv[i + 2]);
      Common::UString text;
      if (Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), text, false))
        printf("%s\\%s = missing\n", argv[i + 1], argv[i + 2]);
      else
        printf("%s\\%s = %s\n", argv[i + 1], argv[i + 2], Utf8(text).c_str());
      i += 2;
    } else if (call == "key" && i + 1 < argc) {
      std::unique_ptr<Common::RegKey> key;
      const bool present = !Common::RegistryOpenKey(HKEY_LOCAL_MACHINE, ToUtf16(argv[i + 1]).c_str(), key);
      printf("%s: %s\n", argv[i + 1], present ? "present" : "missing");
      ++i;
    } else if (call == "clean") {
      std::vector<std::string> dirs;
      for (++i; i < argc && strcmp(argv[i], "--") != 0; ++i) dirs.push_back(argv[i]);
      if (dirs.empty()) return 2;
      Clean(dirs);
    } else {
      fprintf(stderr, "usage: registry_cleanup_probe <call>...\n");
      return 2;
    }
  }
  return 0;
}
