// dornick's entry with a step hook. At the install step it raises what
// DORNICK_PROBE_RAISE names and clears the status bit DORNICK_PROBE_CLEAR_BIT
// names; with DORNICK_PROBE_CMDLINE set it prints "cmdline:" and
// /proc/self/cmdline (each NUL as "|") once the options are read; with
// DORNICK_PROBE_PAUSE set it waits for a signal once the text interface is up;
// with DORNICK_PROBE_POR_STARTUP set it prints at the first step what the
// property-object library's start-up built (the pattern map's names, then the
// global holder's trait count) and exits; with DORNICK_PROBE_LIBRARIES naming a
// file it writes there, once the text interface is up, the run-time libraries
// ("loaded" in load order, "mapped" every library file of the process,
// "private" what the private directories hold) and exits; DORNICK_PROBE_OPENSSL
// does the same once the options are read, adding an OpenSSL function's
// bound address and the one dlsym finds; with DORNICK_PROBE_CALL_NEWT set it
// calls newtCls where the text interface would be up.
// The installer's steps (the installer object, the flows, the report) are
// left out: the hook's raise stands in for them.
// Test-only program: the shipped dornick has no hook.
#include <dirent.h>
#include <dlfcn.h>
#include <glob.h>
#include <link.h>
#include <newt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "core/common/error.h"
#include "enterprise/common/por/traits_holder.h"
#include "enterprise/common/por/unit_match.h"
#include "products/pondrel/install/msi/linux_install/dornick.h"
#include "products/pondrel/install/msi/linux_install/entry_test_seam.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/lazy_binding.h"
#include "products/pondrel/install/msi/linux_install/openssl_bound.h"
#include "products/pondrel/install/msi/linux_install/runtime_libraries.h"

namespace {

template <class Described>
[[noreturn]] void ThrowDescribed(const char* text) {
  Described error;
  error.Format("%s", text);
  throw error;
}

[[noreturn]] void Raise(const std::string& what) {
  if (what == "FatalError") ThrowDescribed<FatalError>("fatal 1");
  if (what == "FatalErrorBare") throw FatalError();
  if (what == "InternalError") {
    InternalError e("probe.cpp", 42);
    e.Format("%s", "unexpected state");
    throw e;
  }
  if (what == "NoResourceError") ThrowDescribed<NoResourceError>("Data file install.xml is not found.");
  if (what == "TransactionError") {
    FILE* output = tmpfile();
    fputs("  error: package conflict\nsecond line\n", output);
    rewind(output);
    throw TransactionError(output);
  }
  if (what == "ExitError0") throw ExitError(0);
  if (what == "ExitError7") throw ExitError(7);
  if (what == "Error") ThrowDescribed<Error>("plain error");
  if (what == "ErrorBare") throw Error();
  if (what == "AptError") ThrowDescribed<AptError>("Failed to install package zip using APT");
  if (what == "FileError") ThrowDescribed<FileError>("Cannot open dir: /x");
  if (what == "CommonError") {
    Common::Error reason(0x40011, "not found", DORNICK_ERROR_HERE);
    Common::Error head(0x40001, "read failed", DORNICK_ERROR_HERE);
    head.AddReason(reason);
    throw head;
  }
  if (what == "CommonErrorEmpty") throw Common::Error();
  fprintf(stderr, "probe: unknown case %s\n", what.c_str());
  exit(99);
}

class TraitCounter : public Por::ItemProcessor<const Por::View::Trait> {
 public:
  bool Process(const Por::View::Trait&) override {
    ++count;
    return false;
  }
  int count = 0;
};

[[noreturn]] void PrintPorStartup() {
  for (const Por::PatternMap::Entry& entry : Por::GetPatternMap().Entries()) printf("%s\n", entry.key.GetName());
  TraitCounter counter;
  Por::GetGlobalTraitsHolder().ForEach(counter);
  printf("holder %d\n", counter.count);
  exit(0);
}

void PrintCommandLine() {
  FILE* file = fopen("/proc/self/cmdline", "r");
  if (file == nullptr) return;
  std::string line = "cmdline:";
  for (int c; (c = fgetc(file)) != EOF;) line.push_back(c == '\0' ? '|' : static_cast<char>(c));
  fclose(file);
  printf("%s\n", line.c_str());
  fflush(stdout);
}

void WriteLibraries(FILE* out) {
  for (int i = 0; i < kLoadedLibrarySlots && LoadedLibraries[i] != nullptr; ++i) {
    link_map* map = nullptr;
    if (dlinfo(LoadedLibraries[i], RTLD_DI_LINKMAP, &map) == 0) fprintf(out, "loaded %s\n", map->l_name);
  }
  std::set<std::string> mapped;
  if (FILE* maps = fopen("/proc/self/maps", "r")) {
    char line[4096];
    while (fgets(line, sizeof line, maps) != nullptr) {
      const char* path = strchr(line, '/');
      if (path != nullptr && strstr(path, ".so") != nullptr) mapped.insert(std::string(path, strcspn(path, "\n")));
    }
    fclose(maps);
  }
  for (const std::string& path : mapped) fprintf(out, "mapped %s\n", path.c_str());
  glob_t dirs{};
  if (glob("/tmp/dornick.*", 0, nullptr, &dirs) == 0) {
    for (size_t i = 0; i < dirs.gl_pathc; ++i) {
      DIR* dir = opendir(dirs.gl_pathv[i]);
      for (dirent* entry; dir != nullptr && (entry = readdir(dir)) != nullptr;) {
        if (entry->d_name[0] != '.') fprintf(out, "private %s/%s\n", dirs.gl_pathv[i], entry->d_name);
      }
      if (dir != nullptr) closedir(dir);
    }
  }
  globfree(&dirs);
}

[[noreturn]] void WriteLibrariesAndExit(const char* file, bool openssl) {
  FILE* out = fopen(file, "w");
  if (out == nullptr) exit(98);
  if (openssl) {
    const unsigned long version = OpenSsl_OpenSSL_version_num();
    void* crypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
    fprintf(out, "version %lx\nbound %p\ndlsym %p\n", version, BoundFunctionAddress("OpenSSL_version_num"),
            crypto != nullptr ? dlsym(crypto, "OpenSSL_version_num") : nullptr);
  }
  WriteLibraries(out);
  fclose(out);
  exit(0);
}

bool Set(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && *value != '\0';
}

void ProbeHook(EntryStep step) {
  if (step == EntryStep::InitFormattingAndLanguage && Set("DORNICK_PROBE_POR_STARTUP")) PrintPorStartup();
  if (step == EntryStep::CreateTextConverter && Set("DORNICK_PROBE_CMDLINE")) PrintCommandLine();
  if (step == EntryStep::SetProgramPathAndName && Set("DORNICK_PROBE_OPENSSL"))
    WriteLibrariesAndExit(getenv("DORNICK_PROBE_OPENSSL"), true);
  if (step == EntryStep::RequireRoot && Set("DORNICK_PROBE_LIBRARIES"))
    WriteLibrariesAndExit(getenv("DORNICK_PROBE_LIBRARIES"), false);
  if (step == EntryStep::RequireRoot && Set("DORNICK_PROBE_CALL_NEWT")) newtCls();
  if (step == EntryStep::RequireRoot && Set("DORNICK_PROBE_PAUSE")) {
    newtRefresh();  // what the start drew, without waiting for the next dialog
    for (;;) pause();
  }
  if (step != EntryStep::RunInstall) return;
  if (Set("DORNICK_PROBE_CLEAR_BIT")) InstallStatus &= ~(1 << atoi(getenv("DORNICK_PROBE_CLEAR_BIT")));
  if (Set("DORNICK_PROBE_RAISE")) Raise(getenv("DORNICK_PROBE_RAISE"));
}

// The installer's own steps need a packages bundle and the system tools'
// stand-ins; the entry's cases run without them, the hook standing in for
// the install.
bool SkipsInstallerSteps(EntryStep step) {
  switch (step) {
    case EntryStep::CreateInstaller:
    case EntryStep::RunUninstall:
    case EntryStep::RefuseUnsupportedUpgrade:
    case EntryStep::ConfirmEditionChange:
    case EntryStep::CheckSystem:
    case EntryStep::InstallSigningKey:
    case EntryStep::RunInstall:
    case EntryStep::CleanSchedulerCrontab:
    case EntryStep::ShowFinalReport: return true;
    default: return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  EntryStepHook = ProbeHook;
  EntryStepSkipped = SkipsInstallerSteps;
  return DornickMain(argc, argv);
}
