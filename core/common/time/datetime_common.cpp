/*
 * Cuts a record down to midnight of its local day; the -1 lets mktime settle daylight saving for
 * midnight itself.
 */
#include "core/common/assert.h"
#include "core/common/time/datetime_impl.h"

void DateTime::DateOnly(DateTime& out, const DateTime& in) {
  if (!in.IsValid()) AssertFailed("IsValid()", "core/common/time/datetime_common", 71);
  DateTime local;
  ToLocal(local, in);
  out.Init(KindLocal, local.Fields.tm_year + 1900, local.Fields.tm_mon + 1, local.Fields.tm_mday, 0, 0, 0, 0, -1);
}
