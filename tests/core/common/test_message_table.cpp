/*
 * Parses the built-in message image by hand and compares it with what the lookup functions return.
 * The image holds its total size in the first word, the stamp in the second, a table of offsets
 * from byte 8 and then the texts. The current image and the first-use hook are shared state, so
 * the test that changes them also puts them back.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/common/resource/message_table.h"

namespace {

// Copies the bytes because p may not be aligned for a 32-bit read; the word is taken in the
// machine's own byte order.
std::uint32_t Word(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

const char16_t* AsU16(const unsigned short* p) { return reinterpret_cast<const char16_t*>(p); }

TEST(MessageTable, FirstIdGivesFirstEnglishText) {
  const unsigned char* image = GetBuiltinMessageImage();
  ASSERT_EQ(GetCurrentMessageImage(), image);
  // An id is the byte position of its table slot, 8 + 4 * k for entry k. The value in the slot
  // counts from byte 8, not from the image start.
  EXPECT_EQ(MSG_STACK_LOGGING_FROM.offset, 8u);
  // Entry 0 points to the first byte after the table.
  EXPECT_EQ(8u + Word(image + 8), 8u + 4u * kMessageCount);
  EXPECT_EQ(std::u16string(AsU16(GetMessageText(MSG_STACK_LOGGING_FROM))), u"Stack logging from '{0}'");
  EXPECT_EQ(Word(image + 4), 4358u);
  EXPECT_EQ(GetMessageTableStamp(), 4358u);
}

TEST(MessageTable, NarrowMessageIsEightBitText) {
  const char* text = GetMessageText(MSG_CODEPAGE_WINDOWS_1252);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "windows-1252");
  // Narrow texts follow every wide text of the pool.
  const unsigned char* image = GetBuiltinMessageImage();
  EXPECT_GT(reinterpret_cast<const unsigned char*>(text),
            reinterpret_cast<const unsigned char*>(GetMessageText(MSG_STACK_LOGGING_FROM)));
  EXPECT_LT(reinterpret_cast<const unsigned char*>(text) - image, static_cast<std::ptrdiff_t>(Word(image)));
}

TEST(MessageTable, EveryTextEndsInsideTheImage) {
  const unsigned char* image = GetBuiltinMessageImage();
  const std::uint32_t total = Word(image);
  // The loop below indexes the kinds by entry number, so there must be one character for each
  // message.
  ASSERT_EQ(std::strlen(kMessageKinds), kMessageCount);
  const unsigned char* last_end = nullptr;
  for (std::uint32_t k = 0; k < kMessageCount; ++k) {
    const std::uint32_t id = 8 + 4 * k;
    const auto* text = static_cast<const unsigned char*>(GetMessageTextRaw(id));
    ASSERT_GE(text, image + 8 + 4 * kMessageCount) << id;
    std::size_t at = static_cast<std::size_t>(text - image);
    // A wide text ends at two zero bytes on an even position. A single zero does not end it, as
    // 'A' is stored with one zero byte.
    if (kMessageKinds[k] == 'W') {
      ASSERT_EQ(at % 2, 0u) << id;
      while (at + 1 < total && (image[at] | image[at + 1]) != 0) at += 2;
      // Position at + 1 is the terminator's second byte, so the whole terminator lies inside the
      // image.
      ASSERT_LT(at + 1, total) << id;
      at += 2;
    } else {
      while (at < total && image[at] != 0) ++at;
      ASSERT_LT(at, total) << id;
      ++at;
    }
    // Keeps the furthest end seen rather than the end of the last entry, because table order need
    // not be the order of the texts.
    if (image + at > last_end) last_end = image + at;
  }
  // The image ends with the last text.
  EXPECT_EQ(last_end, image + total);
}

TEST(MessageTable, LookupFollowsTheCurrentImageAndHook) {
  // Static, so the hook can count without capturing anything.
  static int calls = 0;
  SetMessageFirstUseHook([] { ++calls; });
  (void)GetMessageText(MSG_LOCALE_EN_US);
  // The second lookup runs with the hook cleared and must leave the count at 1.
  SetMessageFirstUseHook(nullptr);
  (void)GetMessageText(MSG_LOCALE_EN_US);
  EXPECT_EQ(calls, 1);

  // Without a current image a lookup gives null. The built-in image is set again afterwards
  // because other tests read it.
  SetCurrentMessageImage(nullptr);
  EXPECT_EQ(GetMessageText(MSG_LOCALE_EN_US), nullptr);
  SetCurrentMessageImage(GetBuiltinMessageImage());
  EXPECT_STREQ(GetMessageText(MSG_LOCALE_EN_US), "en_US");
}

}  // namespace
