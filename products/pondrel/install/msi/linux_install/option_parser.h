#pragma once
// The option table and its parser. Every call into libpopt, and its help
// table, stays in option_parser.cpp.

#include <cstddef>
#include <string>
#include <vector>

struct poptContext_s;

// Parses one argument list completely into TheInstallerOptions; may be called
// again with another list. popt's own configuration files are read only when
// they pass IsTrustedRootFile, and ~/.popt only in root's own home. A bad
// option or a stray word writes its one-line message and the usage to
// standard error and ends through ExitWithUsage.
// The first call fills the option descriptions (in the language current then).
void ParseInstallerOptions(int argc, char** argv);

// As ParseInstallerOptions for the argument list of an options file (the
// program first); `lineNumbers[i]` is the line of element i + 1, and the
// message names the file and the line of the faulty element. An element
// that `secretPieces` marks (part of a secret) is shown as the mask.
void ParseOptionsFileArguments(int argc, char** argv, const char* path, const std::vector<unsigned>& lineNumbers,
                               const std::vector<bool>& secretPieces);

// popt's short usage on standard error, then ExitError(1). The context is
// freed first.
[[noreturn]] void ExitWithUsage(poptContext_s* context);

inline constexpr std::size_t kNoSecret = std::string::npos;

// Where a secret value starts in each argument of a list (the program
// first), kNoSecret where none does: after "=" or blanks behind a secret key
// ("-password", "-token", found anywhere in the word, so the long forms of
// every password option match), the whole next word when the key ends its
// word, and what popt takes as the value of "-w" inside a cluster of short
// options ("-wS", "-awS", "-w=S", "-aw S"). Values of other options are
// skipped as popt skips them.
std::vector<std::size_t> SecretValueOffsets(int count, const char* const* list);

// The arguments as they may be shown or logged: each secret value replaced
// by kSecretMask, bytes that are not printable as \xHH.
std::vector<std::string> ShownArguments(int count, const char* const* list);
// One argument on its own (as a fault's word), shown the same way.
std::string ShownArgument(const std::string& argument);

// Overwrites each secret value of the list in place with "X", so that the
// process list does not show it; the room a value took cannot change there.
void OverwriteSecretArguments(int count, char** list);
