#pragma once
// Formatting and parsing of DateTime records through ICU's date formats in
// ICU's default locale.
#include <cstdint>
#include <memory>

#include "core/common/noncopyable.h"
#include "core/common/time/datetime_impl.h"
#include "core/common/ustring.h"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class SimpleDateFormat;
U_NAMESPACE_END

namespace Common {

// The formatter interface.
class TimeFormat {
 public:
  // Replaces out with the text of the record; returns its length, 0 when no
  // calendar could be made.
  virtual std::uint32_t Format(const DateTime& value, UString& out) = 0;
  // Reads text (NUL-terminated) into out; 0 on success, 0xFFFFFFFF when
  // nothing could be parsed (out is then unchanged).
  virtual std::uint32_t Parse(const UChar16* text, DateTime& out) = 0;
  virtual ~TimeFormat() = default;
};

class TimeFormatIcu : public TimeFormat, private NonCopyable {
 public:
  // style: 1 medium, 2 long, 3 full, anything else short. kind: 0 the date,
  // 1 the time, anything else both (time in the medium style).
  static TimeFormatIcu* Create(int style, int kind);

  std::uint32_t Format(const DateTime& value, UString& out) override;
  std::uint32_t Parse(const UChar16* text, DateTime& out) override;
  ~TimeFormatIcu() override;

 private:
  TimeFormatIcu(int style, int kind);

  [[maybe_unused]] int m_style;
  [[maybe_unused]] int m_kind;
  std::unique_ptr<icu::SimpleDateFormat> m_format;
};

}  // namespace Common
