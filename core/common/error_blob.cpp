/*
 * Turns an error chain into one run of bytes and rebuilds a chain from such bytes. Serialize walks
 * the nodes, and WriteNode asks each one's ops for its text and properties, so nodes of different
 * kinds are written alike. On the way back, ReadNode checks and measures a record, then packs it
 * into one allocated block, and DeserializeErrorChain links the blocks. Rebuilt nodes answer
 * through kReadBackOps, which finds names and values by offsets inside the block. Their file and
 * function names live in a shared pool guarded by a mutex.
 */
#include "core/common/error.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error_text.h"
#include "core/common/resource/message_table.h"
#include "core/common/text_conversion.h"

namespace {

using Common::ErrorInfo;
using Common::ErrorInfoText;
using Common::UString;

// --- writing

class BlobWriter {
 public:
  void Byte(unsigned char b) { m_data.push_back(b); }
  void Bytes(const void* data, std::size_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    m_data.insert(m_data.end(), p, p + length);
  }
  void Text(const char* text) { Bytes(text, std::strlen(text) + 1); }
  void Text(const std::string& text) { Bytes(text.c_str(), text.size() + 1); }
  // Lowest byte first, whatever the host's byte order: 0x0102 written with 4 bytes gives 02 01 00
  // 00.
  void Le(std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) Byte(static_cast<unsigned char>(value >> (8 * i)));
  }
  std::vector<unsigned char>& Data() { return m_data; }

 private:
  std::vector<unsigned char> m_data;
};

std::string ToUtf8(const unsigned short* text, std::size_t length) {
  std::string out;
  Utf16ToUtf8(out, text, length);
  return out;
}

void WriteNode(BlobWriter& out, const ErrorInfo* node) {
  out.Le(node->code, 4);
  out.Le(node->location.id, 8);
  UString text;
  node->ops->GetText(text, node);
  out.Text(ToUtf8(text.data(), text.size()));

  for (const std::string& name : FieldNames(node)) {
    out.Text(name);
    // A null from GetAnsi or GetWide means "try the next type". GetNumber has no such sign, so it
    // has to come last as the fallback.
    if (const char* ansi = node->ops->GetAnsi(node, name.c_str())) {
      out.Byte('A');
      out.Text(ansi);
    } else if (const unsigned short* wide = node->ops->GetWide(node, name.c_str())) {
      out.Byte('W');
      out.Text(ToUtf8(wide, kUpToNul));
    } else {
      out.Byte('N');
      out.Le(static_cast<std::uint64_t>(node->ops->GetNumber(node, name.c_str())), 8);
    }
  }
  // A null file or function and a line of 0 are left out; ReadNode starts from the same null and
  // 0, so absence survives the round trip.
  if (node->location.file) {
    out.Text("$file");
    out.Byte('A');
    out.Text(node->location.file);
  }
  if (node->location.function) {
    out.Text("$func");
    out.Byte('A');
    out.Text(node->location.function);
  }
  if (node->location.line != 0) {
    out.Text("$line");
    out.Byte('N');
    out.Le(node->location.line, 8);
  }
  // A 0 byte where a name would begin ends the node, which is how ReadNode recognizes the end of
  // the properties.
  out.Byte(0);
}

// --- the read-back kind
//
// Block: ErrorInfoText, then (properties + 1) u32 offsets (entry 0: the
// names list, entry k: the k-th property's typed value), the UTF-16 text,
// the names joined by "," and the values, each a type byte and its data.
// A UTF-16 value starts at an even offset.

constexpr std::size_t kTableOffset = sizeof(ErrorInfoText);

// Entries are offsets from the start of the node, not from the table. The index is not checked, so
// k must not exceed the number of stored properties.
std::uint32_t TableEntry(const ErrorInfo* node, std::size_t k) {
  std::uint32_t entry;
  std::memcpy(&entry, reinterpret_cast<const unsigned char*>(node) + kTableOffset + 4 * k, sizeof entry);
  return entry;
}

const char* ReadBackFieldNames(const ErrorInfo* node) {
  return reinterpret_cast<const char*>(node) + TableEntry(node, 0);
}

// The typed value of `name`, or null.
const unsigned char* FindValue(const ErrorInfo* node, const char* name) {
  if (!name) return nullptr;
  const std::size_t length = std::strlen(name);
  const char* p = ReadBackFieldNames(node);
  // Names and table entries run in step, with k starting at 1 because entry 0 is the names list.
  // Looking up "c" in "ab,c" passes over the first piece by its length and returns the value of
  // entry 2. Of duplicate names, the first wins.
  for (std::size_t k = 1; *p; ++k) {
    const char* end = std::strchr(p, ',');
    const std::size_t pieceLength = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    if (pieceLength == length && std::memcmp(p, name, length) == 0)
      return reinterpret_cast<const unsigned char*>(node) + TableEntry(node, k);
    if (!end) break;
    p = end + 1;
  }
  return nullptr;
}

// A missing name and a value of another type both give 0, just like a stored 0. The number is
// copied out because its 8 bytes may start at an unaligned offset.
std::int64_t ReadBackNumber(const ErrorInfo* node, const char* name) {
  const unsigned char* value = FindValue(node, name);
  if (!value || *value != 'N') return 0;
  std::int64_t number;
  std::memcpy(&number, value + 1, sizeof number);
  return number;
}

const char* ReadBackAnsi(const ErrorInfo* node, const char* name) {
  const unsigned char* value = FindValue(node, name);
  return value && *value == 'A' ? reinterpret_cast<const char*>(value + 1) : nullptr;
}

// The cast needs the data after the type byte to be aligned for 16-bit units; the padding step in
// ReadNode sees to that.
const unsigned short* ReadBackWide(const ErrorInfo* node, const char* name) {
  const unsigned char* value = FindValue(node, name);
  return value && *value == 'W' ? reinterpret_cast<const unsigned short*>(value + 1) : nullptr;
}

// InitHeader puts this table into each node that ReadNode builds. The property getters search the
// block's own offset table, so a rebuilt node can be formatted or serialized again like any other.
const Common::ErrorInfoOps kReadBackOps = {ErrorInfo::Destroy, ErrorInfo::Clone, ErrorInfo::GetTextWide, ReadBackNumber,
                                           ReadBackAnsi,       ReadBackWide,     ReadBackFieldNames};

// File and function names of read-back nodes outlive their blob: one copy
// of each, kept until exit. Blobs come from outside, so the pool is bounded:
// the program's own source and function names fit many times over, and a
// name beyond the bounds is left out of the location (its id stays).
constexpr std::size_t kPoolNames = 4096;
constexpr std::size_t kPoolNameLength = 256;

// Returns a pointer that stays valid as the pool grows, because a std::set does not move its
// elements on insertion. A name of 256 bytes is accepted, one of 257 gives null.
const char* Pooled(const char* text) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> pool;
  const std::size_t length = std::strlen(text);
  if (length > kPoolNameLength) return nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  const std::string_view name(text, length);
  // The search comes before the size test, so names already held are still found once the pool is
  // full.
  if (auto found = pool.find(name); found != pool.end()) return found->c_str();
  if (pool.size() >= kPoolNames) return nullptr;
  return pool.emplace(name).first->c_str();
}

// --- reading

std::uint32_t ReadLe32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t ReadLe64(const unsigned char* p) {
  return ReadLe32(p) | static_cast<std::uint64_t>(ReadLe32(p + 4)) << 32;
}

// One property as found in the blob. The name and value point into the blob's bytes and are usable
// only while it exists; wide is filled in the second pass, for type 'W' alone.
struct Property {
  const char* name;
  std::size_t nameLength;
  unsigned char type;
  const unsigned char* value;  // after the type byte
  std::size_t valueLength;     // 'A'/'W': without the 0 byte
  UString wide;
};

// 5 is the length of "$file", "$func" and "$line". The type must match as well, so a "$line" of
// type 'A' stays an ordinary property.
bool IsLocation(const Property& p, const char* name, unsigned char type) {
  return p.type == type && p.nameLength == 5 && std::memcmp(p.name, name, 5) == 0;
}

// Walks the blob node by node, starting after the version byte. Positions are 64-bit although the
// size comes in as 32-bit, so adding small steps near the end cannot wrap.
class BlobReader {
 public:
  BlobReader(const unsigned char* blob, std::uint32_t size) : m_blob(blob), m_size(size) {}

  // Reads the node record at `m_pos`; null when it is malformed.
  ErrorInfo* ReadNode() {
    // The 12 bytes of code and id are read without a check here. The size test in
    // DeserializeErrorChain vouches for the first node and MoreNodes for each later one.
    const std::uint64_t start = m_pos;
    const std::uint32_t code = ReadLe32(m_blob + start);
    const std::uint64_t id = ReadLe64(m_blob + start + 4);
    std::uint64_t textEnd;
    if (!FindNul(start + 12, textEnd)) return nullptr;
    UString text;
    if (!Utf8ToUtf16(text, reinterpret_cast<const char*>(m_blob + start + 12), textEnd - (start + 12))) return nullptr;

    // First pass: the shape of every property, before anything is built.
    std::vector<Property> properties;
    std::uint64_t q = textEnd + 1;
    for (;;) {
      if (q >= m_size) return nullptr;
      if (m_blob[q] == 0) {
        ++q;
        break;
      }
      std::uint64_t nameEnd;
      // The second test makes sure that the type byte exists. It also keeps nameEnd + 2 within
      // m_size, so the subtraction for 'N' below cannot wrap.
      if (!FindNul(q, nameEnd) || nameEnd + 1 >= m_size) return nullptr;
      Property p{
          reinterpret_cast<const char*>(m_blob + q), nameEnd - q, m_blob[nameEnd + 1], m_blob + nameEnd + 2, 0, {}};
      // A name holding "," could not be told apart in the names list.
      if (std::memchr(p.name, ',', p.nameLength)) return nullptr;
      const std::uint64_t value = nameEnd + 2;
      if (p.type == 'N') {
        if (m_size - value < 8) return nullptr;
        p.valueLength = 8;
        q = value + 8;
      } else if (p.type == 'A' || p.type == 'W') {
        std::uint64_t valueEnd;
        if (!FindNul(value, valueEnd)) return nullptr;
        p.valueLength = valueEnd - value;
        q = valueEnd + 1;
      } else {
        return nullptr;
      }
      properties.push_back(std::move(p));
    }

    // Second pass: the layout of the node.
    Common::ErrorLocation location{id, nullptr, nullptr, 0};
    std::string names;
    // Points into properties, which therefore must not grow or be reordered from here on.
    std::vector<Property*> stored;
    for (auto& p : properties) {
      // Location entries are kept out of the names list. WriteNode adds them from the location
      // itself, so listing them here would write them twice.
      if (IsLocation(p, "$file", 'A')) {
        location.file = Pooled(reinterpret_cast<const char*>(p.value));
      } else if (IsLocation(p, "$func", 'A')) {
        location.function = Pooled(reinterpret_cast<const char*>(p.value));
      } else if (IsLocation(p, "$line", 'N')) {
        location.line = static_cast<std::uint32_t>(ReadLe64(p.value));
      } else {
        if (!stored.empty()) names.push_back(',');
        names.append(p.name, p.nameLength);
        // Converted now because the layout below needs the length in UTF-16 units.
        if (p.type == 'W' && !Utf8ToUtf16(p.wide, reinterpret_cast<const char*>(p.value), p.valueLength))
          return nullptr;
        stored.push_back(&p);
      }
    }
    // The table has one entry more than there are stored properties: two properties take 12 bytes,
    // and the text follows directly.
    std::uint64_t size = kTableOffset + 4 * (stored.size() + 1);
    const std::uint64_t textOffset = size;
    size += 2 * (text.size() + 1);
    const std::uint64_t namesOffset = size;
    size += names.size() + 1;
    std::vector<std::uint32_t> table{static_cast<std::uint32_t>(namesOffset)};
    for (const Property* p : stored) {
      // The data begins one byte after the type byte. At size 100 it would fall on 101, so one
      // byte of padding puts the type at 101 and the data at 102.
      if (p->type == 'W' && (size + 1) % 2 != 0) ++size;
      table.push_back(static_cast<std::uint32_t>(size));
      size += 1 + (p->type == 'N' ? 8 : p->type == 'A' ? p->valueLength + 1 : 2 * (p->wide.size() + 1));
    }
    // Offsets were already cut to 32 bits for the table. As size only grows, this one test rejects
    // every layout in which a cut could have changed an offset.
    if (size > 0xFFFFFFFFu) return nullptr;

    ErrorInfo* node = ErrorInfo::AllocateNode(size);
    if (!node) return nullptr;
    ErrorInfo::InitHeader(node, code, &kReadBackOps, location, static_cast<std::uint32_t>(size));
    auto* block = reinterpret_cast<unsigned char*>(node);
    // This is an offset from the start of the node, like the table entries, not an address.
    reinterpret_cast<ErrorInfoText*>(node)->text = textOffset;
    std::memcpy(block + kTableOffset, table.data(), 4 * table.size());
    // The copies here and below leave out the terminating zeros that the layout makes room for, so
    // those bytes must already be zero in the allocated block.
    std::memcpy(block + textOffset, text.data(), 2 * text.size());
    std::memcpy(block + namesOffset, names.data(), names.size());
    for (std::size_t k = 0; k < stored.size(); ++k) {
      const Property& p = *stored[k];
      unsigned char* value = block + table[k + 1];
      value[0] = p.type;
      if (p.type == 'W')
        std::memcpy(value + 1, p.wide.data(), 2 * p.wide.size());
      else
        std::memcpy(value + 1, p.value, p.valueLength);
    }
    // The single reference goes to the caller, which links the node into the chain.
    node->count.store(1);
    // The position moves on only when the whole node was read; on every failure above it stays at
    // the node's start.
    m_pos = q;
    return node;
  }

  // Whether another node record can start at the current position.
  bool MoreNodes() const { return m_size - m_pos >= 12 && ReadLe32(m_blob + m_pos) != 0; }

 private:
  // The first 0 byte at or after `from`, within the blob.
  bool FindNul(std::uint64_t from, std::uint64_t& at) const {
    if (from >= m_size) return false;
    const void* nul = std::memchr(m_blob + from, 0, m_size - from);
    if (!nul) return false;
    at = static_cast<std::uint64_t>(static_cast<const unsigned char*>(nul) - m_blob);
    return true;
  }

  const unsigned char* m_blob;
  std::uint64_t m_size;
  std::uint64_t m_pos = 1;
};

}  // namespace

// Nothing follows the last node, neither a count nor an end mark: the reader stops when the bytes
// run out.
std::unique_ptr<unsigned char[]> Common::Error::Serialize(const Common::Error& error, std::uint32_t& size) {
  BlobWriter out;
  out.Byte(1);
  for (const ErrorInfo* node = error.GetInfo(); node; node = node->next) WriteNode(out, node);
  auto& data = out.Data();
  auto blob = std::make_unique<unsigned char[]>(data.size());
  std::memcpy(blob.get(), data.data(), data.size());
  size = static_cast<std::uint32_t>(data.size());
  return blob;
}

Common::Error Common::DeserializeErrorChain(const unsigned char* blob, std::uint32_t size) {
  // 13 is the version byte plus the 12 bytes of code and id that ReadNode reads unchecked.
  if (!blob || size < 13 || blob[0] != 1 || ReadLe32(blob + 1) == 0) return Common::Error();
  BlobReader reader(blob, size);
  ErrorInfo* head = nullptr;
  ErrorInfo* tail = nullptr;
  std::uint32_t count = 0;
  do {
    // Reached only when MoreNodes has seen a further node, so a chain of exactly the maximum
    // length gets no cut mark.
    if (count == kMaxReadErrorNodes) {
      // The last node says that the chain goes on beyond what was read.
      Common::Error cut(kErrorChainCutCode, GetMessageText(MSG_ERROR_CHAIN_CUT),
                        Common::MakeErrorLocation("core/common/error_blob", "DeserializeErrorChain", __LINE__));
      // The local cut gives up its own reference when it leaves this block; the extra one keeps
      // the node alive for the chain.
      AddRefErrorInfo(cut.GetInfo());
      tail->next = cut.GetInfo();
      break;
    }
    ErrorInfo* node = reader.ReadNode();
    // If the very first node is malformed, head is still null and the result holds no nodes.
    if (!node) break;
    if (tail)
      tail->next = node;
    else
      head = node;
    tail = node;
    ++count;
  } while (reader.MoreNodes());
  return Common::Error::Adopt(head);
}
