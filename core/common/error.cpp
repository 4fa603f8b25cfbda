#include "core/common/error.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

#include "core/common/resource/message_table.h"

namespace Common {

namespace {

constexpr std::uint32_t kHeaderSize = sizeof(ErrorInfo);
constexpr std::uint32_t kTextHeaderSize = sizeof(ErrorInfoText);

const ErrorInfoText* AsText(const ErrorInfo* node) { return reinterpret_cast<const ErrorInfoText*>(node); }

// 8-bit kind: bytes widened one to one.
void GetTextAnsi(UString& out, const ErrorInfo* node) {
  out.clear();
  const char* text = static_cast<const char*>(ErrorInfo::ResolveTextReference(node, AsText(node)->text));
  if (!text) return;
  for (const char* p = text; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
}

void GetTextNone(UString& out, const ErrorInfo*) { out.clear(); }

void GetTextErrno(UString& out, const ErrorInfo* node) {
  out.clear();
  const char* text = std::strerror(static_cast<int>(node->size));
  if (!text) return;
  std::size_t length = std::strlen(text);
  std::vector<wchar_t> wide(length + 1);
  int n = std::swprintf(wide.data(), wide.size(), L"%s", text);
  if (n <= 0) return;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<unsigned short>(wide[static_cast<std::size_t>(i)]));
}

std::int64_t GetNumberErrno(const ErrorInfo* node, const char* name) {
  if (name && std::strcmp(name, "code") == 0) return static_cast<int>(node->size);
  return 0;
}

const char* GetFieldNamesErrno(const ErrorInfo*) { return "code,$module"; }

ErrorInfo* CloneErrno(const ErrorInfo* node) {
  ErrorInfo* copy = ErrorInfo::AllocateNode(kHeaderSize);
  if (!copy) return nullptr;
  ErrorInfo::InitHeader(copy, node->code, node->ops, node->location, node->size);
  copy->count.store(1, std::memory_order_relaxed);
  return copy;
}

void DestroyErrno(ErrorInfo* node) {
  node->~ErrorInfo();
  delete[] reinterpret_cast<unsigned char*>(node);
}

const ErrorInfoOps kWideOps = {
    ErrorInfo::Destroy,   ErrorInfo::Clone,       ErrorInfo::GetTextWide,        ErrorInfo::GetNumberNone,
    ErrorInfo::GetModule, ErrorInfo::GetWideNone, ErrorInfo::GetFieldNamesModule};
const ErrorInfoOps kAnsiOps = {ErrorInfo::Destroy,
                               ErrorInfo::Clone,
                               GetTextAnsi,
                               ErrorInfo::GetNumberNone,
                               ErrorInfo::GetModule,
                               ErrorInfo::GetWideNone,
                               ErrorInfo::GetFieldNamesModule};
const ErrorInfoOps kNoTextOps = {ErrorInfo::Destroy,
                                 ErrorInfo::Clone,
                                 GetTextNone,
                                 ErrorInfo::GetNumberNone,
                                 ErrorInfo::GetModule,
                                 ErrorInfo::GetWideNone,
                                 ErrorInfo::GetFieldNamesModule};
const ErrorInfoOps kErrnoOps = {DestroyErrno,      CloneErrno,           GetTextErrno,
                                GetNumberErrno,    ErrorInfo::GetModule, ErrorInfo::GetWideNone,
                                GetFieldNamesErrno};

// The out-of-memory node lives in static storage and starts with count 1,
// so ordinary releases never bring it to zero.
ErrorInfo g_outOfMemory{{1}, kOutOfMemoryErrorCode, nullptr, &kNoTextOps, {0, nullptr, nullptr, 0}, kHeaderSize};

// The out-of-memory node, with the reference its new holder keeps.
ErrorInfo* OutOfMemoryRef() {
  ErrorInfo* node = ErrorInfo::OutOfMemory();
  AddRefErrorInfo(node);
  return node;
}

std::size_t TextLength(const unsigned short* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Builds a text node; `bytes` is the text's size with its terminator.
template <typename Char>
ErrorInfo* MakeTextNode(std::uint32_t code, const Char* text, std::size_t bytes, const ErrorInfoOps* ops,
                        const ErrorLocation& location) {
  const bool referenced = text == nullptr || ErrorInfo::IsCatalogueText(text);
  const std::size_t size = referenced ? kTextHeaderSize : kTextHeaderSize + bytes;
  if (size > 0xFFFFFFFFu) return OutOfMemoryRef();
  ErrorInfo* node = ErrorInfo::AllocateNode(size);
  if (!node) return OutOfMemoryRef();
  ErrorInfo::InitHeader(node, code, ops, location, static_cast<std::uint32_t>(size));
  auto* full = reinterpret_cast<ErrorInfoText*>(node);
  if (referenced) {
    full->text = reinterpret_cast<std::uintptr_t>(text);
  } else {
    full->text = kTextHeaderSize;
    std::memcpy(reinterpret_cast<unsigned char*>(node) + kTextHeaderSize, text, bytes);
  }
  node->count.fetch_add(1, std::memory_order_relaxed);
  return node;
}

// Attaches `reason` (a reference the caller already holds) as the reason of
// `head`'s first node; returns the new head. On a failed clone the reason's
// reference is dropped and the head stays.
ErrorInfo* Attach(ErrorInfo* head, ErrorInfo* reason) {
  if (!head) return reason;
  if (head->count.load(std::memory_order_acquire) == 1) {
    ReleaseErrorChain(head->next);
    head->next = reason;
    return head;
  }
  ErrorInfo* copy = head->ops->Clone(head);
  if (!copy) {
    ReleaseErrorChain(reason);
    return head;
  }
  copy->next = reason;
  ReleaseErrorChain(head);
  return copy;
}

}  // namespace

// --- ErrorInfo defaults

void ErrorInfo::Destroy(ErrorInfo* node) {
  node->~ErrorInfo();
  delete[] reinterpret_cast<unsigned char*>(node);
}

ErrorInfo* ErrorInfo::Clone(const ErrorInfo* node) {
  ErrorInfo* copy = AllocateNode(node->size);
  if (!copy) return nullptr;
  // The header holds an atomic: copy the rest of the block bytewise, the
  // header field by field.
  if (node->size > kHeaderSize) {
    std::memcpy(reinterpret_cast<unsigned char*>(copy) + kHeaderSize,
                reinterpret_cast<const unsigned char*>(node) + kHeaderSize, node->size - kHeaderSize);
  }
  InitHeader(copy, node->code, node->ops, node->location, node->size);
  copy->count.store(1, std::memory_order_relaxed);
  return copy;
}

void ErrorInfo::GetTextWide(UString& out, const ErrorInfo* node) {
  const auto* text = static_cast<const unsigned short*>(ResolveTextReference(node, AsText(node)->text));
  if (!text) {
    out.clear();
    return;
  }
  out.assign(text, TextLength(text));
}

std::int64_t ErrorInfo::GetNumberNone(const ErrorInfo*, const char*) { return 0; }

const char* ErrorInfo::GetModule(const ErrorInfo*, const char* name) {
  if (name && std::strcmp(name, "$module") == 0) return kErrorModuleName;
  return nullptr;
}

const unsigned short* ErrorInfo::GetWideNone(const ErrorInfo*, const char*) { return nullptr; }

const char* ErrorInfo::GetFieldNamesModule(const ErrorInfo*) { return "$module"; }

ErrorInfo* ErrorInfo::OutOfMemory() { return &g_outOfMemory; }

Error Error::OutOfMemory() noexcept {
  ErrorInfo* oom = ErrorInfo::OutOfMemory();
  AddRefErrorInfo(oom);
  return Adopt(oom);
}

ErrorInfo* ErrorInfo::AllocateNode(std::size_t size) {
  if (size < kHeaderSize) size = kHeaderSize;
  unsigned char* block = new (std::nothrow) unsigned char[size];
  if (!block) return nullptr;
  std::memset(block, 0, size);
  return new (block) ErrorInfo{{0}, 0, nullptr, nullptr, {0, nullptr, nullptr, 0}, 0};
}

void ErrorInfo::InitHeader(ErrorInfo* node, std::uint32_t code, const ErrorInfoOps* ops, const ErrorLocation& location,
                           std::uint32_t size) {
  node->count.store(0, std::memory_order_relaxed);
  node->code = code;
  node->next = nullptr;
  node->ops = ops;
  node->location = location;
  node->size = size;
}

bool ErrorInfo::IsCatalogueText(const void* text) {
  const unsigned char* base = GetCurrentMessageImage();
  if (!base || !text) return false;
  const auto* p = static_cast<const unsigned char*>(text);
  std::uint32_t total;
  std::memcpy(&total, base, sizeof total);
  const auto b = reinterpret_cast<std::uintptr_t>(base);
  const auto t = reinterpret_cast<std::uintptr_t>(p);
  return b <= t && t - b < total;
}

const void* ErrorInfo::ResolveTextReference(const ErrorInfo* node, std::uint64_t reference) {
  if (reference == 0) return nullptr;
  if (reference < node->size) return reinterpret_cast<const unsigned char*>(node) + reference;
  return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(reference));
}

// --- chain references

void AddRefErrorInfo(ErrorInfo* node) noexcept {
  if (node) node->count.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseErrorChain(ErrorInfo* node) noexcept {
  while (node) {
    if (node->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    ErrorInfo* next = node->next;
    node->ops->Destroy(node);
    node = next;
  }
}

// --- Error

Error::Error(std::uint32_t code, const unsigned short* text, const ErrorLocation& location) : m_info(nullptr) {
  if (code == 0) return;
  const std::size_t bytes = text ? (TextLength(text) + 1) * sizeof(unsigned short) : 0;
  m_info = MakeTextNode(code, text, bytes, &kWideOps, location);
}

Error::Error(std::uint32_t code, const char* text, const ErrorLocation& location) : m_info(nullptr) {
  if (code == 0) return;
  const std::size_t bytes = text ? std::strlen(text) + 1 : 0;
  m_info = MakeTextNode(code, text, bytes, &kAnsiOps, location);
}

Error::Error(std::uint32_t code, const ErrorLocation& location) : m_info(nullptr) {
  if (code == 0) return;
  ErrorInfo* node = ErrorInfo::AllocateNode(kHeaderSize);
  if (!node) {
    m_info = OutOfMemoryRef();
    return;
  }
  ErrorInfo::InitHeader(node, code, &kNoTextOps, location, kHeaderSize);
  node->count.fetch_add(1, std::memory_order_relaxed);
  m_info = node;
}

Error::Error(const Error& other) noexcept : m_info(other.m_info) { AddRefErrorInfo(m_info); }

Error& Error::operator=(const Error& other) noexcept {
  ErrorInfo* incoming = other.m_info;
  AddRefErrorInfo(incoming);
  ErrorInfo* old = m_info;
  m_info = incoming;
  ReleaseErrorChain(old);
  return *this;
}

Error& Error::operator=(Error&& other) noexcept {
  if (this != &other) {
    ErrorInfo* old = m_info;
    m_info = other.m_info;
    other.m_info = nullptr;
    ReleaseErrorChain(old);
  }
  return *this;
}

Error::~Error() { ReleaseErrorChain(m_info); }

void Error::Touch() const {}

void Error::Reset(ErrorInfo* node) noexcept {
  ErrorInfo* old = m_info;
  m_info = node;
  ReleaseErrorChain(old);
}

Error& Error::AddReason(const Error& reason) {
  ErrorInfo* r = reason.m_info;
  AddRefErrorInfo(r);
  m_info = Attach(m_info, r);
  return *this;
}

Error& Error::AddPosixErrorAt(int err, const ErrorLocation& location) {
  ErrorInfo* node = ErrorInfo::AllocateNode(kHeaderSize);
  if (node) {
    ErrorInfo::InitHeader(node, kErrnoErrorCode, &kErrnoOps, location, static_cast<std::uint32_t>(err));
    node->count.fetch_add(1, std::memory_order_relaxed);
  } else {
    node = OutOfMemoryRef();
  }
  m_info = Attach(m_info, node);
  return *this;
}

Error& Error::AddPosixError(int err) {
  static constexpr ErrorLocation kWhere = MakeErrorLocation("core/common/error", "AddPosixError", 346);
  return AddPosixErrorAt(err, kWhere);
}

Error Error::GetReason() const {
  if (!m_info || !m_info->next) return Error();
  AddRefErrorInfo(m_info->next);
  return Adopt(m_info->next);
}

UString Error::GetText() const {
  UString out;
  if (m_info) m_info->ops->GetText(out, m_info);
  return out;
}

std::int64_t Error::GetNumber(const char* name) const { return m_info ? m_info->ops->GetNumber(m_info, name) : 0; }

const char* Error::GetAnsi(const char* name) const { return m_info ? m_info->ops->GetAnsi(m_info, name) : nullptr; }

const unsigned short* Error::GetWide(const char* name) const {
  return m_info ? m_info->ops->GetWide(m_info, name) : nullptr;
}

const char* Error::GetFieldNames() const { return m_info ? m_info->ops->GetFieldNames(m_info) : nullptr; }

ErrorLocation Error::GetLocation() const { return m_info ? m_info->location : ErrorLocation{0, nullptr, nullptr, 0}; }

const Error NoError;

}  // namespace Common
