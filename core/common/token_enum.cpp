/*
 * Supplies a cursor over copied UTF-16 tokens and the error nodes that carry a token text.
 * CreateTokenEnumerator copies the strings into a vector that the enumerator then owns. An
 * ErrorImpl with a token builds its node through MakeTokenNode, which puts header and copied texts
 * in one block, and the base class adopts the reference that comes with it.
 */
#include "core/common/token_enum.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/common/resource/message_table.h"

namespace {

using Common::ErrorInfo;
using Common::ErrorInfoText;
using Common::UString;

#define TOKEN_ENUM_HERE ::Common::MakeErrorLocation("core/common/token_enum", __func__, __LINE__)

// The token kind: the text kind's header, a second text reference for the
// token, then the copied texts.
struct TokenNode {
  // Must stay the first member: nodes are passed around as ErrorInfo pointers and cast back to
  // TokenNode.
  ErrorInfoText text;
  // Either the address of a referenced text (0 for null) or the offset of a copied one from the
  // start of the node.
  std::uint64_t token;
};

const char* TokenGetAnsi(const ErrorInfo* node, const char* name) {
  // Names other than "token" go on to the module lookup.
  if (name && std::strcmp(name, "token") == 0)
    return static_cast<const char*>(
        ErrorInfo::ResolveTextReference(node, reinterpret_cast<const TokenNode*>(node)->token));
  return ErrorInfo::GetModule(node, name);
}

const char* TokenFieldNames(const ErrorInfo*) { return "token,$module"; }

const Common::ErrorInfoOps kTokenOps = {ErrorInfo::Destroy,       ErrorInfo::Clone, ErrorInfo::GetTextWide,
                                        ErrorInfo::GetNumberNone, TokenGetAnsi,     ErrorInfo::GetWideNone,
                                        TokenFieldNames};

ErrorInfo* OutOfMemory() {
  // The caller adopts a reference, so the shared node needs one more for each use.
  Common::AddRefErrorInfo(ErrorInfo::OutOfMemory());
  return ErrorInfo::OutOfMemory();
}

ErrorInfo* MakeTokenNode(std::uint32_t code, const unsigned short* message, const char* token,
                         const Common::ErrorLocation& location) {
  // A null node stands for "no error".
  if (code == 0) return nullptr;
  const bool messageReferenced = !message || ErrorInfo::IsCatalogueText(message);
  const bool tokenReferenced = !token || ErrorInfo::IsCatalogueText(token);
  std::size_t messageBytes = 0;
  if (!messageReferenced) {
    std::size_t length = 0;
    while (message[length]) ++length;
    // Two bytes per unit, with the closing 0 included.
    messageBytes = 2 * (length + 1);
  }
  const std::size_t tokenBytes = tokenReferenced ? 0 : std::strlen(token) + 1;
  // A copied message "No" takes 6 bytes and a token "x" takes 2, so the message starts at
  // sizeof(TokenNode) and the token 6 bytes later. The message goes first because its 16-bit units
  // need even addresses, which the token's bytes don't.
  const std::size_t size = sizeof(TokenNode) + messageBytes + tokenBytes;
  // The header records the size in 32 bits.
  if (size > 0xFFFFFFFFu) return OutOfMemory();
  ErrorInfo* node = ErrorInfo::AllocateNode(size);
  if (!node) return OutOfMemory();
  ErrorInfo::InitHeader(node, code, &kTokenOps, location, static_cast<std::uint32_t>(size));
  auto* full = reinterpret_cast<TokenNode*>(node);
  auto* block = reinterpret_cast<unsigned char*>(node);
  if (messageReferenced) {
    full->text.text = reinterpret_cast<std::uintptr_t>(message);
  } else {
    full->text.text = sizeof(TokenNode);
    std::memcpy(block + sizeof(TokenNode), message, messageBytes);
  }
  if (tokenReferenced) {
    full->token = reinterpret_cast<std::uintptr_t>(token);
  } else {
    full->token = sizeof(TokenNode) + messageBytes;
    std::memcpy(block + full->token, token, tokenBytes);
  }
  // This one reference belongs to the caller.
  node->count.store(1);
  return node;
}

class TokenEnumeratorImpl : public Common::TokenEnumerator {
 public:
  explicit TokenEnumeratorImpl(std::vector<UString> tokens) : m_tokens(std::move(tokens)) {}

  bool HasToken() const override { return m_cursor < m_tokens.size(); }

  UString GetToken() const override {
    if (!HasToken()) throw Common::Error(11, GetMessageText(MSG_TOKEN_ENUM_NO_DATA), TOKEN_ENUM_HERE);
    return m_tokens[m_cursor];
  }

  void Next() override {
    // Throwing before the increment keeps m_cursor from ever passing m_tokens.size().
    if (!HasToken()) throw Common::Error(11, GetMessageText(MSG_TOKEN_ENUM_NO_DATA), TOKEN_ENUM_HERE);
    ++m_cursor;
  }

 private:
  std::vector<UString> m_tokens;
  std::size_t m_cursor = 0;
};

}  // namespace

namespace Common {

ErrorImpl::ErrorImpl(std::uint32_t code, const unsigned short* message, const ErrorLocation& location)
    : Error(code, message, location) {}

ErrorImpl::ErrorImpl(std::uint32_t code, const unsigned short* message, const char* token,
                     const ErrorLocation& location)
    : Error(AdoptTag{}, MakeTokenNode(code, message, token, location)) {}

}  // namespace Common

std::unique_ptr<Common::TokenEnumerator>& CreateTokenEnumerator(std::unique_ptr<Common::TokenEnumerator>& out,
                                                                const unsigned short* const* begin,
                                                                const unsigned short* const* end) {
  // Tokens are gathered locally and out is replaced last, so a null string or a failed copy leaves
  // the old enumerator in place. An empty range gives an enumerator whose HasToken is false from
  // the start.
  std::vector<UString> tokens;
  for (auto it = begin; it != end; ++it) {
    if (*it == nullptr) throw std::logic_error("CreateTokenEnumerator: null string");
    tokens.emplace_back(*it);
  }
  out = std::make_unique<TokenEnumeratorImpl>(std::move(tokens));
  return out;
}
