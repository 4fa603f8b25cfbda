/*
 * Reports this program's own edition and version, and turns a version into text.
 */
#include "products/pondrel/install/msi/linux_install/product_version.h"

#include <cstdio>
#include <iterator>

#include "products/pondrel/install/msi/linux_install/dornick.h"

namespace {

// Indexed by edition code, so the order must follow ProductEdition: DRAVEL_CLOUD is 4 and selects
// the fifth text.
const char* const kEditionTexts[] = {"DRAVEL_UNKNOWN",  "DRAVEL_NONE",  "DRAVEL_STANDALONE",
                                     "DRAVEL_ADVANCED", "DRAVEL_CLOUD", "DRAVEL_QPN"};

}  // namespace

ProductVersion GetOwnProductVersion() {
  return ProductVersion{DRAVEL_CLOUD, kOwnVersionMajor, kOwnVersionMinor, kOwnVersionBuild};
}

std::string ProductVersionToString(const ProductVersion& version) {
  // The edition is a plain integer; -1 or 6 would index outside the table.
  if (version.edition < 0 || version.edition >= static_cast<int32_t>(std::size(kEditionTexts))) return {};
  char numbers[64];
  snprintf(numbers, sizeof numbers, " %i.%i.%i", version.major, version.minor, version.build);
  return std::string(kEditionTexts[version.edition]) + numbers;
}
