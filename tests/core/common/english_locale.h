#pragma once
// The fixed locale and time zone that the formatting tests run in: en_US and
// UTC, for ICU and for the C library alike, so expectations do not depend on
// the machine.
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <ctime>

inline void UseEnglishLocaleAndUtc() {
  setenv("TZ", "UTC", 1);
  tzset();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
}
