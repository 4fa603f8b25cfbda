#pragma once
// Which product, edition and version a machine already has: the text forms
// of a version and the probe of an installed product's uninstall program.
#include <optional>
#include <string>

#include "core/common/ip4_address.h"
#include "products/pondrel/install/msi/linux_install/product_version.h"

// "%s %i.%i.%i" with the edition's text as the word: {0, 0, 0, 0} unless all
// four are read; a word that is no edition's text gives edition 0.
ProductVersion ParseProductVersion(const std::string& text);

// major.minor.build.0
Ip4Address ProductVersionToDottedNumber(const ProductVersion& version);

// Asks the program (an earlier installation's "uninstall" script) for its
// version: "--product-info" first, "-v" for older products. No program, or
// one that is not executable: edition DRAVEL_NONE.
ProductVersion DetectInstalledProductVersion(const std::string& program);

// The question asked before an edition change: what was found, and the
// installed version in its four-part form.
std::string EditionChangeText(const ProductVersion& installed);
// Before an edition change: true to go on (always in unattended runs).
bool ConfirmEditionChange(const ProductVersion& installed);

// While an install is under way, the version that it replaces: the file
// "installed_version" of the uninstall directory, written before the run's
// first package lands and removed once its packages are in. The uninstaller
// that the run writes ahead of the packages answers the version query with
// it, so that a run after a failed one is the same kind of run (upgrade,
// reinstall or first install) as the failed one was.
inline constexpr const char kInstalledVersionName[] = "installed_version";
// Writes it (its text form, "DRAVEL_NONE 0.0.0" for no product); false,
// logged and with errno set, when it cannot be written.
bool RecordInstalledVersion(const std::string& uninstallDir, const ProductVersion& installed);
// Removes it: the run's packages are in.
void ForgetInstalledVersion(const std::string& uninstallDir);
// The version it names; none when it is missing, malformed, or not root's
// file in a directory that nobody else can write.
std::optional<ProductVersion> ReadInstalledVersion(const std::string& uninstallDir);
