// Drives OpenRegistryRoot from the command line, for tests that run it inside
// the throw-away root (it writes below /etc and the home directory):
//   registry_probe set <root> <path> <name> <text>   prints "ok" or the error code
//   registry_probe setlong <root> <path> <name> <count>  RegistrySetValue of count "x"s
//   registry_probe create <root> <path>
//   registry_probe keys <root> <path>                 prints the sub-key names
//   registry_probe access                             the access functions' cases
//   registry_probe language <stored text>             restores a stored language
//   registry_probe storelanguage <code>               stores it, prints a failure
// <root> is the root constant in hexadecimal; paths use backslashes.
// Anywhere but inside the throw-away root it refuses (status 3) before it
// touches a file, so a stray run cannot leave key files on the machine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "core/common/language.h"
#include "core/common/registry/linux/reg_linux.h"
#include "core/include/common/registry/language_setting.h"
#include "core/include/common/registry/registry_access.h"
#include "inside_throwaway_root.h"
#include "registry_access_cases.h"

namespace {

Common::UString U(const char* s) { return Common::UString(s, s + std::strlen(s)); }

int Report(const Common::Error& error) {
  if (error)
    std::printf("%x\n", error.GetCode());
  else
    std::printf("ok\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!InsideThrowawayRoot()) {
    std::fprintf(stderr, "registry_probe: runs only inside the throw-away root\n");
    return 3;
  }
  if (argc == 2 && std::strcmp(argv[1], "access") == 0) return RunAccessCases();
  if (argc == 3 && std::strcmp(argv[1], "language") == 0) return RunLanguageCase(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "storelanguage") == 0) {
    SetRegistryLanguageSettingHooks([](const std::string& code, const Common::Error& error) {
      std::printf("not stored %s %x\n", code.c_str(), error.GetCode());
    });
    StoreLanguageSetting(argv[2]);
    return 0;
  }
  if (argc < 4) return 2;
  const std::string command = argv[1];
  const auto root = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 16));
  std::unique_ptr<Common::RegKey> rootKey, key;
  if (Common::Error error = Common::OpenRegistryRoot(root, rootKey)) return Report(error);
  if (command == "create") return Report(rootKey->CreateSubkey(U(argv[3]), key, false));
  if (command == "set" && argc == 6) {
    std::unique_ptr<Common::RegValue> value;
    Common::Error error = rootKey->CreateSubkey(U(argv[3]), key, false);
    if (!error) error = key->CreateValue(U(argv[4]), value, false);
    if (!error) error = value->SetValue(RegValueVariant(U(argv[5])), false);
    return Report(error);
  }
  if (command == "setlong" && argc == 6) {
    rootKey.reset();
    const Common::UString text(std::strtoul(argv[5], nullptr, 10), u'x');
    return Report(Common::RegistrySetValue(root, U(argv[3]).c_str(), U(argv[4]).c_str(), RegValueVariant(text), false));
  }
  if (command == "keys") {
    if (Common::Error error = rootKey->OpenSubkey(U(argv[3]), key)) return Report(error);
    std::unique_ptr<Common::RegKey::KeyIterator> it = key->CreateKeyIterator();
    for (; it && it->IsValid(); it->Next()) {
      std::unique_ptr<Common::RegKey> sub = it->Current();
      Common::UString name;
      if (sub) static_cast<void>(sub->GetName(name));
      std::printf("%s\n", std::string(name.begin(), name.end()).c_str());
    }
    return 0;
  }
  return 2;
}
