/*
 * Turns calls on the machine's registry into labelled lines of text that a caller can compare with
 * expected output. An Error passes through Describe, and Print puts the case's label before it.
 * RunAccessCases runs its four groups in a fixed order over state they share on disk: later groups
 * work on the Global key that earlier ones have set up. Outcomes are printed, not judged, so it
 * returns 0 even when calls fail. The language case stands apart and works on a value of the same
 * key.
 */
#include "registry_access_cases.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/common/language.h"
#include "core/common/registry/linux/reg_linux.h"
#include "core/common/registry/tools/registry_tools.h"
#include "core/common/text_conversion.h"
#include "core/include/common/registry/language_setting.h"
#include "core/include/common/registry/registry_access.h"
#include "core/include/common/registry/registry_errors.h"

namespace {

using Common::Error;
using Common::RegKey;
using Common::UString;

UString U(const char* s) { return ToUtf16(s); }

std::string Narrow(const unsigned short* text) {
  // A null pointer prints as a word of its own, so a property that is absent can be told from one
  // that is empty.
  if (text == nullptr) return "(none)";
  std::string out;
  Utf16ToUtf8(out, text, kUpToNul);
  return out;
}

// "ok", or the code with the named property, the property list, the text and
// where it was raised.
std::string Describe(const Error& error, const char* property = nullptr) {
  if (!error) return "ok";
  // A 32-bit code has at most eight hex digits, so the buffer has room to spare for the
  // terminator.
  char code[16];
  std::snprintf(code, sizeof code, "%x", error.GetCode());
  std::string line = code;
  if (property != nullptr) line += std::string(" ") + property + "=" + Narrow(error.GetWide(property));
  // A null field list becomes an empty pair of brackets, which keeps the shape of the line the
  // same.
  const char* fields = error.GetFieldNames();
  line += std::string(" [") + (fields != nullptr ? fields : "") + "] " + Narrow(error.GetText().c_str());
  line += std::string(" @") + error.GetLocation().function;
  return line;
}

void Print(const char* name, const std::string& result) { std::printf("%s: %s\n", name, result.c_str()); }

// A file that cannot be opened gives an empty string, so a search in it simply finds nothing.
std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const UString kGlobal = U("Software\\Zorvani\\Global");

void KeyAndValueCases() {
  const UString missing = U("Software\\Zorvani\\Missing");
  Print("delete missing key", Describe(Common::RegistryDeleteKey(HKEY_LOCAL_MACHINE, missing.c_str())));
  std::unique_ptr<RegKey> key;
  Print("open missing key", Describe(Common::RegistryOpenKey(HKEY_LOCAL_MACHINE, missing.c_str(), key), "Key"));

  Error set = Common::RegistrySetValue(HKEY_LOCAL_MACHINE, kGlobal.c_str(), U("count").c_str(),
                                       RegValueVariant(std::uint32_t{5}), false);
  Print("set number", Describe(set));
  // The access function released everything it opened: the key file holds it.
  const std::string file = ReadFile("/etc/Zorvani/Global.config");
  // The file keeps a number as quoted text with its type beside it: the 5 set above must appear as
  // Tdword and "5", quotes included.
  Print("in the key file",
        file.find("<value name=\"count\" type=\"Tdword\">\"5\"</value>") != std::string::npos ? "yes" : "no");

  RegValueVariant value;
  Print("missing value",
        Describe(Common::RegistryGetValue(HKEY_LOCAL_MACHINE, kGlobal.c_str(), U("nothing").c_str(), value, false),
                 "Value"));
  Error got = Common::RegistryGetValue(HKEY_LOCAL_MACHINE, kGlobal.c_str(), U("count").c_str(), value, false);
  // Alternative 2 of the variant is the 32-bit number. The index is tested first because std::get
  // throws when another alternative is held.
  Print("get number", Describe(got) + " alternative " + std::to_string(value.index()) +
                          (value.index() == 2 ? " " + std::to_string(std::get<std::uint32_t>(value)) : ""));

  // The starting text shows up in the printed line if the failed read leaves its output alone, and
  // is gone if the read overwrites it.
  UString text = U("untouched");
  Error read = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kGlobal.c_str(), U("count").c_str(), text, false);
  Print("string form on a number", Describe(read) + " " + Narrow(text.c_str()));
  std::uint32_t number = 0;
  read = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kGlobal.c_str(), U("count").c_str(), number, false);
  Print("number form", Describe(read) + " " + std::to_string(number));

  std::unique_ptr<RegKey> root;
  Print("root 0x80000004", Describe(Common::OpenRegistryRoot(0x80000004u, root)));
  Print("open below root 0x80000004", Describe(Common::RegistryOpenKey(0x80000004u, kGlobal.c_str(), key)));

  UString name;
  // The path differs from kGlobal in the case of its first part. Printing the name of the opened
  // key shows which key was reached; after a failure the name stays empty.
  Error opened = Common::RegistryOpenKey(HKEY_LOCAL_MACHINE, U("SOFTWARE\\Zorvani\\Global").c_str(), key);
  if (!opened) static_cast<void>(key->GetName(name));
  Print("SOFTWARE\\Zorvani\\Global", Describe(opened) + " " + Narrow(name.c_str()));
}

void RecursiveCases() {
  std::unique_ptr<RegKey> parent, key;
  // The cases below dereference parent, so a failure here ends the group after one line.
  if (Error error = Common::RegistryCreateKey(HKEY_LOCAL_MACHINE, kGlobal.c_str(), parent)) {
    Print("parent", Describe(error));
    return;
  }
  // The path is created with a forward slash and then opened with either separator, so the two
  // open lines show whether both spellings lead to the same key.
  Print("recursive a/b", Describe(Common::CreateKeyRecursive(key, *parent, U("a/b"))));
  Print("open a/b", Describe(parent->OpenSubkey(U("a/b"), key)));
  Print("open a\\b", Describe(parent->OpenSubkey(U("a\\b"), key)));
  // A trailing separator leaves an empty last part. The name printed below tells which key came
  // back for it.
  Print("recursive c\\d\\", Describe(Common::CreateKeyRecursive(key, *parent, U("c\\d\\"))));
  UString name;
  static_cast<void>(key->GetName(name));
  Print("its name", Narrow(name.c_str()));
  Print("open c\\d", Describe(parent->OpenSubkey(U("c\\d"), key)));
  // An empty path and one of bare separators both hold no key name at all.
  Print("recursive empty", Describe(Common::CreateKeyRecursive(key, *parent, UString())));
  Print("recursive separators only", Describe(Common::CreateKeyRecursive(key, *parent, U("\\/"))));
  // The wrapping form reports an error of its own, with the path as a property and the underlying
  // error as its reason, so both are described on one line.
  Error wrapped = Common::CreateRegistryKeyRecursive(key, *parent, UString());
  Print("wrapped empty", Describe(wrapped, "path") + " reason " + Describe(wrapped.GetReason()));
}

void NullNameCases() {
  std::unique_ptr<RegKey> key, sub;
  std::unique_ptr<Common::RegValue> value;
  // The result is dropped, yet key is dereferenced below: this group relies on RecursiveCases
  // having created the Global key before it.
  static_cast<void>(Common::RegistryOpenKey(HKEY_LOCAL_MACHINE, kGlobal.c_str(), key));
  const Common::UChar16* none = nullptr;
  Print("null OpenSubkey", Describe(key->OpenSubkey(none, sub)));
  Print("null DeleteSubkey", Describe(key->DeleteSubkey(none)));
  Print("null OpenValue", Describe(key->OpenValue(none, value, false)));
  Print("null DeleteValue", Describe(key->DeleteValue(none)));
  RegValueVariant data;
  Print("null path", Describe(Common::RegistryGetValue(HKEY_LOCAL_MACHINE, none, U("x").c_str(), data, false)));
  Print("null name", Describe(Common::RegistryGetValue(HKEY_LOCAL_MACHINE, kGlobal.c_str(), none, data, false)));
  Print("null path to create", Describe(Common::RegistryCreateKey(HKEY_LOCAL_MACHINE, none, sub)));
  Print("null name to set", Describe(Common::RegistrySetValue(HKEY_LOCAL_MACHINE, kGlobal.c_str(), none, data, false)));
}

// The error-first forms give what the others give.
void ErrorFirstCases() {
  // One Error object serves all the calls in turn. A line shows its own call's outcome only if
  // that call replaces what the one before it left there.
  Error error;
  Common::RegistrySetValue(error, HKEY_LOCAL_MACHINE, kGlobal.c_str(), U("text").c_str(), U("x"));
  Print("error first set string", Describe(error));
  UString text;
  Common::RegistryReadValue(error, HKEY_LOCAL_MACHINE, kGlobal.c_str(), U("text").c_str(), text);
  Print("error first read string", Describe(error) + " " + Narrow(text.c_str()));
  Common::RegistrySetValue(error, HKEY_LOCAL_MACHINE, kGlobal.c_str(), U("seven").c_str(), std::uint32_t{7});
  std::uint32_t number = 0;
  Common::RegistryReadValue(error, HKEY_LOCAL_MACHINE, kGlobal.c_str(), U("seven").c_str(), number);
  Print("error first read number", Describe(error) + " " + std::to_string(number));
  // The value stored as the number 7 is now asked for as text, which makes the types disagree.
  Common::RegistryReadValue(error, HKEY_LOCAL_MACHINE, kGlobal.c_str(), U("seven").c_str(), text);
  Print("error first mismatch", Describe(error));
  Common::RegistryReadValue(error, HKEY_LOCAL_MACHINE, kGlobal.c_str(), U("nothing").c_str(), number);
  Print("error first missing", Describe(error, "Value"));
}

}  // namespace

int RunAccessCases() {
  KeyAndValueCases();
  RecursiveCases();
  NullNameCases();
  ErrorFirstCases();
  return 0;
}

int RunLanguageCase(const char* text) {
  // The hooks must be in place before the restore, which reaches the stored value through them.
  SetRegistryLanguageSettingHooks();
  Common::Error error;
  Common::RegistrySetValue(error, HKEY_LOCAL_MACHINE, U("SOFTWARE\\Zorvani\\Global").c_str(), U("language").c_str(),
                           U(text));
  if (error) return 1;
  // A known language is set in memory first, so the list printed after the restore shows what the
  // stored text changed.
  ForceLanguage("de");
  RestoreLanguageSetting();
  for (const std::string& code : CopyLanguageList()) std::printf("%s\n", code.c_str());
  // Storing goes through the same hooks.
  StoreLanguageSetting("fr");
  // Eight bytes hold a code of up to seven characters and its terminator.
  char buffer[8] = {};
  std::printf("stored %s\n", LoadLanguageSetting(buffer, sizeof buffer) ? buffer : "(nothing)");
  return 0;
}
