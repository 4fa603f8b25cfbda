// The package container: the program only says what it is; its payload is the
// zip archive in the file's ".zip" section, which the installer reads.
// Built without the C++ runtime so that it needs libc.so.6 alone.
#include <stdio.h>

int main(int argc, char** argv) {
  // An empty argument vector reaches us as argc 0, or (newer kernels) as one
  // empty string: name the program by its own name then.
  const char* self = (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') ? argv[0] : "pellhaus";
  fputs("This is container for RPMs set.\n", stdout);
  printf("Run \"unzip %s\" if you want to extract the packages.\n", self);
  return 0;
}
