#pragma once
// Cases of the registry probe that need the machine's registry directories.

// The access functions and key-path tools, one line per case on standard
// output.
int RunAccessCases();
// Stores `text` as the language value, then restores the language from it
// through the registry hooks and prints the list.
int RunLanguageCase(const char* text);
