#pragma once
// The resources' start-up, written out in its one order:
//   1. open the program's resource archive (resource_archive.h),
//   2. serve ICU its data from it (icu_data.h),
//   3. load the message catalogue of the interface language, and again at
//      every language change (catalogue_loader.h).
// ICU must have its data before the first conversion, and the catalogue is
// read from the archive, hence the order. A program that carries an archive
// installs the start-up as the message table's first-use hook and runs it
// before main (start/archive_start.cpp), so it runs at whichever comes first:
// the first message lookup, the first OpenSelfArchive, or that static
// initialiser.

// Runs the start-up; steps that have happened already are not repeated, and
// a call made from inside the start-up returns at once. Keeps errno. True
// when the archive is open.
bool StartResources();

// Makes StartResources the message table's first-use hook.
void InstallResourceStartUp();
