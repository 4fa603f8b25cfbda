// The pattern scanner and the dispatch of placeholders to subformats.
#include "text_format/message_format.h"

#include <map>
#include <vector>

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
    const Arguments given{arguments, count < 0 || !arguments ? 0u : static_cast<std::uint32_t>(count)};
    return Scan(pattern, given);
  }

 private:
  struct Arguments {
    const FormatArgument* values;
    std::uint32_t count;
  };

  // What one run of the scanner has read so far.
  struct Run {
    UString components[kComponentCount];
    int part = 0;
    bool quoting = false;
    bool inPlaceholder = false;
    UString out;
  };

  void Add(const char* keyword, Subformat& subformat) { m_keywords.emplace(Widen(keyword), &subformat); }

  // The scanner over the whole pattern. A "{" inside a placeholder opens a
  // nested run with components and output of its own; when its placeholder
  // closes, its output joins the enclosing run's current component. The
  // runs are kept on a heap stack rather than the call stack, so that a
  // pattern nesting "{" deeply cannot exhaust the thread's stack.
  UString Scan(const UString& pattern, const Arguments& arguments) {
    std::vector<Run> runs(1);
    for (std::size_t position = 0; position < pattern.size(); ++position) {
      Run& run = runs.back();
      const UChar16 unit = pattern[position];
      if (unit == kQuote) {
        run.quoting = !run.quoting;
        // Subformats see the quote marks in their style.
        if (run.part != 0) run.components[run.part].push_back(unit);
      } else if (run.quoting) {
        run.components[run.part].push_back(unit);
      } else if (unit == '{') {
        if (run.inPlaceholder) {
          // The nested run starts on this "{", which opens its placeholder.
          Run& nested = runs.emplace_back();
          nested.part = ComponentIndex;
          nested.inPlaceholder = true;
        } else {
          DORNICK_ASSERT_AT(run.part == 0, kSource, __LINE__);
          run.part = ComponentIndex;
          run.inPlaceholder = true;
          run.quoting = false;
        }
      } else if (unit == '}') {
        if (!run.inPlaceholder) {
          run.components[run.part].push_back(unit);
          continue;
        }
        Close(arguments, run.out, run.components, run.part);
        if (runs.size() > 1) {
          EndNestedRun(runs);
          continue;
        }
        for (int i = 0; i <= run.part; ++i) run.components[i].clear();
        run.part = 0;
        run.inPlaceholder = false;
      } else if (unit == ',') {
        if (!run.inPlaceholder)
          run.components[run.part].push_back(unit);
        else if (run.part < kComponentCount - 1)
          ++run.part;
      } else {
        run.components[run.part].push_back(unit);
      }
    }
    // At the end of the pattern every open run writes its current component.
    while (runs.size() > 1) {
      Run& run = runs.back();
      run.out += run.components[run.part];
      EndNestedRun(runs);
    }
    Run& outer = runs.back();
    outer.out += outer.components[outer.part];
    return std::move(outer.out);
  }

  // The innermost run's output joins the enclosing run's current component.
  static void EndNestedRun(std::vector<Run>& runs) {
    const UString result = std::move(runs.back().out);
    runs.pop_back();
    Run& enclosing = runs.back();
    enclosing.components[enclosing.part] += result;
  }

  void Close(const Arguments& arguments, UString& out, UString components[kComponentCount], int part) {
    out += components[ComponentText];
    std::uint64_t index = 0;
    if (!ParseUnsignedText(components[ComponentIndex], index) || index >= arguments.count) {
      AssertFailed("false", kSource, __LINE__);
      out.push_back('{');
      out += components[ComponentIndex];
      out.push_back('}');
      return;
    }
    const FormatArgument& argument = arguments.values[index];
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
