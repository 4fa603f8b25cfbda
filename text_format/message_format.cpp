// The pattern scanner and the dispatch of placeholders to subformats.
#include "text_format/message_format.h"

#include <map>

#include "core/common/assert.h"
#include "text_format/subformats.h"
#include "text_format/text_functions.h"

namespace TextFormat {
namespace {

constexpr const char kSource[] = "text_format/message_format";
constexpr UChar16 kQuote = 0xF800;

class MessageFormatImpl final : public MessageFormat {
 public:
  MessageFormatImpl() {
    Add("number", m_number);
    Add("date", m_date);
    Add("time", m_time);
    Add("date_time", m_dateTime);
    Add("choice", m_choice);
    Add("concord", m_concord);
    Add("size", m_size);
    Add("ellipsis", m_ellipsis);
    Add("path_ellipsis", m_pathEllipsis);
    Add("error", m_error);
    Add("time_span", m_timeSpan);
  }

  UString Format(const UString& pattern, const FormatArgument* arguments, std::int32_t count) override {
    Run run{pattern, arguments, count < 0 || !arguments ? 0u : static_cast<std::uint32_t>(count)};
    std::size_t position = 0;
    return Scan(run, position, false);
  }

 private:
  struct Run {
    const UString& pattern;
    const FormatArgument* arguments;
    std::uint32_t count;
  };

  void Add(const char* keyword, Subformat& subformat) { m_keywords.emplace(Widen(keyword), &subformat); }

  // One scanner run from `position`; a nested run starts on its "{" and
  // returns standing on its "}".
  UString Scan(const Run& run, std::size_t& position, bool nested) {
    const UString& pattern = run.pattern;
    UString out;
    UString components[kComponentCount];
    int part = 0;
    bool quoting = false;
    bool inPlaceholder = false;
    for (; position < pattern.size(); ++position) {
      const UChar16 unit = pattern[position];
      if (unit == kQuote) {
        quoting = !quoting;
        // Subformats see the quote marks in their style.
        if (part != 0) components[part].push_back(unit);
      } else if (quoting) {
        components[part].push_back(unit);
      } else if (unit == '{') {
        if (inPlaceholder) {
          components[part] += Scan(run, position, true);
        } else {
          DORNICK_ASSERT_AT(part == 0, kSource, __LINE__);
          part = 1;
          inPlaceholder = true;
          quoting = false;
        }
      } else if (unit == '}') {
        if (!inPlaceholder) {
          components[part].push_back(unit);
          continue;
        }
        Close(run, out, components, part);
        if (nested) return out;
        for (int i = 0; i <= part; ++i) components[i].clear();
        part = 0;
        inPlaceholder = false;
      } else if (unit == ',') {
        if (!inPlaceholder)
          components[part].push_back(unit);
        else if (part < kComponentCount - 1)
          ++part;
      } else {
        components[part].push_back(unit);
      }
    }
    out += components[part];
    return out;
  }

  void Close(const Run& run, UString& out, UString components[kComponentCount], int part) {
    out += components[ComponentText];
    std::uint64_t index = 0;
    if (!ParseUnsignedText(components[ComponentIndex], index) || index >= run.count) {
      AssertFailed("false", kSource, __LINE__);
      out.push_back('{');
      out += components[ComponentIndex];
      out.push_back('}');
      return;
    }
    const FormatArgument& argument = run.arguments[index];
    if (part == ComponentIndex) {
      m_simple.Format(out, argument, components);
      return;
    }
    UString type = components[ComponentType];
    TrimSpaces(type);
    const auto found = m_keywords.find(type);
    if (found == m_keywords.end()) {
      AssertFailed("false", kSource, __LINE__);
      return;
    }
    found->second->Format(out, argument, components);
  }

  SimpleSubformat m_simple;
  NumberSubformat m_number;
  TimeSubformat m_date{0};
  TimeSubformat m_time{1};
  TimeSubformat m_dateTime{2};
  ChoiceSubformat m_choice;
  ConcordSubformat m_concord;
  SizeSubformat m_size;
  EllipsisSubformat m_ellipsis;
  PathEllipsisSubformat m_pathEllipsis;
  ErrorSubformat m_error;
  TimeSpanSubformat m_timeSpan;
  std::map<UString, Subformat*> m_keywords;
};

}  // namespace

std::unique_ptr<MessageFormat>& CreateMessageFormat(std::unique_ptr<MessageFormat>& out) {
  out = std::make_unique<MessageFormatImpl>();
  return out;
}

PatternMessageFormat::PatternMessageFormat(UString pattern) : m_pattern(std::move(pattern)) {
  CreateMessageFormat(m_format);
}

UString PatternMessageFormat::Format(const FormatArgument* arguments, std::int32_t count) {
  return m_format->Format(m_pattern, arguments, count);
}

std::unique_ptr<PatternMessageFormat> CreateMessageFormat(const UString& pattern) {
  return std::make_unique<PatternMessageFormat>(pattern);
}

}  // namespace TextFormat
