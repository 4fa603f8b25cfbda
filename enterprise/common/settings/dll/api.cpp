// The library's state and entry points: one ordered list of accessors behind
// one recursive lock, which GetValue holds while the accessors run so that
// concurrent reads are serialised.
#include <memory>
#include <mutex>
#include <vector>

#include "core/common/assert.h"
#include "core/common/number_text.h"
#include "core/common/text_conversion.h"
#include "enterprise/common/settings/accessor/registry_accessor.h"
#include "enterprise/common/settings/settings.h"
#include "enterprise/common/settings/settings_trace.h"

namespace Settings {
namespace {

constexpr const char kSource[] = "enterprise/common/settings/dll/api";

using AccessorList = std::vector<std::shared_ptr<ConstAccessor>>;

// The mutex guards the other members. Initialize and GetValue hold it for their whole work on
// them, Release just for the swap.
struct State {
  std::recursive_mutex mutex;
  AccessorList accessors;
  std::shared_ptr<RegistryAccessor> registryAccessor;
  bool initialized = false;

  ~State() { Release(); }

  // Takes the accessors out under the lock and releases them after it.
  void Release() {
    // Declared outside the locked block so that the accessors are destroyed after the unlock. The
    // swap waits for a GetValue running in another thread, which therefore never loses an accessor
    // in mid-call.
    AccessorList taken;
    std::shared_ptr<RegistryAccessor> registry;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex);
      taken.swap(accessors);
      registry.swap(registryAccessor);
      initialized = false;
    }
  }
};

// Built on first use, which C++ makes safe against concurrent first calls, and released by ~State
// at program exit.
State& TheState() {
  static State state;
  return state;
}

std::string ToUtf8(const Common::UString& text) {
  std::string out;
  Utf16ToUtf8(out, text.c_str(), text.size());
  return out;
}

}  // namespace

// Lets callers write a\b\c or a/b/c for the same setting; ParseRegistryFormat splits at "/" alone.
std::string NormalizeSettingName(const std::string& name) {
  std::string normalized = name;
  for (char& c : normalized) {
    if (c == '\\') c = '/';
  }
  return normalized;
}

std::uint32_t Initialize(Common::Error& result) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  try {
    if (state.initialized) AssertFailed("!Initialized && \"Settings already initialized!\"", kSource, 130);
    auto accessor = std::make_shared<RegistryAccessor>();
    state.registryAccessor = accessor;
    state.accessors.push_back(accessor);
    state.initialized = true;
    result = Common::Error();
  } catch (const Common::Error& error) {
    // An error thrown during set-up ends here: it is traced and handed back through result instead
    // of leaving the function.
    TraceSettingsError(error);
    result = error;
  }
  return result.GetCode();
}

std::uint32_t GetValue(const std::string& name, Common::UString& value, Common::Error& result) {
  const std::string normalized = NormalizeSettingName(name);
  State& state = TheState();
  // Starts as success and changes only when the last accessor fails, so an empty list yields
  // success.
  Common::Error outcome;
  {
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    if (!state.initialized) AssertFailed("Initialized && \"Settings not initialized!\"", kSource, 185);
    for (std::size_t i = 0; i < state.accessors.size(); ++i) {
      ConstAccessor& accessor = *state.accessors[i];
      // A fresh string for each accessor keeps whatever a failing one wrote away from the caller's
      // value.
      Common::UString found;
      Common::Error error = accessor.Get(normalized, found);
      if (error.GetCode() == 0) {
        value = found;
        TraceSettings(2, SubstituteArgs("[{0}::{1}] path: '{2}' value: '{3}'",
                                        {accessor.ClassName(), "Get", normalized, ToUtf8(value)}));
        outcome = Common::Error();
        break;
      }
      // A failure with accessors still to ask is traced at level 1, the final one at 4. With two
      // accessors that both fail, the caller receives the second one's error and the first appears
      // just in the trace.
      const bool last = i + 1 == state.accessors.size();
      TraceSettings(last ? 4 : 1,
                    SubstituteArgs("[Error] path: '{0}' error: {1}", {normalized, ToUtf8(error.GetText())}));
      if (last) outcome = error;
    }
  }
  result = outcome;
  return result.GetCode();
}

void Uninitialize() { TheState().Release(); }

}  // namespace Settings
