#pragma once
// The message catalogue follows the interface language: the catalogue of the
// first language of the list that has one is loaded from the resource
// archive at the first lookup and again at every language change. A
// catalogue that does not fit the program's message table leaves the
// compiled-in English one in use. Replaced images stay valid until exit.
#include <cstdint>

// Makes the first message lookup of the process load the catalogue (the
// catalogue alone; programs install the whole start-up, resource_start.h).
void InstallMessageCatalogueLoader();

// Loads the catalogue now and again at every language change (registers the
// language listener once).
void StartMessageCatalogue();

// Reads and checks the catalogue of the current language list and makes it
// current, or makes the compiled-in image current.
void LoadMessageCatalogue();
// The language listener: LoadMessageCatalogue, then the loader counts as set up.
void ReloadMessageCatalogue();

// True when the image has this program's size word and stamp, exactly the
// table's number of entries, every entry pointing into its text pool, and
// every text ending inside the image.
bool IsAcceptableCatalogue(const uint8_t* image, uint32_t size);
