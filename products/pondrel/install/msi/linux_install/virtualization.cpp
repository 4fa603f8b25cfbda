/*
 * Decides whether the SDK on a Virtuozzo host is too old by asking YUM for its version and
 * comparing the first two numbers. The host check comes first, so other hosts get false without a
 * package query. SplitBySeparators wraps the shared tokenizer and here cuts the version at its
 * dots.
 */
#include "products/pondrel/install/msi/linux_install/virtualization.h"

#include <cstdlib>
#include <iterator>

#include "enterprise/common/strings/token_parser.h"
#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/package_yum_apt.h"

namespace {

// Keeps the low byte of each unit, which loses nothing for the digits that atoi reads.
std::string Narrow(const Common::UString& text) {
  std::string narrow;
  for (unsigned short unit : text) narrow.push_back(static_cast<char>(unit & 0xFF));
  return narrow;
}

}  // namespace

bool IsVirtuozzo() { return HasDistributionFlag(LV_VIRTUOZZO); }

std::vector<Common::UString> SplitBySeparators(const Common::UString& text,
                                               const std::vector<Common::UString>& separators) {
  std::vector<Common::UString> parts;
  TokenizerOptions options;
  options.tokens.insert(separators.begin(), separators.end());
  Core::ExpressionWriter writer(std::back_inserter(parts));
  TokenizeString(text, options, writer);
  return parts;
}

bool IsParallelsSdkOutdated() {
  if (!IsVirtuozzo()) return false;
  static const char kSdk[] = "parallels-virtualization-sdk.x86_64";
  std::unique_ptr<PackageImpl> sdk = CreatePackageYUM(kSdk);
  Common::UString wideVersion;
  sdk->GetVersion(wideVersion);
  std::string version = NarrowUnits(wideVersion);
  if (version.empty()) {
    LogInfo("%s is missing", kSdk);
    return false;
  }
  std::vector<Common::UString> parts = SplitBySeparators(wideVersion, {WidenBytes(".")});
  int major = parts.empty() ? 0 : atoi(Narrow(parts[0]).c_str());
  int minor = parts.size() >= 2 ? atoi(Narrow(parts[1]).c_str()) : 0;
  // Compared as numbers, not text: "6.9.3" is outdated, "6.10" (minor 10) is not, and a bare "6"
  // counts as 6.0.
  return major < 6 || (major == 6 && minor <= 9);
}
