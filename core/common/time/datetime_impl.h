#pragma once
// A broken-down date and time over the C library's calendar functions.
// Invalid records are marked, not thrown: the getters report an assertion and
// still return the stored values.
#include <cstdint>
#include <ctime>

struct DateTime {
  enum : std::int32_t { KindLocal = 1, KindUtc = 2 };

  struct tm Fields {};   // broken-down time (month 0-11, year - 1900)
  std::time_t Time = 0;  // the same instant in seconds since the epoch
  std::int64_t Milliseconds = 0;
  std::int32_t Kind = KindLocal;
  bool Valid = false;

  // Marks the record valid, then Set.
  void Init(std::int32_t kind, int year, int month, int day, int hour, int minute, int second,
            std::int64_t milliseconds, int dst);
  // Stores the fields (month 1-12, year in full), then Normalize.
  void Set(int year, int month, int day, int hour, int minute, int second, std::int64_t milliseconds, int dst);
  // Recomputes the time from the fields, and the fields from the time.
  void Normalize();
  // Sets the kind and marks the record invalid.
  void Reset(std::int32_t kind);
  bool IsValid() const { return Valid; }

  int GetSecond() const;
  int GetMinute() const;
  int GetHour() const;
  int GetDay() const;
  int GetMonth() const;  // 1-12
  int GetYear() const;   // in full

  static void ToLocal(DateTime& out, const DateTime& in);
  static void Now(DateTime& out);
  // The input's day in local time at 00:00:00.000.
  static void DateOnly(DateTime& out, const DateTime& in);
};
