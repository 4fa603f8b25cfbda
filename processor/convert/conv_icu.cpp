// ICU code-page converters, owned or borrowed from the shared context.
#include <unicode/unistr.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/common/resource/message_table.h"
#include "processor/convert/converter_context.h"
#include "processor/convert/converters.h"

namespace Processor {
namespace {

// Null until the first AcquireNumberContext and again once the exit hook has run. The once flag is
// not reset, so a call after that gets null and no second context.
ConverterContext* g_context = nullptr;
std::once_flag g_contextOnce;

// Clears the global before closing anything, so a later lookup finds null and not a freed context.
void ReleaseNumberContext() {
  ConverterContext* context = g_context;
  g_context = nullptr;
  if (!context) return;
  if (context->console) ucnv_close(context->console);
  if (context->defaultConverter) ucnv_close(context->defaultConverter);
  delete context;
}

// The exit hook is registered at start-up, before any converter exists, so
// it runs after the exit hooks of whatever used the shared converters.
struct ContextExitHook {
  // Exit hooks run in the reverse order of their registration.
  ContextExitHook() { std::atexit(ReleaseNumberContext); }
};
ContextExitHook g_contextExitHook;

// A null name opens ICU's default converter. The result is null on failure; otherwise whoever
// receives it has to see that it is closed.
UConverter* Open(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &status);
  if (U_FAILURE(status)) {
    if (converter) ucnv_close(converter);
    return nullptr;
  }
  return converter;
}

// ICU counts in 32 bits.
bool FitsIcu(std::size_t length) { return length <= static_cast<std::size_t>(INT32_MAX); }

}  // namespace

// Only looks; it does not create the context as AcquireNumberContext does.
ConverterContext* GetNumberContext() { return g_context; }

ConverterContext* AcquireNumberContext() {
  std::call_once(g_contextOnce, [] {
    auto* context = new ConverterContext;
    context->consoleName = GetMessageText(MSG_CODEPAGE_WINDOWS_850);
    // Texts of the C library (messages, character classes) follow the
    // environment. Numbers stay in the C locale: the JSON and YAML readers
    // and every printf of a number rely on the full stop.
    std::setlocale(LC_ALL, "");
    // Has to follow the LC_ALL call, which sets this category too. In the other order, a German
    // environment could make printf write 1.5 as "1,5".
    std::setlocale(LC_NUMERIC, "C");
    g_context = context;
  });
  return g_context;
}

UConverter* GetConsoleConverter(ConverterContext& context) {
  // The flag is set before the attempt, so a failure is remembered as well and later calls return
  // null without trying again.
  if (!context.consoleTried) {
    context.consoleTried = true;
    context.console = context.consoleName ? Open(context.consoleName) : nullptr;
    const char* current = GetMessageText(MSG_CODEPAGE_WINDOWS_850);
    // The language changed since the context was made: its code page then.
    if (!context.console && current && (!context.consoleName || std::strcmp(current, context.consoleName) != 0)) {
      context.consoleName = current;
      context.console = Open(current);
    }
  }
  return context.console;
}

// The context keeps ownership and closes the converter at exit, so callers must not close it. The
// same holds for the console converter.
UConverter* GetDefaultConverter(ConverterContext& context) {
  if (!context.defaultTried) {
    context.defaultTried = true;
    context.defaultConverter = Open(nullptr);
  }
  return context.defaultConverter;
}

// A name ICU cannot open leaves the converter null. The buffer methods then return 0, while the
// two string methods pass the null on to ICU, which uses its default converter.
ConverterICU::ConverterICU(const char* name) : m_converter(Open(name)) {}

ConverterICU::~ConverterICU() {
  if (m_converter) ucnv_close(m_converter);
}

// The worst case per UTF-16 unit times the units: UTF-8 counts 3 bytes, so 10 units give 30.
// Without a converter the answer is 0.
std::uint32_t ConverterICU::MaxBytes(std::size_t units) {
  if (!m_converter) return 0;
  return static_cast<std::uint32_t>(static_cast<std::size_t>(ucnv_getMaxCharSize(m_converter)) * units);
}

std::uint32_t ConverterICU::MaxBytesFor(const String& text) { return MaxBytes(text.Length()); }

// The reset drops any state left by an earlier call, and the flush argument `true` marks the input
// as complete, so each call stands alone. A buffer that is too small counts as a failure: the
// result is 0 even though part of `dest` may have been written. `capacity` counts UTF-16 units,
// not bytes.
std::uint32_t ConverterICU::ToUnicode(UChar16* dest, std::size_t capacity, const std::uint8_t* src,
                                      std::size_t length) {
  if (!m_converter || !FitsIcu(capacity) || !FitsIcu(length)) return 0;
  UErrorCode status = U_ZERO_ERROR;
  auto* target = reinterpret_cast<char16_t*>(dest);
  auto* source = reinterpret_cast<const char*>(src);
  ucnv_resetToUnicode(m_converter);
  ucnv_toUnicode(m_converter, &target, reinterpret_cast<char16_t*>(dest) + capacity, &source, source + length, nullptr,
                 true, &status);
  if (U_FAILURE(status)) return 0;
  return static_cast<std::uint32_t>(target - reinterpret_cast<char16_t*>(dest));
}

std::int32_t ConverterICU::ToUnicodeString(String& out, const std::uint8_t* src, std::size_t length) {
  // Cleared before the length check, so a text that is too long leaves `out` empty and not with
  // its old content.
  out.Clear();
  if (!FitsIcu(length)) return 0;
  UErrorCode status = U_ZERO_ERROR;
  if (m_converter) ucnv_resetToUnicode(m_converter);
  const icu::UnicodeString text(reinterpret_cast<const char*>(src), static_cast<std::int32_t>(length), m_converter,
                                status);
  out.Append(reinterpret_cast<const UChar16*>(text.getBuffer()), static_cast<std::size_t>(text.length()));
  return static_cast<std::int32_t>(out.Length());
}

// The mirror of ToUnicode, with `capacity` in bytes. A character the code page lacks is handled as
// SetSubstitutionMode chose; in mode 2 it stops the conversion and the result is 0.
std::uint32_t ConverterICU::FromUnicode(std::uint8_t* dest, std::size_t capacity, const UChar16* src,
                                        std::size_t count) {
  if (!m_converter || !FitsIcu(capacity) || !FitsIcu(count)) return 0;
  UErrorCode status = U_ZERO_ERROR;
  auto* target = reinterpret_cast<char*>(dest);
  auto* source = reinterpret_cast<const char16_t*>(src);
  ucnv_resetFromUnicode(m_converter);
  ucnv_fromUnicode(m_converter, &target, reinterpret_cast<char*>(dest) + capacity, &source, source + count, nullptr,
                   true, &status);
  if (U_FAILURE(status)) return 0;
  return static_cast<std::uint32_t>(target - reinterpret_cast<char*>(dest));
}

std::int32_t ConverterICU::FromUnicodeString(std::uint8_t* dest, std::int32_t capacity, const String& text) {
  if (!FitsIcu(text.Length())) return 0;
  // With no room ICU writes nothing and only counts, so a null `dest` can be used to ask for the
  // size. The result is the length needed and may exceed `capacity`, so callers must compare the
  // two.
  if (capacity < 0 || !dest) capacity = 0;
  // This constructor borrows the characters without copying them, which works because `text`
  // outlives the call.
  const icu::UnicodeString unicode(false, reinterpret_cast<const char16_t*>(text.Terminated()),
                                   static_cast<std::int32_t>(text.Length()));
  UErrorCode status = U_ZERO_ERROR;
  if (m_converter) ucnv_resetFromUnicode(m_converter);
  return unicode.extract(reinterpret_cast<char*>(dest), capacity, m_converter, status);
}

// Affects only the direction from Unicode and stays in force for later calls, as the resets before
// each conversion do not undo it. An unknown mode returns false and changes nothing.
bool ConverterICU::SetSubstitutionMode(std::int32_t mode) {
  if (!m_converter) return false;
  UConverterFromUCallback callback = nullptr;
  switch (mode) {
    case 0: callback = UCNV_FROM_U_CALLBACK_SUBSTITUTE; break;
    case 1: callback = UCNV_FROM_U_CALLBACK_SKIP; break;
    case 2: callback = UCNV_FROM_U_CALLBACK_STOP; break;
    default: return false;
  }
  UConverterFromUCallback oldCallback = nullptr;
  const void* oldContext = nullptr;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(m_converter, callback, nullptr, &oldCallback, &oldContext, &status);
  return U_SUCCESS(status);
}

}  // namespace Processor
