// Conversion of file names through ICU's default converter, with callbacks
// that carry undecodable bytes as private-use characters.
#include "core/file/unix/native_name.h"
#include "core/file/unix/native_name_testing.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <atomic>
#include <mutex>

namespace {

// Added to a raw byte of 0x80 or more: 0xE9 becomes U+F8E9, and subtracting it gives the byte
// back.
constexpr unsigned short kByteBase = 0xF800;
constexpr unsigned short kFirstByteUnit = 0xF880;
constexpr unsigned short kLastByteUnit = 0xF8FF;

bool IsByteUnit(unsigned short u) { return u >= kFirstByteUnit && u <= kLastByteUnit; }

// An ICU converter keeps state between calls and must not be used by two threads at once, so
// conversions through the shared one take this mutex.
std::recursive_mutex& ConverterMutex() {
  // Never destroyed: names may still be converted by other objects' exit code.
  static std::recursive_mutex* mutex = new std::recursive_mutex;
  return *mutex;
}

// Set once under the mutex and not replaced afterwards. It is atomic because ConvertToNative looks
// at it before locking.
std::atomic<UConverter*> g_converter{nullptr};
const char* g_codePage = nullptr;  // null: ICU's default code page

void U_CALLCONV ToUnicodeCallback(const void*, UConverterToUnicodeArgs* args, const char* codeUnits, int32_t length,
                                  UConverterCallbackReason reason, UErrorCode* err) {
  // ICU also calls this for events such as reset and close, which carry no bad bytes to write.
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  for (int32_t i = 0; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(codeUnits[i]);
    // Bytes below 0x80 inside a bad sequence stay themselves; only the high ones are moved to the
    // private range.
    const UChar unit = static_cast<UChar>(byte >= 0x80 ? kByteBase + byte : byte);
    ucnv_cbToUWriteUChars(args, &unit, 1, 0, err);
  }
}

void U_CALLCONV FromUnicodeCallback(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t,
                                    UChar32 codePoint, UConverterCallbackReason reason, UErrorCode* err) {
  // Returning with err still set makes the conversion fail, so a character that the code page
  // lacks is not silently replaced.
  if (reason != UCNV_UNASSIGNED || codePoint < kFirstByteUnit || codePoint > kLastByteUnit) return;
  *err = U_ZERO_ERROR;
  const char byte = static_cast<char>(codePoint - kByteBase);
  ucnv_cbFromUWriteBytes(args, &byte, 1, 0, err);
}

// Under the mutex. Null when the converter cannot be set up.
UConverter* Converter() {
  UConverter* converter = g_converter.load(std::memory_order_acquire);
  if (converter != nullptr) return converter;
  UErrorCode err = U_ZERO_ERROR;
  converter = ucnv_open(g_codePage, &err);
  // A failure is not remembered: g_converter stays null and the next conversion tries again.
  if (U_FAILURE(err) || converter == nullptr) return nullptr;
  ucnv_setToUCallBack(converter, ToUnicodeCallback, nullptr, nullptr, nullptr, &err);
  ucnv_setFromUCallBack(converter, FromUnicodeCallback, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) {
    ucnv_close(converter);
    return nullptr;
  }
  // Published only once both callbacks are in place, so no thread can see a converter without
  // them.
  g_converter.store(converter, std::memory_order_release);
  return converter;
}

// Converts in two passes, the first with no buffer to learn the length. Nothing is appended to out
// on failure.
bool AppendRun(UConverter* converter, const unsigned short* run, int32_t length, std::string& out) {
  const auto* units = reinterpret_cast<const UChar*>(run);
  UErrorCode err = U_ZERO_ERROR;
  const int32_t needed = ucnv_fromUChars(converter, nullptr, 0, units, length, &err);
  // An overflow is the expected answer of a measuring call; the warning comes when the result has
  // length 0.
  if (err != U_BUFFER_OVERFLOW_ERROR && err != U_STRING_NOT_TERMINATED_WARNING) return false;
  std::string bytes(size_t(needed) + 1, '\0');
  err = U_ZERO_ERROR;
  const int32_t written = ucnv_fromUChars(converter, bytes.data(), needed + 1, units, length, &err);
  // The buffer has room for the terminator, so even a warning means that the two passes disagree.
  if (err != U_ZERO_ERROR) return false;
  out.append(bytes.data(), size_t(written));
  return true;
}

}  // namespace

// The pointer is kept, not the string, so the string must live until the converter has been
// opened.
void SetNativeCodePageForTesting(const char* codePage) {
  std::lock_guard<std::recursive_mutex> lock(ConverterMutex());
  g_codePage = codePage;
}

std::string ConvertToNative(const unsigned short* name) {
  std::string out;
  if (name == nullptr || *name == 0) return out;
  // Once a converter exists, ASCII names go through it as well.
  if (g_converter.load(std::memory_order_acquire) == nullptr) {
    // Until the converter is needed, names of ASCII and byte units convert by themselves.
    bool simple = true;
    for (const unsigned short* p = name; *p != 0 && simple; ++p) simple = *p < 0x80 || IsByteUnit(*p);
    if (simple) {
      for (const unsigned short* p = name; *p != 0; ++p)
        out.push_back(static_cast<char>(*p < 0x80 ? *p : *p - kByteBase));
      return out;
    }
  }
  std::lock_guard<std::recursive_mutex> lock(ConverterMutex());
  UConverter* converter = Converter();
  if (converter == nullptr) return std::string();
  // Byte units are cut out and never shown to the converter, since a code page may have an
  // encoding for them: UTF-8 would turn U+F8E9 into three bytes. Example: "a", U+F8E9, "b" is
  // converted as run "a", byte 0xE9, run "b".
  const unsigned short* run = name;
  for (const unsigned short* p = name;; ++p) {
    if (*p == 0 || IsByteUnit(*p)) {
      // The check skips empty runs, as between two adjacent byte units. One failed run discards
      // the whole name, so no partial name is returned.
      if (p > run && !AppendRun(converter, run, int32_t(p - run), out)) return std::string();
      if (*p == 0) break;
      out.push_back(static_cast<char>(*p - kByteBase));
      run = p + 1;
    }
  }
  return out;
}

// Bad bytes do not fail the conversion, as ToUnicodeCallback replaces them. An empty result means
// an empty name or a failed converter.
Common::UString ConvertFromNative(const char* name) {
  Common::UString out;
  if (name == nullptr || *name == 0) return out;
  std::lock_guard<std::recursive_mutex> lock(ConverterMutex());
  UConverter* converter = Converter();
  if (converter == nullptr) return out;
  UErrorCode err = U_ZERO_ERROR;
  const int32_t needed = ucnv_toUChars(converter, nullptr, 0, name, -1, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && err != U_STRING_NOT_TERMINATED_WARNING) return out;
  // One unit more than needed, for the terminator ICU writes; the last resize removes it again.
  out.resize(size_t(needed) + 1);
  err = U_ZERO_ERROR;
  const int32_t written = ucnv_toUChars(converter, reinterpret_cast<UChar*>(out.data()), needed + 1, name, -1, &err);
  if (err != U_ZERO_ERROR) return Common::UString();
  out.resize(size_t(written));
  return out;
}
