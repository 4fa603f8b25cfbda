#pragma once
// Names of traits and properties. A key made from a literal points at the
// literal and carries its hash; a key made at run time owns its text and
// carries hash 0. Names compare by strcmp everywhere; the hash is for maps.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Por {

// h = h ^ ((h << 6) + (h >> 2) + 0x9E3779B9 + b) over the bytes, from 0.
constexpr std::uint64_t HashName(const char* bytes, std::int32_t length) {
  std::uint64_t h = 0;
  for (std::int32_t i = 0; i < length; ++i)
    h ^= (h << 6) + (h >> 2) + 0x9E3779B9u + static_cast<unsigned char>(bytes[i]);
  return h;
}

class NameKey {
 public:
  // The empty name, hash 0.
  NameKey() noexcept : m_name("") {}
  // From a literal of static storage: hashed over all N bytes, NUL included.
  template <std::size_t N>
  NameKey(const char (&literal)[N]) noexcept  // NOLINT: implicit on purpose, keys are written as literals
      : m_name(literal), m_hash(HashName(literal, static_cast<std::int32_t>(N))) {}
  // Built at run time: the text is owned, the hash is 0.
  static NameKey FromText(std::string text);

  // A copy of a key that owns its text owns a copy of it; any other copy
  // shares the name pointer.
  NameKey(const NameKey& other);
  NameKey(NameKey&& other) noexcept;
  NameKey& operator=(const NameKey& other);
  NameKey& operator=(NameKey&& other) noexcept;
  ~NameKey() = default;

  const char* GetName() const noexcept { return m_name; }
  std::uint64_t GetHash() const noexcept { return m_hash; }
  bool OwnsName() const noexcept { return m_owned; }

 private:
  void Take(const NameKey& other);

  std::string m_storage;
  const char* m_name;
  std::uint64_t m_hash = 0;
  bool m_owned = false;
};

// Byte-wise comparison of the two names (strcmp order), as -1, 0 or 1.
int CompareNames(const char* a, const char* b);
bool SameName(const NameKey& a, const NameKey& b);

}  // namespace Por
