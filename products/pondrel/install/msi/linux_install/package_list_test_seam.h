#pragma once
// For test programs only: the shipped program never calls this, and nothing
// it reads (arguments, files, environment) can make it.

// Forgets the glibc version that GetUsedGlibcVersion remembered.
void ForgetUsedGlibcVersion();
