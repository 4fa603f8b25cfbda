#pragma once
// Splits one UTF-16 command line into arguments with quoting and backslash
// rules.
#include <memory>

#include "core/common/token_enum.h"

// Shell rules: single and double quotes, backslash escapes.
inline constexpr int kCommandLineShellSyntax = 1;
// Any other syntax value: double quotes only, and backslashes escape only
// before a double quote (2m backslashes and a quote: m backslashes and a
// quote delimiter; 2m + 1: m backslashes and a literal quote).
inline constexpr int kCommandLineQuoteEscapeSyntax = 0;

// Stores a new enumerator over the arguments in `out` and returns it. Throws
// Common::Error 10 for a line that ends inside quotes or (shell rules) in a
// lone backslash.
std::unique_ptr<Common::TokenEnumerator>& SplitCommandLine(std::unique_ptr<Common::TokenEnumerator>& out,
                                                           const unsigned short* line, int syntax);
