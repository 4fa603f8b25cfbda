// The command-line splitter over any line: the first byte picks the syntax,
// the rest is the line, one UTF-16 unit per byte pair. Splitting either
// yields arguments no longer than the line, together, or throws error 10.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/common/cmdline_tokenizer.h"
#include "core/common/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int syntax = data[0] & 1 ? kCommandLineShellSyntax : kCommandLineQuoteEscapeSyntax;
  std::vector<unsigned short> line;
  for (std::size_t i = 1; i + 1 < size; i += 2) {
    const unsigned short unit = static_cast<unsigned short>(data[i] | data[i + 1] << 8);
    if (unit == 0) break;
    line.push_back(unit);
  }
  line.push_back(0);
  try {
    std::unique_ptr<Common::TokenEnumerator> tokens;
    SplitCommandLine(tokens, line.data(), syntax);
    std::size_t total = 0;
    for (; tokens->HasToken(); tokens->Next()) total += tokens->GetToken().size();
    if (total > line.size()) std::abort();
  } catch (const Common::Error& error) {
    if (error.GetCode() != 10) std::abort();
  }
  return 0;
}
