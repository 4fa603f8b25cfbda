// A program with dornick's resource archive in its ".zip" section. Each run
// answers one question about the resources its process sees:
//   before            the text fetched by a static initialiser, before main
//   text              the text now, and the catalogue's language
//   force LANG        the text, then ForceLanguage(LANG), then both texts
//   string NAME       GetResourceValue, then after "force LANG" if given
//   strres NAME       GetStringResource: the value or the error's code and token
//   icu               ICU: 1234567 in en_US, the converter "windows-850", and
//                     whether its data is used in place, copied or missing
//   icu-services      ICU's services the programs call, on the archive's
//                     data: a full date with its zone name, Thai word breaks
//   source            where the archive lies and what "locales" lists
//   exit-reader       the text, with a thread still reading it while the
//                     process exits
//   nothing           starts and ends
#include <unicode/ubrk.h>
#include <unicode/ucnv.h>
#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/common/error.h"
#include "core/common/language.h"
#include "core/common/resource/icu_data.h"
#include "core/common/resource/message_table.h"
#include "core/common/resource/resource_archive.h"
#include "core/common/resource/xml_resource.h"
#include "core/common/text_conversion.h"
#include "core/file/zipfile.h"

namespace {

const unsigned short* Text() { return GetMessageText(MSG_RESOURCE_STRING_NOT_FOUND); }

std::atomic<bool> g_reading{false};
std::atomic<unsigned> g_sum{0};
std::atomic<unsigned long> g_passes{0};  // whole reads of the text

// Registered before the catalogue's first use, so it runs after the
// catalogue's own exit handlers: a reader still running reads the text whole
// at least once more, tripping over anything they freed, however slowly it
// is scheduled.
const int g_exit_pause = std::atexit([] {
  if (!g_reading.load()) return;
  const unsigned long seen = g_passes.load();
  while (g_passes.load() < seen + 2) std::this_thread::yield();
});

const unsigned short* g_before = Text();

std::string Utf8(const unsigned short* text) {
  if (!text) return "(null)";
  std::string out;
  Utf16ToUtf8(out, text, kUpToNul);
  return "[" + out + "]";
}

// Reads one text pointer over and over, as a thread that outlives main would.
void ReadForever(const unsigned short* text) {
  for (;;) {
    unsigned sum = 0;
    for (const unsigned short* p = text; *p; ++p) sum += *p;
    g_sum.store(sum, std::memory_order_relaxed);
    g_reading.store(true);
    g_passes.fetch_add(1);
  }
}

int Icu() {
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("en_US", &status);
  UNumberFormat* format = unum_open(UNUM_DECIMAL, nullptr, 0, "en_US", nullptr, &status);
  UChar out[64] = {};
  if (U_SUCCESS(status)) unum_format(format, 1234567, out, 64, nullptr, &status);
  if (format) unum_close(format);
  std::string text;
  Utf16ToUtf8(text, reinterpret_cast<const unsigned short*>(out), kUpToNul);
  std::printf("number %s\n", U_SUCCESS(status) ? text.c_str() : u_errorName(status));
  status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("windows-850", &status);
  std::printf("converter %s\n", U_SUCCESS(status) && converter ? "open" : u_errorName(status));
  if (converter) ucnv_close(converter);
  const IcuDataServing serving = GetIcuDataServing();
  std::printf("data %s\n", serving == IcuDataServing::kInPlace ? "in place"
                           : serving == IcuDataServing::kCopy  ? "copied"
                                                               : "none");
  return 0;
}

// The date and break rules stay in the archive's ICU data, however much of
// it the build leaves out.
int IcuServices() {
  UErrorCode status = U_ZERO_ERROR;
  const UChar zone[] = u"Europe/Berlin";
  UDateFormat* format = udat_open(UDAT_FULL, UDAT_FULL, "de_DE", zone, -1, nullptr, 0, &status);
  UChar out[128] = {};
  if (U_SUCCESS(status)) udat_format(format, 1700000000000.0, out, 128, nullptr, &status);
  if (format) udat_close(format);
  std::string text;
  Utf16ToUtf8(text, reinterpret_cast<const unsigned short*>(out), kUpToNul);
  std::printf("date %s\n", U_SUCCESS(status) ? text.c_str() : u_errorName(status));
  status = U_ZERO_ERROR;
  const UChar thai[] = u"\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22\u0e07\u0e48\u0e32\u0e22";
  UBreakIterator* words = ubrk_open(UBRK_WORD, "th", thai, -1, &status);
  std::string breaks;
  if (U_SUCCESS(status))
    for (int32_t at = ubrk_first(words); at != UBRK_DONE; at = ubrk_next(words)) breaks += " " + std::to_string(at);
  if (words) ubrk_close(words);
  std::printf("words%s\n", U_SUCCESS(status) ? breaks.c_str() : u_errorName(status));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "nothing";
  const char* arg = argc > 2 ? argv[2] : "";
  if (what == "before") {
    std::printf("%s\n", Utf8(g_before).c_str());
  } else if (what == "text") {
    std::printf("%s %s\n", Utf8(Text()).c_str(), GetCatalogueLanguage().c_str());
  } else if (what == "force") {
    const unsigned short* old = Text();
    ForceLanguage(arg);
    const unsigned short* now = Text();
    std::printf("%s %s\n", Utf8(old).c_str(), Utf8(now).c_str());
  } else if (what == "string") {
    const unsigned short* old = GetResourceValue(arg);
    std::printf("%s", Utf8(old).c_str());
    if (argc > 3) {
      ForceLanguage(argv[3]);
      std::printf(" %s %s", Utf8(GetResourceValue(arg)).c_str(), Utf8(old).c_str());
    }
    std::printf("\n");
  } else if (what == "strres") {
    try {
      std::printf("%s\n", Utf8(GetStringResource(arg).c_str()).c_str());
    } catch (const Common::Error& error) {
      std::printf("error %u %s\n", error.GetCode(), error.GetAnsi("token"));
    }
  } else if (what == "icu") {
    return Icu();
  } else if (what == "icu-services") {
    return IcuServices();
  } else if (what == "exit-reader") {
    std::thread(ReadForever, Text()).detach();
    while (!g_reading.load()) {
    }
    std::printf("%s\n", Utf8(Text()).c_str());
  } else if (what == "source") {
    zip_file_impl* archive = OpenSelfArchive();
    std::string locales;
    for (const std::string& code : GetAvailableLanguages()) locales += code + ";";
    std::printf("%s %lld %s\n", archive ? "archive" : "none", archive ? (long long)archive->ArchiveOffset() : -1LL,
                locales.c_str());
  }
  return 0;
}
