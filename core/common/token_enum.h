#pragma once
// A read-only cursor over a list of UTF-16 tokens (what the command-line
// splitter returns), and the error class whose nodes carry an 8-bit "token"
// property.
#include <cstdint>
#include <memory>

#include "core/common/error.h"
#include "core/common/noncopyable.h"
#include "core/common/ustring.h"

namespace Common {

// Loop: while HasToken, GetToken, then Next.
class TokenEnumerator : private NonCopyable {
 public:
  virtual ~TokenEnumerator() = default;

  virtual bool HasToken() const = 0;
  // The token under the cursor; throws Common::Error 11 when there is none.
  virtual UString GetToken() const = 0;
  // Throws Common::Error 11 when the cursor is already past the last token.
  virtual void Next() = 0;
};

// Errors of the token enumerator and its users. The second form adds the
// property "token" (field names "token,$module"). Catalogue texts are
// referenced, other texts copied; code 0 gives an empty error.
class ErrorImpl : public Error {
 public:
  ErrorImpl(std::uint32_t code, const unsigned short* message, const ErrorLocation& location);
  ErrorImpl(std::uint32_t code, const unsigned short* message, const char* token, const ErrorLocation& location);
};

}  // namespace Common

// Copies the NUL-terminated strings of [begin, end) into a new enumerator
// stored in `out`; a null string is a logic error (std::logic_error).
std::unique_ptr<Common::TokenEnumerator>& CreateTokenEnumerator(std::unique_ptr<Common::TokenEnumerator>& out,
                                                                const unsigned short* const* begin,
                                                                const unsigned short* const* end);
