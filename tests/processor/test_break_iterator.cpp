/*
 * Checks where the iterator types 0, 1 and 2 place boundaries in a text, and how an unknown type
 * is refused. Boundaries does the walk: SetText first, then Current for as long as IsValid holds,
 * with Next in between.
 */
#include "processor/break_iterator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/processor/assert_capture.h"
#include "tests/processor/text_helpers.h"

namespace {

class BreakIteratorTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { UseEnglishLocaleAndUtc(); }
};

std::vector<int> Boundaries(int type, const std::string& text) {
  auto iterator = Processor::CreateBreakIterator(type);
  EXPECT_TRUE(iterator);
  std::vector<int> out;
  if (!iterator) return out;
  iterator->SetText(U(text));
  // The guard ends the walk after 100 steps, so an iterator that never becomes invalid fails the
  // comparison instead of hanging the test.
  for (int guard = 0; iterator->IsValid() && guard < 100; ++guard, iterator->Next()) out.push_back(iterator->Current());
  return out;
}

TEST_F(BreakIteratorTest, WalksItsBoundaries) {
  const struct {
    int type;
    const char* text;
    std::vector<int> boundaries;
  } cases[] = {
      {2, "/usr/lib", {0, 4, 8}},        {2, "a/b", {0, 1, 3}},          {2, "a\\b", {0, 3}}, {2, "", {}},
      {1, "hello world", {0, 5, 6, 11}}, {0, "hello world", {0, 6, 11}},
  };
  for (const auto& c : cases) EXPECT_EQ(Boundaries(c.type, c.text), c.boundaries) << c.type << " " << c.text;
}

TEST_F(BreakIteratorTest, UnknownTypeAndPathPrevious) {
  EXPECT_FALSE(Processor::CreateBreakIterator(3));
  AssertCapture capture;
  auto path = Processor::CreateBreakIterator(2);
  path->SetText(U("a/b"));
  path->Next();
  // Next moved from 0 to 1; a path iterator cannot step back, so this reports and stays at 1.
  path->Previous();
  EXPECT_EQ(path->Current(), 1);
  EXPECT_EQ(capture.Take(),
            std::vector<std::string>{"Assertion failed: false, file processor/break_iterator, line 149"});
}

}  // namespace
