#pragma once
// Byte counts as a number and a unit (" bytes", " KB" ... " TB", steps of
// 1024), read back from such texts, and durations as hours:minutes:seconds.
#include <cstdint>
#include <memory>

#include "processor/utils/string16.h"

namespace Processor {

// Units: 0 bytes, 1 KB, 2 MB, 3 GB, 4 TB; 5 (DSU__SIZE) also asks for the
// automatic unit where an operation accepts it.
enum DSU : std::int32_t { DSU_BYTES, DSU_KB, DSU_MB, DSU_GB, DSU_TB, DSU__SIZE };

class SizeFormat {
 public:
  // out becomes the text; digits is the maximum number of fraction digits
  // (0 to 3, -1 automatic). Returns the length.
  virtual std::int32_t Format(String& out, std::int32_t unit, std::int32_t digits, double value) = 0;
  // A number, optional spaces and an optional unit name, as bytes.
  virtual double Parse(const String& text, std::int32_t* consumed, std::int32_t unit) = 0;
  // The automatic unit for the value, not below minUnit.
  virtual std::int32_t ChooseUnit(std::int32_t minUnit, double value) = 0;
  // The automatic fraction digits in the unit, not above maxDigits (taken
  // unsigned: a negative one does not limit).
  virtual std::int32_t FractionDigits(std::int32_t unit, std::int32_t maxDigits, double value) = 0;
  virtual ~SizeFormat() = default;
  // Copied only when the text fits; a terminating zero when there is room.
  virtual std::int32_t FormatToBuffer(UChar16* dest, std::int32_t capacity, std::int32_t unit, std::int32_t digits,
                                      double value) = 0;
};

class TimeSpanFormat {
 public:
  virtual ~TimeSpanFormat() = default;
  // out becomes hh:mm:ss (hours may have more digits), with ".mmm" when asked.
  virtual std::int32_t Format(String& out, std::uint32_t milliseconds, bool withMilliseconds) = 0;
};

std::unique_ptr<SizeFormat> CreateSizeFormat();
std::unique_ptr<TimeSpanFormat> CreateTimeSpanFormat();

}  // namespace Processor
