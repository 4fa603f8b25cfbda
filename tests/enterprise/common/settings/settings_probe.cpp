// Drives the settings library over the machine's registry, for tests that run
// it inside the throw-away root:
//   settings_probe table       setting names against stored values
//   settings_probe lifecycle   Initialize and Uninitialize out of turn
// Each case is one line on standard output; traces of level 1 and above are
// printed as "trace <level> <text>". Anywhere but inside the throw-away root
// it refuses (status 3).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common/text_conversion.h"
#include "core/include/common/registry/registry_access.h"
#include "enterprise/common/settings/accessor/registry_accessor.h"
#include "enterprise/common/settings/settings.h"
#include "ext/include/logging/log.h"
#include "tests/core/common/registry/inside_throwaway_root.h"

namespace {

// Sends traces to standard output, the same stream as the results, so the tests can check where a
// trace falls between two calls. It reports every level as enabled, so the library has no ground
// to hold a message back.
class PrintingTracer final : public Logging::Tracer {
 public:
  void Trace(int level, int, const char* text, const Logging::TraceLocation&) override {
    std::printf("trace %d %s\n", level, text);
  }
  void TraceFormatted(int level, int, const char* format, const Logging::TraceLocation&, std::va_list args) override {
    // vsnprintf cuts a longer message to 2047 characters and still terminates it.
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    std::printf("trace %d %s\n", level, text);
  }
  bool IsEnabled(int, int) override { return true; }
};

std::string Narrow(const Common::UString& text) {
  std::string out;
  Utf16ToUtf8(out, text.c_str(), text.size());
  return out;
}

// The value is preset to "untouched", so the printed line shows whether the call wrote to it, even
// when the code is 0. Codes are printed in hex without a prefix.
void Get(const char* name) {
  Common::UString value = ToUtf16("untouched");
  Common::Error result;
  const std::uint32_t code = Settings::GetValue(name, value, result);
  std::printf("get '%s': %x %s '%s'\n", name, code, result ? Narrow(result.GetText()).c_str() : "ok",
              Narrow(value).c_str());
}

// The outcome of the write is dropped; a failed write would show later as a missing key or value
// in the table's output.
void Store(const char* path, const char* name, const RegValueVariant& value) {
  static_cast<void>(
      Common::RegistrySetValue(HKEY_LOCAL_MACHINE, ToUtf16(path).c_str(), ToUtf16(name).c_str(), value, false));
}

// Writes the values before the library starts, then asks for good, malformed, missing and wrongly
// typed names. Count is stored as a number so that reading it as text has to fail.
int Table() {
  Store("Software\\Zorvani\\Morvantide\\Settings", "ZQSUnitFile", ToUtf16("/etc/unit.xml"));
  Store("Software\\Zorvani\\Morvantide\\Settings", "Count", std::uint32_t{3});
  Common::Error result;
  Settings::Initialize(result);
  Get("Software/Zorvani/Morvantide/Settings/ZQSUnitFile");
  Get("Software\\Zorvani\\Morvantide\\Settings\\ZQSUnitFile");
  Get("ZQSUnitFile");
  Get("Software/Zorvani/");
  Get("");
  Get("Software/Zorvani/Missing/Value");
  Get("Software/Zorvani/Morvantide/Settings/Missing");
  Get("Software/Zorvani/Morvantide/Settings/Count");
  std::string key = "kept", value = "kept";
  Common::Error parsed = Settings::ParseRegistryFormat("a//b/c", key, value);
  std::printf("parse 'a//b/c': %x '%s' '%s'\n", parsed.GetCode(), key.c_str(), value.c_str());
  // Reuses the results of the first parse on purpose: a refused name must leave 'a\\b' and 'c' in
  // place.
  parsed = Settings::ParseRegistryFormat("a/", key, value);
  std::printf("parse 'a/': %x '%s' '%s' @%s:%s:%u\n", parsed.GetCode(), key.c_str(), value.c_str(),
              parsed.GetLocation().file, parsed.GetLocation().function, parsed.GetLocation().line);
  Settings::Uninitialize();
  return 0;
}

// Begins with Uninitialize before any Initialize. The progress lines show that the process goes on
// after each call made out of turn.
int Lifecycle() {
  Settings::Uninitialize();
  Settings::Uninitialize();
  std::printf("uninitialized twice\n");
  Get("Software/Zorvani/Morvantide/Settings/ZQSUnitFile");
  Common::Error result;
  std::printf("initialize: %x\n", Settings::Initialize(result));
  // Returns 0 like the first call but registers a further registry accessor, so the lookup below
  // is traced twice.
  std::printf("initialize again: %x\n", Settings::Initialize(result));
  Get("Software/Zorvani/Morvantide/Settings/Missing");
  Settings::Uninitialize();
  Settings::Uninitialize();
  std::printf("done\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before everything else, because the table run writes to HKEY_LOCAL_MACHINE.
  if (!InsideThrowawayRoot()) {
    std::fprintf(stderr, "settings_probe: runs only inside the throw-away root\n");
    return 3;
  }
  if (argc != 2) return 2;
  // The library keeps only a raw pointer to the tracer, so the object is static and outlives both
  // runs.
  static PrintingTracer tracer;
  Logging::GetDefaultTracer()->tracer = &tracer;
  if (std::strcmp(argv[1], "table") == 0) return Table();
  if (std::strcmp(argv[1], "lifecycle") == 0) return Lifecycle();
  return 2;
}
