#pragma once
// The option table and its parser. Every call into libpopt, and its help
// table, stays in option_parser.cpp.

struct poptContext_s;

// Parses one argument list completely into TheInstallerOptions; may be called
// again with another list. A bad option or a stray word writes its message to
// standard error and ends through ExitWithUsage. The first call fills the
// option descriptions (in the language current then).
void ParseInstallerOptions(int argc, char** argv);

// popt's short usage on standard output, then ExitError(0). The context is
// freed first.
[[noreturn]] void ExitWithUsage(poptContext_s* context);

// Masks what popt takes as the value of "-w" inside a cluster of short
// options: the rest of the argument ("-wS", "-awS", "-w=S") or, when "w"
// ends the cluster, the next argument ("-aw S"). Values of other options
// are skipped as popt skips them.
void MaskShortPasswordValues(int count, char** list);
