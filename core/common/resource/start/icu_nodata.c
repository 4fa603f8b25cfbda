/* ICU's data entry point for programs that take ICU's data from their
 * resource archive. It holds no valid data header, so ICU accepts nothing
 * from it and reads only what the archive hands it. */
#include <unicode/utypes.h>

const struct {
  double align;
  char bytes[56];
} U_ICUDATA_ENTRY_POINT = {0, {0}};
