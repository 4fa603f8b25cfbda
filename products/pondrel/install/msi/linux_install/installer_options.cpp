/*
 * Defines the process-wide option values at their defaults, before any parsing.
 */
#include "products/pondrel/install/msi/linux_install/installer_options.h"

InstallerOptions TheInstallerOptions;
int UseOAuth2Registration = 1;
