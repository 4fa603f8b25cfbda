/*
 * Walks the boundaries of a text behind one interface, with ICU finding line and word boundaries
 * and a plain scan finding path separators. Both kinds keep their own copy of the text and their
 * own position, which SetText puts back to 0. A walk calls SetText first, then reads Current and
 * calls Next while IsValid holds.
 */
#include "processor/break_iterator.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/common/assert.h"

namespace Processor {
namespace {

class ICUBreakIterator final : public BreakIterator {
 public:
  // Takes ownership: the ICU iterator is deleted together with this object.
  explicit ICUBreakIterator(icu::BreakIterator* iterator) : m_iterator(iterator) {}

  void Previous() override {
    // Stepping back from the start gives DONE. From then on neither direction moves until SetText
    // is called again.
    if (m_iterator && m_position != icu::BreakIterator::DONE) m_position = m_iterator->previous();
  }
  void Next() override {
    if (m_iterator && m_position != icu::BreakIterator::DONE) m_position = m_iterator->next();
  }
  bool IsValid() override { return m_iterator && m_position != icu::BreakIterator::DONE; }
  void SetText(const String& text) override {
    // ICU walks the string it is given in place, so the wrapper keeps it.
    m_text = icu::UnicodeString(reinterpret_cast<const char16_t*>(text.Terminated()),
                                static_cast<std::int32_t>(text.Length()));
    if (m_iterator) m_iterator->setText(m_text);
    m_position = 0;
  }
  std::int32_t Current() override { return m_position; }

 private:
  icu::UnicodeString m_text;  // outlives the iterator that walks it
  std::unique_ptr<icu::BreakIterator> m_iterator;
  std::int32_t m_position = 0;
};

class PathBreakIterator final : public BreakIterator {
 public:
  void Previous() override { AssertFailed("false", "processor/break_iterator", 149); }
  void Next() override {
    const std::size_t length = m_text.Length();
    // The search starts one past the current position, so the separator already reached is not
    // found again. "/a/bc" gives 0, 2, 5 and then 6, which IsValid rejects.
    if (m_position + 1 >= length) {
      ++m_position;
      return;
    }
    std::size_t at = m_position + 1;
    while (at < length && m_text[at] != '/') ++at;
    m_position = static_cast<std::uint32_t>(at);
  }
  // The position equal to the length is valid, as the end of the text is its last boundary. An
  // empty text has none.
  bool IsValid() override { return !m_text.IsEmpty() && m_position <= m_text.Length(); }
  void SetText(const String& text) override {
    m_text = text;
    m_position = 0;
  }
  std::int32_t Current() override { return static_cast<std::int32_t>(m_position); }

 private:
  String m_text;
  std::uint32_t m_position = 0;
};

}  // namespace

std::unique_ptr<BreakIterator> CreateBreakIterator(std::int32_t type) {
  if (type == 2) return std::make_unique<PathBreakIterator>();
  if (type != 0 && type != 1) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  icu::BreakIterator* iterator = type == 0 ? icu::BreakIterator::createLineInstance(icu::Locale::getDefault(), status)
                                           : icu::BreakIterator::createWordInstance(icu::Locale::getDefault(), status);
  // ICU warnings, such as a fallback to another locale's data, are not failures and pass this
  // test.
  if (U_FAILURE(status)) {
    delete iterator;
    return nullptr;
  }
  if (!iterator) return nullptr;
  return std::make_unique<ICUBreakIterator>(iterator);
}

}  // namespace Processor
