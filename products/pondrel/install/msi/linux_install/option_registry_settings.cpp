/*
 * Carries command-line options and the white-label mark into registry values below the brand's
 * Software keys. The option part first collects a row for each option given, then opens the
 * machine root once and works through the rows; the mark is written by a single call. Both take
 * the brand from the same lookup and read globals, so TheInstallerOptions and WhiteLabelMark must
 * be filled before the calls. A failed option write is thrown, a failed mark write only logged.
 */
#include "products/pondrel/install/msi/linux_install/option_registry_settings.h"

#include <memory>
#include <string>
#include <vector>

#include "core/common/error_text.h"
#include "core/common/registry/linux/reg_linux.h"
#include "core/common/resource/xml_resource.h"
#include "core/common/text_conversion.h"
#include "core/include/common/registry/registry_access.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"

int WhiteLabelMark = -1;

namespace {

// Both pointers are borrowed: `text` points at the option's own string, which must outlive the
// rows.
struct OptionRow {
  Common::UString key;
  const char* value;
  const char* text;
};

// Byte by byte: each byte of the option becomes one code unit.
Common::UString Widen(const char* text) {
  Common::UString wide;
  // Without the cast a signed char would be sign-extended: byte 0xC3 would become 0xFFC3 instead
  // of 0x00C3.
  for (; *text != '\0'; ++text) wide.push_back(static_cast<unsigned char>(*text));
  return wide;
}

Common::UString Brand() {
  const unsigned short* brand = GetResourceValue("brand_name");
  // An empty name counts as missing, since it would leave an empty component in the key path.
  if (brand == nullptr || brand[0] == 0) return ToUtf16("Zorvani");
  return Common::UString(brand);
}

std::string Utf8(const Common::UString& text) {
  std::string out;
  Utf16ToUtf8(out, text.c_str(), text.size());
  return out;
}

}  // namespace

void WriteOptionRegistrySettings() {
  const InstallerOptions& options = TheInstallerOptions;
  const Common::UString brand = Brand();
  std::vector<OptionRow> rows;
  // Null means the option was not given; an empty text still makes a row.
  if (options.vesk != nullptr)
    rows.push_back(
        {ToUtf16("Software\\") + brand + ToUtf16("\\Ombrast\\Settings\\MachineManager"), "Address_CMS", options.vesk});
  if (options.ssl != nullptr)
    rows.push_back({ToUtf16("Software\\") + brand + ToUtf16("\\Encryption\\Server"), "UseCertificate", options.ssl});
  if (options.port != nullptr)
    rows.push_back({ToUtf16("Software\\Policies\\") + brand + ToUtf16("\\Rodiz"), "ServerTCPPort", options.port});

  // The key files are written when the root goes: a failure there is thrown.
  Common::KeyFileWriteWatch watch;
  {
    // The block destroys the root before watch.Result() is read below; with a longer-lived root
    // that check would come before the write it is to report.
    std::unique_ptr<Common::RegKey> root;
    if (Common::Error error = Common::OpenRegistryRoot(HKEY_LOCAL_MACHINE, root)) throw error;
    for (const OptionRow& row : rows) {
      // Only values that an earlier installation left are changed.
      std::unique_ptr<Common::RegKey> key;
      // Whatever the error, a failed open skips just this row.
      if (root->OpenSubkey(row.key, key)) continue;
      std::unique_ptr<Common::RegValue> value;
      if (key->OpenValue(ToUtf16(row.value), value, false)) continue;
      if (Common::Error error = value->SetValue(RegValueVariant(Widen(row.text)), false)) throw error;
    }
  }
  if (const Common::Error& error = watch.Result()) throw error;
}

void WriteWhiteLabelSetting() {
  // Any value but 0 and 1 counts as no mark, not just -1.
  if (WhiteLabelMark != 0 && WhiteLabelMark != 1) {
    LogInfo("No whitelabeling info was found in the installer, preserving existing settings");
    return;
  }
  const Common::UString key = ToUtf16("Software\\") + Brand() + ToUtf16("\\Global");
  const Common::UString name = ToUtf16("WhiteLabeling");
  const char* data = WhiteLabelMark == 1 ? "1" : "0";
  Common::Error error =
      Common::RegistrySetValue(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), RegValueVariant(ToUtf16(data)), false);
  const std::string result = error ? Utf8(FormatErrorChain(error)) : std::string("Success");
  LogInfo("Writing %s to registry %s\\%s. Result:\n%s", data, Utf8(key).c_str(), Utf8(name).c_str(), result.c_str());
}
