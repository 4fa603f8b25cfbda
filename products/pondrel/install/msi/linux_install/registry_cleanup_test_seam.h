#pragma once
// For test programs only: the shipped program never sets this, and nothing
// it reads (arguments, files, environment) can.

class si_file;

// Where the registry clean-up reads "install.xml" from in place of the
// installer's resources (null: the resources, as shipped); the opener
// returns a new file or null when there is none. Returns the one set before.
using InstallInfoOpener = si_file* (*)();
InstallInfoOpener SetInstallInfoOpener(InstallInfoOpener opener);
