#pragma once
// For test programs only: the shipped program never sets this, and nothing
// it reads (arguments, files, environment) can.

class SystemProbe;

// Makes `probe` the process's probe (null: the running system again) and
// returns the one before.
SystemProbe* SetSystemProbe(SystemProbe* probe);
