#pragma once
// The TextFormat library's formatters: byte sizes, numbers through ICU in
// the default locale, millisecond spans and error reports. Each factory
// stores the new object's owning pointer through its argument and returns
// that argument.
#include <cstdint>
#include <memory>

#include "core/common/error.h"
#include "core/common/ustring.h"

namespace TextFormat {

using UString = Common::UString;

// Units 0 bytes, 1 KB, 2 MB, 3 GB, 4 TB.
inline constexpr std::int32_t SU_SIZE = 5;

class NumberFormat {
 public:
  virtual ~NumberFormat() = default;
  virtual UString Format(double value) = 0;
  virtual UString Format(std::int64_t value) = 0;
  virtual UString Format(std::uint64_t value) = 0;
  // A number from the start of text; the units read (0: value untouched).
  virtual std::int32_t Parse(const UString& text, double& value) = 0;
  virtual void SetMaximumFractionDigits(std::int32_t digits) = 0;
};

class SizeFormat {
 public:
  virtual ~SizeFormat() = default;
  virtual double GetUnitFactor(std::int32_t unit) = 0;
  virtual UString GetUnitName(std::int32_t unit) = 0;
  // The first unit 0 to 3 whose limit is not below the value, else 4.
  virtual std::int32_t GetAutoUnit(double value) = 0;
  virtual std::int32_t GetFractionDigits(double scaled) = 0;
  virtual UString Format(double value) = 0;
  virtual UString Format(std::int32_t unit, double value) = 0;
  virtual UString Format(double value, std::int32_t digits) = 0;
  virtual UString Format(std::int32_t unit, std::int32_t digits, double value) = 0;
  // A number and an optional unit name; the units read.
  virtual std::int32_t Parse(const UString& text, double& value) = 0;
  virtual std::int32_t Parse(const UString& text, double& value, std::int32_t unit) = 0;
};

class TimeSpanFormat {
 public:
  virtual ~TimeSpanFormat() = default;
  // hours:minutes:seconds without leading zeros, ".milliseconds" when asked.
  virtual UString Format(std::uint32_t milliseconds, bool withMilliseconds) = 0;
};

class ErrorFormat {
 public:
  virtual ~ErrorFormat() = default;
  // The whole chain, one indented line per detail.
  virtual UString Format(const Common::Error& error) = 0;
};

std::unique_ptr<SizeFormat>& CreateSizeFormat(std::unique_ptr<SizeFormat>& out);
std::unique_ptr<NumberFormat>& CreateNumberFormat(std::unique_ptr<NumberFormat>& out);
std::unique_ptr<TimeSpanFormat>& CreateTimeSpanFormat(std::unique_ptr<TimeSpanFormat>& out);
std::unique_ptr<ErrorFormat>& CreateErrorFormat(std::unique_ptr<ErrorFormat>& out);

// The five unit texts (" bytes" ... " TB") of the catalogue current when
// the program started.
const UString* GetSizeUnitTexts();

}  // namespace TextFormat
