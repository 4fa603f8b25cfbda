#pragma once
// Shared by the two units of the registration helpers.

// "Success" and a line end on standard output while the text interface is
// not active.
void PrintRegistrationSuccess();
