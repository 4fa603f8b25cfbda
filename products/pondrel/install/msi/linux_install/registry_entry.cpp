/*
 * Holds one registry value described by a "reg-value" element, reads and writes that element, and
 * applies it to the registry. The constructor checks the element, Apply creates the key and writes
 * the value, and folder macros in text values are replaced from the shared FolderMacros table.
 * InitFolderMacros has to fill that table before entries are applied, or their macros stay
 * unresolved. Failures are thrown as Common::Error; ThrowIfFailed turns the registry calls'
 * returned errors into exceptions.
 */
#include "products/pondrel/install/msi/linux_install/registry_entry.h"

#include <cstdlib>
#include <string>
#include <variant>

#include "core/common/assert.h"
#include "core/common/error.h"
#include "core/common/registry/linux/reg_linux.h"
#include "core/common/registry/tools/registry_tools.h"
#include "core/common/resource/message_table.h"
#include "core/file/unix/posixsp.h"
#include "core/include/file/dir.h"
#include "core/xml/xml_tag.h"
#include "text_format/message_format.h"

namespace {

constexpr const char kSource[] = "products/pondrel/install/msi/linux_install/registry_entry";

// The cast through unsigned char keeps high bytes positive: 0xE9 becomes 0x00E9 and not 0xFFE9.
Common::UString Widen(const char* text) {
  Common::UString out;
  for (; *text != 0; ++text) out.push_back(static_cast<unsigned char>(*text));
  return out;
}

Common::UString Widen(const std::string& text) { return Widen(text.c_str()); }

std::string Narrow(const Common::UString& text) {
  std::string out;
  out.reserve(text.size());
  for (Common::UChar16 unit : text) out.push_back(static_cast<char>(unit & 0xFF));
  return out;
}

// The line is a parameter because __LINE__ in here would always name this function and not the
// check that failed.
[[noreturn]] void ThrowEntryError(MessageId pattern, const Common::UString& argument, std::uint32_t line) {
  Common::UString text;
  FormatWithArgument16(text, GetMessageText(pattern), argument);
  throw Common::Error(kRegistryEntryErrorCode, text.c_str(), Common::MakeErrorLocation(kSource, "RegistryEntry", line));
}

void ThrowIfFailed(const Common::Error& error) {
  if (error) throw error;
}

// The value with the first folder macro (in key order) that occurs in it
// replaced at that place, and its backslashes turned into slashes; the value
// unchanged when none occurs.
Common::UString ExpandFolderMacro(const Common::UString& value) {
  // Only one macro is replaced, and only its first occurrence. If "[CommonAppDataFolder]" stands
  // for "/var/lib", the value "[CommonAppDataFolder]\a\b" becomes "/var/lib/a/b". A value without
  // a known macro, such as "a\b", keeps its backslashes.
  for (const auto& [macro, path] : FolderMacros()) {
    std::size_t at = value.find(Widen(macro));
    if (at == Common::UString::npos) continue;
    Common::UString result = value;
    result.replace(at, macro.size(), Widen(path));
    for (Common::UChar16& unit : result) {
      if (unit == '\\') unit = '/';
    }
    return result;
  }
  return value;
}

// Needs at least one character between the brackets: "[x]" qualifies, "[]" and "[x]\a" do not.
bool IsUnresolvedMacro(const Common::UString& text) {
  return text.size() >= 3 && text.front() == '[' && text.back() == ']';
}

}  // namespace

// The type starts as "string" and changes only if the element has a "type" child. When a tag is
// repeated, the last one wins. An unknown tag is an error, so a new field needs a branch here and
// a row in ToXml.
RegistryEntry::RegistryEntry(const xml_tag& element) : type(Widen("string")) {
  for (const auto& child : element.Children) {
    const Common::UString& text = child->Text[0];
    if (child->Name == "root") {
      root = text;
      if (root != Widen("LOCAL_MACHINE") && root != Widen("CURRENT_USER")) {
        ThrowEntryError(MSG_REGENTRY_UNKNOWN_ROOT, root, __LINE__);
      }
    } else if (child->Name == "key") {
      key = text;
    } else if (child->Name == "name") {
      name = text;
    } else if (child->Name == "value") {
      value = text;
    } else if (child->Name == "overwrite") {
      overwrite = text;
    } else if (child->Name == "type") {
      type = text;
    } else {
      ThrowEntryError(MSG_REGENTRY_UNKNOWN_TAG, Widen(child->Name), __LINE__);
    }
  }
  // Reached with a root or key that is absent or present but empty; the root check in the loop
  // sees only a child that exists.
  if (root.empty() || key.empty()) AssertFailed("!root.empty() && !key.empty()", kSource, __LINE__);
}

// Writes all six fields, empty ones included, under the tag names that the constructor accepts, so
// the two must change together.
std::unique_ptr<xml_tag> RegistryEntry::ToXml() const {
  auto element = std::make_unique<xml_tag>("reg-value");
  const std::pair<const char*, const Common::UString*> fields[] = {
      {"root", &root}, {"key", &key}, {"name", &name}, {"value", &value}, {"overwrite", &overwrite}, {"type", &type},
  };
  for (const auto& [tag, text] : fields) {
    auto child = std::make_unique<xml_tag>(tag);
    child->Text[0] = *text;
    element->insertChildAt(element->Children.size(), std::move(child));
  }
  return element;
}

void RegistryEntry::Apply() const {
  // The key file is written when the objects below go: a failure there fails
  // the entry.
  Common::KeyFileWriteWatch watch;
  // The registry work is a separate method so that its key objects are gone when it returns;
  // reading the watch in the same scope would come before the write.
  ApplyToRegistry();
  ThrowIfFailed(watch.Result());
}

void RegistryEntry::ApplyToRegistry() const {
  // Declared in this order so that the value goes before its key and the key
  // before the root: the key file is written back when the last one goes.
  std::unique_ptr<Common::RegKey> rootKey = OpenRegistryEntryRoot(root);
  std::unique_ptr<Common::RegKey> entryKey;
  ThrowIfFailed(Common::CreateRegistryKeyRecursive(entryKey, *rootKey, key));
  // An entry without a name asks only for its key to exist.
  if (name.empty()) return;

  std::unique_ptr<Common::RegValue> entryValue;
  // An error object tests false on success, so this branch means that the value already exists.
  // There "0" keeps it untouched, and any other overwrite text, even an empty one, lets it be
  // replaced.
  if (!entryKey->OpenValue(name, entryValue, false)) {
    if (overwrite == Widen("0")) return;
  } else {
    ThrowIfFailed(entryKey->CreateValue(name, entryValue, false));
  }
  RegValueVariant current;
  ThrowIfFailed(entryValue->GetValue(current, false));

  // atoi takes the leading digits and gives 0 when there are none: "12ab" is stored as 12, "abc"
  // as 0, and "-1" wraps to 4294967295. The kind of data held before is not checked for numbers.
  if (type == Widen("number")) {
    auto number = static_cast<std::uint32_t>(std::atoi(Narrow(value).c_str()));
    ThrowIfFailed(entryValue->SetValue(RegValueVariant(number), false));
    return;
  }
  const Common::UString* currentText = std::get_if<Common::UString>(&current);
  if (currentText == nullptr) {
    // Writing text over data of another type would change what the value
    // means to whoever wrote it; the run stops and the value stays.
    Common::UString where = key + Widen("\\") + name;
    Common::UString text;
    FormatWithArgument16(text, GetMessageText(MSG_REGENTRY_NOT_TEXT), where);
    throw Common::Error(kRegistryEntryErrorCode, text.c_str(), Common::MakeErrorLocation(kSource, "Apply", __LINE__));
  }
  Common::UString result = ExpandFolderMacro(value);
  // An unchanged result means that no known macro was found. For "[x]", a stored "[x]" is deleted,
  // while other stored text is left as it is.
  if (result == value && IsUnresolvedMacro(result)) {
    // A macro nothing stands for: a value holding exactly it is one that an
    // earlier run left behind.
    if (*currentText == result) ThrowIfFailed(entryKey->DeleteValue(name));
    return;
  }
  ThrowIfFailed(entryValue->SetValue(RegValueVariant(result), false));
}

void AddRegistryEntryFromXml(RegistryEntries& entries, const xml_tag& element) {
  entries.push_back(std::make_unique<RegistryEntry>(element));
}

void AddRegistryEntryCopy(RegistryEntries& entries, const RegistryEntry& entry) {
  entries.push_back(std::make_unique<RegistryEntry>(entry));
}

void ClearRegistryEntries(RegistryEntries& entries) { entries.clear(); }

// Also asks for the vector's own storage to be given back, which ClearRegistryEntries does not do.
void DestroyRegistryEntries(RegistryEntries& entries) {
  entries.clear();
  entries.shrink_to_fit();
}

// Any text other than "LOCAL_MACHINE" opens the current user's root, so callers must pass a root
// that the constructor's check would accept.
std::unique_ptr<Common::RegKey> OpenRegistryEntryRoot(const Common::UString& root) {
  std::unique_ptr<Common::RegKey> key;
  ThrowIfFailed(OpenRegistryRoot(root == Widen("LOCAL_MACHINE") ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, key));
  return key;
}

// One table for the whole program, created on first use, so it is ready even for a caller that
// runs during static initialisation.
std::map<std::string, std::string>& FolderMacros() {
  static std::map<std::string, std::string> macros;
  return macros;
}

// A failure is silent and leaves the table without this macro; values that use it are then handled
// as unresolved. Running it again simply replaces the path.
void InitFolderMacros() {
  std::unique_ptr<rio_dir> current(OpenCurrentDir());
  if (current == nullptr) return;
  std::unique_ptr<i_dir> special(current->OpenSpecialDir(SPECIAL_DIR_VAR_LIB));
  if (special == nullptr || special->HoldsFailure()) return;
  const unsigned short* path = special->GetDirPath();
  if (path == nullptr) return;
  std::string narrowed;
  for (; *path != 0; ++path) narrowed.push_back(static_cast<char>(*path & 0xFF));
  FolderMacros()["[CommonAppDataFolder]"] = narrowed;
}

void FormatWithArgument16(Common::UString& out, const Common::UString& pattern, const Common::UString& argument) {
  std::unique_ptr<TextFormat::PatternMessageFormat> format = TextFormat::CreateMessageFormat(pattern);
  out = format->Format(TextFormat::FormatArgument(argument));
}
