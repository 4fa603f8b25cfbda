#pragma once
// The subformats that render one placeholder of a TextFormat pattern. Each
// appends the rendering of its argument to the output; an argument it does
// not accept is reported and writes nothing. Formatters are made on first
// use and live as long as the subformat.
#include <cstdint>
#include <memory>

#include "core/common/time/format_icu.h"
#include "text_format/format_argument.h"
#include "text_format/formatters.h"

namespace TextFormat {

// Components of a placeholder: literal text before it, index, type, style,
// and whatever follows a fourth comma.
inline constexpr int kComponentCount = 5;
enum Component { ComponentText, ComponentIndex, ComponentType, ComponentStyle, ComponentExtra };

class Subformat {
 public:
  virtual void Format(UString& out, const FormatArgument& argument, const UString components[kComponentCount]) = 0;

 protected:
  ~Subformat() = default;
};

class SimpleSubformat final : public Subformat {
 public:
  void Format(UString& out, const FormatArgument& argument, const UString components[kComponentCount]) override;

 private:
  std::unique_ptr<NumberFormat> m_number;
  std::unique_ptr<Common::TimeFormatIcu> m_time;
  std::unique_ptr<ErrorFormat> m_error;
};

class NumberSubformat final : public Subformat {
 public:
  void Format(UString& out, const FormatArgument& argument, const UString components[kComponentCount]) override;

 private:
  std::unique_ptr<NumberFormat> m_number;
};

class TimeSubformat final : public Subformat {
 public:
  // 0 date, 1 time, 2 date and time.
  explicit TimeSubformat(std::int32_t kind) : m_kind(kind) {}
  void Format(UString& out, const FormatArgument& argument, const UString components[kComponentCount]) override;

 private:
  std::int32_t m_kind;
  std::int32_t m_styleIndex = -1;
  std::unique_ptr<Common::TimeFormatIcu> m_format;
};

// Items "limit relations text" separated by "|"; the first item whose text
// is not empty and whose relation holds is written.
class ChoiceSubformat : public Subformat {
 public:
  void Format(UString& out, const FormatArgument& argument, const UString components[kComponentCount]) override;
  // Evaluates one item (limit, relations, text); appends its text when it
  // matches. True when the selection ends with this item.
  virtual bool SelectItem(UString& out, const FormatArgument& argument, const UString item[3]);

 protected:
  // Runs the items of the style through SelectItem.
  void RunItems(UString& out, const FormatArgument& argument, const UString& style);
};

// Plural forms: the argument becomes a form number (two forms, or three
// when the catalogue's language number is 0) and the item whose limit is
// that number is written, even when its text is empty; with no such item
// the last item's text.
class ConcordSubformat final : public ChoiceSubformat {
 public:
  void Format(UString& out, const FormatArgument& argument, const UString components[kComponentCount]) override;
  bool SelectItem(UString& out, const FormatArgument& argument, const UString item[3]) override;

 private:
  std::int32_t m_form = 0;
  bool m_matched = false;
  UString m_fallback;
};

class SizeSubformat final : public Subformat {
 public:
  void Format(UString& out, const FormatArgument& argument, const UString components[kComponentCount]) override;

 private:
  std::unique_ptr<SizeFormat> m_size;
};

// Shortens a text at a word boundary to the width, ending it with "...";
// a negative width also pads the output with spaces.
class EllipsisSubformat final : public Subformat {
 public:
  void Format(UString& out, const FormatArgument& argument, const UString components[kComponentCount]) override;
};

// Shortens a path in its middle, keeping at most its last two components.
class PathEllipsisSubformat final : public Subformat {
 public:
  void Format(UString& out, const FormatArgument& argument, const UString components[kComponentCount]) override;
};

class ErrorSubformat final : public Subformat {
 public:
  void Format(UString& out, const FormatArgument& argument, const UString components[kComponentCount]) override;

 private:
  std::unique_ptr<ErrorFormat> m_error;
};

class TimeSpanSubformat final : public Subformat {
 public:
  void Format(UString& out, const FormatArgument& argument, const UString components[kComponentCount]) override;

 private:
  std::unique_ptr<TimeSpanFormat> m_timeSpan;
};

}  // namespace TextFormat
