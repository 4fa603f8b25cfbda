/*
 * Builds the error objects of the security code, with or without details from OpenSSL.
 * MakeSecurityError fills a message's arguments and creates a plain error. AddOpenSslErrorInfo
 * empties OpenSSL's error queue into a chain of nodes, each made by MakeOpenSslNode as a single
 * block holding the struct and its texts. The functions in kOpenSslOps later read the fields of
 * such a node by name.
 */
#include "enterprise/common/security/core/impl/security_error.h"

#include <cstring>

#include "core/common/number_text.h"
#include "core/common/text_conversion.h"
#include "enterprise/common/security/core/impl/crypto_binding.h"

namespace Security {
namespace {

// The base has to stay the first member, because AsNode casts the general node pointer straight to
// this type.
struct OpenSslErrorNode {
  Common::ErrorInfoText base;
  std::uint64_t libraryCode;
  std::uint64_t text;  // text references; 0 when the library has none
  std::uint64_t lib;
  std::uint64_t func;
  std::uint64_t reason;
};

const OpenSslErrorNode* AsNode(const Common::ErrorInfo* node) {
  return reinterpret_cast<const OpenSslErrorNode*>(node);
}

// A name it does not know gives 0, the same as a code of 0.
std::int64_t GetNumber(const Common::ErrorInfo* node, const char* name) {
  if (name && std::strcmp(name, "OpenSslErrorCode") == 0) return static_cast<std::int64_t>(AsNode(node)->libraryCode);
  return 0;
}

// The four OpenSSL texts are looked up here and other names go on to GetModule. An absent text has
// reference 0.
const char* GetAnsi(const Common::ErrorInfo* node, const char* name) {
  if (!name) return nullptr;
  std::uint64_t reference = 0;
  if (std::strcmp(name, "OpenSslErrorText") == 0)
    reference = AsNode(node)->text;
  else if (std::strcmp(name, "OpenSslErrorTextLib") == 0)
    reference = AsNode(node)->lib;
  else if (std::strcmp(name, "OpenSslErrorTextFunc") == 0)
    reference = AsNode(node)->func;
  else if (std::strcmp(name, "OpenSslErrorTextReason") == 0)
    reference = AsNode(node)->reason;
  else
    return Common::ErrorInfo::GetModule(node, name);
  return static_cast<const char*>(Common::ErrorInfo::ResolveTextReference(node, reference));
}

// These names must match the ones compared in GetNumber and GetAnsi, so a new field has to be
// added in both places.
const char* GetFieldNames(const Common::ErrorInfo*) {
  return "OpenSslErrorText,OpenSslErrorCode,OpenSslErrorTextLib,OpenSslErrorTextFunc,OpenSslErrorTextReason,$module";
}

const Common::ErrorInfoOps kOpenSslOps = {Common::ErrorInfo::Destroy,
                                          Common::ErrorInfo::Clone,
                                          Common::ErrorInfo::GetTextWide,
                                          GetNumber,
                                          GetAnsi,
                                          Common::ErrorInfo::GetWideNone,
                                          GetFieldNames};

Common::Error MakeOpenSslNode(const Common::ErrorLocation& location, std::uint32_t code, MessageId message,
                              unsigned long libraryCode) {
  const CryptoApi& crypto = Crypto();
  // ERR_error_string needs 256 bytes. With null instead it would use a static buffer shared by all
  // callers.
  char buffer[256] = {};
  const char* texts[4] = {crypto.ERR_error_string(libraryCode, buffer), crypto.ERR_lib_error_string(libraryCode),
                          crypto.ERR_func_error_string(libraryCode), crypto.ERR_reason_error_string(libraryCode)};
  const unsigned short* messageText = GetMessageText(message);
  // A catalogue text is kept as a pointer and takes no room in the block. Any other text is copied
  // in.
  const bool referenced = messageText == nullptr || Common::ErrorInfo::IsCatalogueText(messageText);
  std::size_t messageUnits = 0;
  if (!referenced)
    while (messageText[messageUnits]) ++messageUnits;
  // The sum must match what place writes below. A message of 10 units takes 22 bytes with its
  // zero, and a library text of 3 characters takes 4.
  std::size_t size = sizeof(OpenSslErrorNode) + (referenced ? 0 : (messageUnits + 1) * 2);
  for (const char* text : texts) size += text ? std::strlen(text) + 1 : 0;
  Common::ErrorInfo* info = Common::ErrorInfo::AllocateNode(size);
  if (!info) return Common::Error::OutOfMemory();
  Common::ErrorInfo::InitHeader(info, code, &kOpenSslOps, location, static_cast<std::uint32_t>(size));
  auto* node = reinterpret_cast<OpenSslErrorNode*>(info);
  auto* block = reinterpret_cast<unsigned char*>(info);
  // Texts start right behind the struct, so no real offset is 0 and 0 can stand for an absent
  // text.
  std::size_t at = sizeof(OpenSslErrorNode);
  // Copies the data to the next free spot and returns its offset from the start of the block,
  // which stays valid wherever the block lies.
  auto place = [&](const void* data, std::size_t bytes) -> std::uint64_t {
    std::memcpy(block + at, data, bytes);
    const std::uint64_t reference = at;
    at += bytes;
    return reference;
  };
  // The message goes in first, while the offset is still even, since its units are 16 bits wide
  // and the narrow texts after it may end on odd offsets.
  node->base.text =
      referenced ? reinterpret_cast<std::uintptr_t>(messageText) : place(messageText, (messageUnits + 1) * 2);
  node->libraryCode = libraryCode;
  // Same order as texts above: whole text, library, function, reason.
  std::uint64_t* references[4] = {&node->text, &node->lib, &node->func, &node->reason};
  for (int i = 0; i < 4; ++i) *references[i] = texts[i] ? place(texts[i], std::strlen(texts[i]) + 1) : 0;
  info->count.fetch_add(1);
  return Common::Error::Adopt(info);
}

}  // namespace

Common::Error MakeSecurityError(std::uint32_t code, MessageId message, const Common::ErrorLocation& location,
                                const std::vector<std::string>& arguments) {
  const unsigned short* text = GetMessageText(message);
  // With no arguments or no message there is nothing to fill in, so the text is passed on as it
  // is.
  if (arguments.empty() || text == nullptr) return Common::Error(code, text, location);
  std::vector<Common::UString> wide;
  for (const std::string& argument : arguments) {
    Common::UString converted;
    Utf8ToUtf16(converted, argument.c_str(), argument.size());
    wide.push_back(converted);
  }
  const Common::UString filled = SubstituteArgs16(text, wide);
  return Common::Error(code, filled.c_str(), location);
}

// The caller has already taken firstCode off the queue; one still queued would be reported twice.
// With B and C waiting behind A, the result is A with reason B, which has reason C. The nodes
// share location, code and message and differ in the library's details.
Common::Error AddOpenSslErrorInfo(const Common::ErrorLocation& location, std::uint32_t code, MessageId message,
                                  unsigned long firstCode) {
  // Code 0 means no error, and the queue is then left alone.
  if (code == 0) return Common::Error();
  Common::Error head = MakeOpenSslNode(location, code, message, firstCode);
  // The rest of the queue (at most 16 entries) becomes the reason, oldest
  // first.
  const unsigned long next = Crypto().ERR_get_error();
  // ERR_get_error removes the entry it returns, so each call works on a shorter queue and the
  // recursion ends at 0.
  if (next != 0) head.AddReason(AddOpenSslErrorInfo(location, code, message, next));
  return head;
}

}  // namespace Security
