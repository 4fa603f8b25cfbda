#pragma once
// The one error value of every library: a chain of reference-counted nodes.
// The head says what went wrong where, its next node is the reason, and so on.
// An error without a node means success.
//
// Node kinds are tables of operations (ErrorInfoOps), so other libraries add
// kinds with properties of their own: allocate a block with AllocateNode, fill
// it with InitHeader (plus their own data) and hand it to a Common::Error
// subclass through the adopting constructor. Their operations answer their
// own names first and fall back to the public defaults below.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/common/ustring.h"

namespace Common {

// Where an error was raised. file and function are kept by pointer and must
// have static lifetime. id = a fixed constant of the source file + line.
struct ErrorLocation {
  std::uint64_t id;
  const char* file;
  const char* function;
  std::uint32_t line;
};

// The fixed 64-bit constant of a source file: FNV-1a of its name.
constexpr std::uint64_t ErrorFileConstant(const char* file) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (; *file; ++file) {
    h ^= static_cast<unsigned char>(*file);
    h *= 0x100000001b3ull;
  }
  return h;
}

constexpr ErrorLocation MakeErrorLocation(const char* file, const char* function, std::uint32_t line) {
  return ErrorLocation{ErrorFileConstant(file) + line, file, function, line};
}

// Location of the statement that uses it, named by the compiler's path of the
// file. The libraries pass fixed source names ("core/xml/binary") instead, so
// that location ids do not depend on where the tree was built.
#define DORNICK_ERROR_HERE ::Common::MakeErrorLocation(__FILE__, __func__, __LINE__)

// Codes: module number in the high 16 bits, number within the module low.
inline constexpr std::uint32_t kErrnoErrorCode = 0xFFF1;
inline constexpr std::uint32_t kOutOfMemoryErrorCode = 0xFFF2;
// The last node of a chain read back with more nodes than are read.
inline constexpr std::uint32_t kErrorChainCutCode = 0xFFF3;
inline constexpr std::uint32_t kMaxReadErrorNodes = 1000;

// The build's module name, answered by every kind for "$module".
inline constexpr const char kErrorModuleName[] = "dornick_Fennwave_lxa64_22750";

struct ErrorInfoOps;

// Header of every node. The block is allocated with new unsigned char[size]
// and freed by its kind's Destroy. Nodes without text end here; text kinds
// continue with ErrorInfoText.
struct ErrorInfo {
  std::atomic<std::int64_t> count;
  std::uint32_t code;
  ErrorInfo* next;
  const ErrorInfoOps* ops;
  ErrorLocation location;
  std::uint32_t size;  // whole block in bytes; the errno kind keeps the errno here

  // Shared default operations, for other libraries' kinds.
  static void Destroy(ErrorInfo* node);
  static ErrorInfo* Clone(const ErrorInfo* node);                // copies `size` bytes
  static void GetTextWide(UString& out, const ErrorInfo* node);  // text kinds only
  static std::int64_t GetNumberNone(const ErrorInfo* node, const char* name);
  static const char* GetModule(const ErrorInfo* node, const char* name);
  static const unsigned short* GetWideNone(const ErrorInfo* node, const char* name);
  static const char* GetFieldNamesModule(const ErrorInfo* node);  // "$module"

  // The static out-of-memory node: code 0xFFF2, no text, never freed.
  static ErrorInfo* OutOfMemory();

  // Building blocks for other kinds.
  // A zero-filled block of `size` bytes, or null when allocation fails.
  static ErrorInfo* AllocateNode(std::size_t size);
  // Fills the header: count 0, no next.
  static void InitHeader(ErrorInfo* node, std::uint32_t code, const ErrorInfoOps* ops, const ErrorLocation& location,
                         std::uint32_t size);
  // True when `text` lies inside the current catalogue image; such texts are
  // referenced by address instead of copied.
  static bool IsCatalogueText(const void* text);
  // The text a text reference names: null for 0, inside the node when smaller
  // than its size, else the address itself.
  static const void* ResolveTextReference(const ErrorInfo* node, std::uint64_t reference);
};

// Header of the text kinds: a text reference after the common header.
struct ErrorInfoText {
  ErrorInfo header;
  std::uint64_t text;  // 0: none; < header.size: offset in the block; else an address
};

// The operations of one kind, in this order.
struct ErrorInfoOps {
  void (*Destroy)(ErrorInfo* node);
  ErrorInfo* (*Clone)(const ErrorInfo* node);
  void (*GetText)(UString& out, const ErrorInfo* node);
  std::int64_t (*GetNumber)(const ErrorInfo* node, const char* name);
  const char* (*GetAnsi)(const ErrorInfo* node, const char* name);
  const unsigned short* (*GetWide)(const ErrorInfo* node, const char* name);
  const char* (*GetFieldNames)(const ErrorInfo* node);
};

// The handle. Copies share the chain; the only field is the head pointer.
// Returned, stored, thrown by value and caught by reference.
class [[nodiscard]] Error {
 public:
  // The error blob of `error` (the single byte 1 for an empty error), for
  // interfaces where only bytes travel; `size` receives its length. Version
  // byte 1, then per node: u32 code, u64 location id, the UTF-8 text and its
  // 0 byte, typed properties (name, 0, 'A'|'W'|'N', value) with the location
  // as "$file", "$func" and "$line", and a 0 byte. Integers little-endian.
  static std::unique_ptr<unsigned char[]> Serialize(const Error& error, std::uint32_t& size);

  Error() noexcept : m_info(nullptr) {}
  // Code 0 gives an empty error whatever the text. A catalogue text is
  // referenced, any other text copied.
  Error(std::uint32_t code, const unsigned short* text, const ErrorLocation& location);
  Error(std::uint32_t code, const char* text, const ErrorLocation& location);
  Error(std::uint32_t code, const ErrorLocation& location);

  Error(const Error& other) noexcept;
  Error(Error&& other) noexcept : m_info(other.m_info) { other.m_info = nullptr; }
  Error& operator=(const Error& other) noexcept;
  Error& operator=(Error&& other) noexcept;
  ~Error();

  // Subclasses hook into the handle here; it does nothing.
  virtual void Touch() const;

  // Makes `reason` the next of the head, replacing the old reason (an empty
  // reason removes it). A shared head is cloned first so its other holders
  // keep their chain. On an empty error this error becomes `reason`.
  Error& AddReason(const Error& reason);
  // Adds an errno node (code 0xFFF1, number "code") as the reason, or makes
  // it the whole error when this error is empty.
  Error& AddPosixErrorAt(int err, const ErrorLocation& location);
  // AddPosixErrorAt at core/common/error line 346, "AddPosixError".
  Error& AddPosixError(int err);

  bool IsEmpty() const noexcept { return m_info == nullptr; }
  explicit operator bool() const noexcept { return m_info != nullptr; }
  // Head's code; 0 for an empty error.
  std::uint32_t GetCode() const noexcept { return m_info ? m_info->code : 0; }
  // Head node (null when empty); it stays owned by this error.
  ErrorInfo* GetInfo() const noexcept { return m_info; }
  // The reason chain (shares the nodes); empty when there is none.
  Error GetReason() const;

  // The head's operations; empty/0/null on an empty error.
  UString GetText() const;
  std::int64_t GetNumber(const char* name) const;
  const char* GetAnsi(const char* name) const;
  const unsigned short* GetWide(const char* name) const;
  const char* GetFieldNames() const;
  ErrorLocation GetLocation() const;

  // Takes over a node whose count already holds this reference (count 1 for
  // a new node); null gives an empty error.
  static Error Adopt(ErrorInfo* node) noexcept {
    Error e;
    e.m_info = node;
    return e;
  }

  // The shared out-of-memory error, for a node that could not be allocated.
  static Error OutOfMemory() noexcept;

 protected:
  // Adopting form for subclasses (see Adopt).
  struct AdoptTag {};
  Error(AdoptTag, ErrorInfo* node) noexcept : m_info(node) {}
  // Releases the current chain and takes over `node` (see Adopt).
  void Reset(ErrorInfo* node) noexcept;

 private:
  ErrorInfo* m_info;
};

// Reads an error blob back into a chain whose nodes answer as the written
// ones did. The blob is outside input: a malformed node ends the reading and
// the nodes read before it make up the result; a blob of another version,
// shorter than 13 bytes or whose first code is 0 gives an empty error. At most
// kMaxReadErrorNodes nodes are read; a node of code kErrorChainCutCode then
// ends the chain when more follow.
Error DeserializeErrorChain(const unsigned char* blob, std::uint32_t size);

// Takes a reference to a node (null is allowed).
void AddRefErrorInfo(ErrorInfo* node) noexcept;
// Releases a chain from `node` on: each node whose count drops to zero is
// destroyed and the release goes on with its next.
void ReleaseErrorChain(ErrorInfo* node) noexcept;

// The shared empty error; code that resets a pending error assigns it.
extern const Error NoError;

}  // namespace Common
