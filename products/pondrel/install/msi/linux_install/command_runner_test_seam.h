#pragma once
// For test programs only: the shipped program never sets this, and nothing
// it reads (arguments, files, environment) can.

class CommandRunner;

// Makes `runner` the process's runner (null: the system one again) and
// returns the one before.
CommandRunner* SetCommandRunner(CommandRunner* runner);
