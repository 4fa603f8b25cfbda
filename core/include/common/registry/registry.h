#pragma once
// The registry as the rest of the system sees it: four root keys, keys named
// by backslash-separated UTF-16 paths, and named values of five types.
//
// Every operation that can fail returns a Common::Error, empty on success. An
// out-parameter receives a new object that the caller owns; whatever it held
// before is released. Changes inside a key file reach the disk when the last
// object inside that file is released.
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "core/common/error.h"
#include "core/common/noncopyable.h"
#include "core/common/ustring.h"

// Root constants; any other value is refused with REG_ERROR_INVALID_INITIALIZER.
inline constexpr std::uint32_t HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr std::uint32_t HKEY_CURRENT_USER = 0x80000001u;
inline constexpr std::uint32_t HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr std::uint32_t HKEY_USERS = 0x80000003u;

// The data of one value. The alternatives are numbered as the type names that
// the key files carry: 0 "TString", 1 "TMultiString", 2 "Tdword", 3 "Tqword",
// 4 "TBinaryValue". A default-constructed variant holds an empty string.
using RegValueVariant = std::variant<Common::UString, std::vector<Common::UString>, std::uint32_t, std::uint64_t,
                                     std::vector<std::uint8_t>>;

namespace Common {

// The flag arguments have no effect in this registry; callers pass false.
class RegValue : public NonCopyable {
 public:
  virtual ~RegValue();
  // Decodes the stored data; `out` changes only on success.
  virtual Error GetValue(RegValueVariant& out, bool flag) = 0;
  // Encodes and stores the data with its type.
  virtual Error SetValue(const RegValueVariant& value, bool flag) = 0;
  virtual Error GetName(UString& out) = 0;
};

class RegKey : public NonCopyable {
 public:
  class Iterator;
  class KeyIterator;
  class ValueIterator;

  virtual ~RegKey();
  // The last component of the key's path; root keys answer their root's name.
  virtual Error GetName(UString& out) = 0;
  // None once the key has been deleted.
  virtual std::unique_ptr<ValueIterator> CreateValueIterator() = 0;
  virtual std::unique_ptr<KeyIterator> CreateKeyIterator() = 0;
  // Opens the value, creating an empty "TString" when it is absent.
  virtual Error CreateValue(const UString& name, std::unique_ptr<RegValue>& out, bool flag) = 0;
  virtual Error OpenValue(const UString& name, std::unique_ptr<RegValue>& out, bool flag) = 0;
  virtual Error DeleteValue(const UString& name) = 0;
  // Opens the key at the path, creating every missing key on the way.
  virtual Error CreateSubkey(const UString& path, std::unique_ptr<RegKey>& out, bool flag) = 0;
  virtual Error OpenSubkey(const UString& path, std::unique_ptr<RegKey>& out) = 0;
  // Deletes the key with all its values and sub-keys.
  virtual Error DeleteSubkey(const UString& path) = 0;
  virtual Error DeleteSubkeyTree(const UString& path) = 0;

  // The same for NUL-terminated names. A null name or path reports its
  // assertion and is not found (REG_ERROR_VALUE_NOT_FOUND for values,
  // REG_ERROR_SUBKEY_NOT_FOUND for keys).
  Error OpenValue(const UChar16* name, std::unique_ptr<RegValue>& out, bool flag);
  Error DeleteValue(const UChar16* name);
  Error OpenSubkey(const UChar16* path, std::unique_ptr<RegKey>& out);
  Error DeleteSubkey(const UChar16* path);
};

// A new iterator stands on the first child of its sort, or is not valid.
class RegKey::Iterator : public NonCopyable {
 public:
  virtual ~Iterator();
  virtual void Next() = 0;
  virtual bool IsValid() = 0;
};

class RegKey::KeyIterator : public RegKey::Iterator {
 public:
  // The sub-key it stands on, or none when it is gone. Only while IsValid().
  virtual std::unique_ptr<RegKey> Current() = 0;
  virtual std::unique_ptr<RegKey> CurrentKey() = 0;
};

class RegKey::ValueIterator : public RegKey::Iterator {
 public:
  virtual std::unique_ptr<RegValue> Current() = 0;
  virtual std::unique_ptr<RegValue> CurrentValue() = 0;
};

// A key file is written back when the last object inside it is released,
// where no caller can be told of a failure. A watch collects the failures of
// the write-backs that run on its thread while it lives: Result() is the
// first of them. Watches nest; a write-back reports to the innermost one.
class KeyFileWriteWatch : public NonCopyable {
 public:
  KeyFileWriteWatch();
  ~KeyFileWriteWatch();
  const Error& Result() const { return m_first; }
  // Hands a failed write-back to the innermost watch of this thread, if any.
  static void Report(const Error& error);

 private:
  KeyFileWriteWatch* m_outer;
  Error m_first;
};

}  // namespace Common
