/*
 * Clears or sets single bits of the shared status word, so steps can report in any order without
 * disturbing each other's bits.
 */
#include "products/pondrel/install/msi/linux_install/install_status.h"

#include "products/pondrel/install/msi/linux_install/dornick.h"

void RecordProblem(InstallStatusBit bit) { InstallStatus &= ~bit; }

void RecordNoProblem(InstallStatusBit bit) { InstallStatus |= bit; }

void RecordOutcome(InstallStatusBit bit, bool succeeded) {
  if (succeeded)
    RecordNoProblem(bit);
  else
    RecordProblem(bit);
}

bool HasProblem(InstallStatusBit bit) { return (InstallStatus & bit) == 0; }

// Leaves InstallStatus itself unchanged: passing -1 gives -65537.
int FailedRunStatus(int status) { return status & ~kStatusRunCompleted; }
