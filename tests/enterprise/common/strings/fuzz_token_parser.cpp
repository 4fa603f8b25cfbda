// The token parser over any text and token set. The input is split at its
// first two 0xff bytes: tokens (separated by 0xfe), the escape, then the
// text, one unit per byte. Whatever it is given, the parser reports the
// whole text back in order, or refuses the token set with its error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/common/error.h"
#include "enterprise/common/strings/token_parser.h"

namespace {

class Collect : public Core::TokenAnalyzer {
 public:
  void OnBegin() override {}
  void OnToken(const Common::UString& token) override { text += token; }
  void OnExpression(const Common::UString& expression) override { text += expression; }
  void OnEnd() override {}
  Common::UString text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Common::UString parts[3];
  TokenizerOptions options;
  int part = 0;
  Common::UString token;
  for (std::size_t i = 0; i < size; ++i) {
    if (part < 2 && data[i] == 0xff) {
      if (part == 0) options.tokens.insert(token);
      ++part;
      continue;
    }
    if (part == 0 && data[i] == 0xfe) {
      options.tokens.insert(token);
      token.clear();
      continue;
    }
    (part == 0 ? token : parts[part]).push_back(data[i]);
  }
  if (part < 2) return 0;
  options.escape = parts[1];
  Collect collect;
  try {
    TokenizeString(parts[2], options, collect);
  } catch (const Common::Error& error) {
    if (error.GetCode() != 0xE60001 && error.GetCode() != 0xE60002) std::abort();
    return 0;
  }
  if (collect.text != parts[2]) std::abort();
  return 0;
}
