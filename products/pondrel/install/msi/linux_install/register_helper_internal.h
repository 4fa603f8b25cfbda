#pragma once
// Shared by the units of the registration helpers.
#include <string>

// "Success" and a line end on standard output while the text interface is
// not active.
void PrintRegistrationSuccess();

// A console copy of outside UTF-8 text (addresses, codes, server texts);
// bytes that do not decode never throw. The caller frees it.
char* ConsoleFromUtf8(const std::string& text);
