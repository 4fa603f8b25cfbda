#pragma once
// Starting newt's screen so that any refusal of the library comes back to
// the program: the text it writes to standard error is taken, and its
// exit on a terminal it cannot drive (TERM unset, unknown or too dumb)
// returns here instead of ending the process.
#include <string>

// newtInit; false with the library's own words in `reason` (possibly empty)
// when the screen cannot be set up. What the library writes to standard
// error meanwhile goes to `reason`, not to the console.
bool StartNewtScreen(std::string& reason);
