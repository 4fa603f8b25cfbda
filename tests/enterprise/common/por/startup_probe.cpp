// dornick's entry ended at its first step, so that a run measures the
// program's load and static initialisation alone and changes nothing.
// Test-only program: the shipped dornick has no hook.
#include <cstdlib>

#include "products/pondrel/install/msi/linux_install/entry_test_seam.h"

int main(int argc, char** argv) {
  EntryStepHook = [](EntryStep) { std::exit(0); };
  return DornickMain(argc, argv);
}
