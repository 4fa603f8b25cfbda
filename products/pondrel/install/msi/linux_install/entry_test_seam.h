#pragma once
// For test programs only: the shipped program never sets this, and nothing
// it reads (arguments, files, environment) can.

#include "products/pondrel/install/msi/linux_install/dornick.h"

// Called before each step of DornickMain when set; may throw.
extern void (*EntryStepHook)(EntryStep step);

// Asked after the hook, before each step: true leaves the step out.
extern bool (*EntryStepSkipped)(EntryStep step);
