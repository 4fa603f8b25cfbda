// dornick's entry with a step hook that raises what DORNICK_PROBE_RAISE names
// at the install step, and with DORNICK_PROBE_POR_STARTUP set prints at the
// first step what the property-object library's start-up built (the pattern
// map's names, then the global holder's trait count) and exits. Test-only
// program: the shipped dornick has no hook.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common/error.h"
#include "enterprise/common/por/traits_holder.h"
#include "enterprise/common/por/unit_match.h"
#include "products/pondrel/install/msi/linux_install/entry_test_seam.h"
#include "products/pondrel/install/msi/linux_install/error.h"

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

void RaiseAtInstall(EntryStep step) {
  if (step == EntryStep::InitFormattingAndLanguage && getenv("DORNICK_PROBE_POR_STARTUP") != nullptr) PrintPorStartup();
  const char* what = getenv("DORNICK_PROBE_RAISE");
  if (step == EntryStep::RunInstall && what != nullptr && *what != '\0') Raise(what);
}

}  // namespace

int main(int argc, char** argv) {
  EntryStepHook = RaiseAtInstall;
  return DornickMain(argc, argv);
}
