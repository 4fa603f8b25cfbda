// Links the system's ICU and asks it for its data, nothing else.
#include <unicode/uclean.h>

int main() {
  UErrorCode status = U_ZERO_ERROR;
  u_init(&status);
  return U_SUCCESS(status) ? 0 : 1;
}
