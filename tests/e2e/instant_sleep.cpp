// instant_sleep PROGRAM [ARGS...]: runs PROGRAM with every sleep of it and of
// its children ending at once (nanosleep and clock_nanosleep return 0 at
// once), so an end-to-end run through fixed waits between retries takes no
// wall-clock time while the program itself stays as shipped.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "tests/core/common/syscall_filter.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: instant_sleep PROGRAM [ARGS...]\n", stderr);
    return 125;
  }
  // errno 0: the filter answers the call with success without running it.
  if (!DenySyscalls({{__NR_nanosleep, 0}, {__NR_clock_nanosleep, 0}})) {
    perror("instant_sleep: seccomp");
    return 125;
  }
  execv(argv[1], argv + 1);
  perror("instant_sleep: exec");
  return 127;
}
