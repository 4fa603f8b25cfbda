/*
 * Creates GUIDs from random bytes and converts them to and from text. GuidToString is built on
 * GuidToText, while GuidFromString and IsGuidLayout check their input separately and by different
 * rules.
 */
#include "core/common/guid.h"

#include <cstdio>
#include <cstring>

#include "core/common/assert.h"
#include "core/common/random.h"

namespace {
const char kFile[] = "core/common/guid";

bool IsLayoutChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

bool GuidGenerate(Common::Guid& guid, bool flag) {
  if (flag) {
    AssertFailed("false", kFile, 56);
    return false;
  }
  ReadRandomBytes(&guid, sizeof guid, false);
  // Only the top bits are fixed, the rest stays random: 0xFF becomes 0xBF here, and 0xFFFF becomes
  // 0x4FFF in Data3 below.
  guid.Data4[0] = std::uint8_t((guid.Data4[0] & 0x3F) | 0x80);
  guid.Data3 = std::uint16_t((guid.Data3 & 0x0FFF) | 0x4000);
  return true;
}

void GuidToText(char text[37], const Common::Guid& guid) {
  std::snprintf(text, 37, "%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X", unsigned(guid.Data1), guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
}

std::string GuidToString(const Common::Guid& guid) {
  char text[37];
  GuidToText(text, guid);
  return text;
}

bool GuidFromString(Common::Guid& guid, const char* text) {
  if (!text) {
    AssertFailed("t", kFile, 88);
    return false;
  }
  unsigned int d1;
  unsigned short d2, d3;
  unsigned int b[8];
  // All 11 fields must be read. They go into locals first, so a partial match does not touch guid.
  if (std::sscanf(text, "%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                  &b[4], &b[5], &b[6], &b[7]) != 11)
    return false;
  guid.Data1 = d1;
  guid.Data2 = d2;
  guid.Data3 = d3;
  for (int i = 0; i < 8; ++i) guid.Data4[i] = std::uint8_t(b[i]);
  return true;
}

// Passing this test does not mean that GuidFromString can read the text: braces, spaces as
// separators and letters beyond F are accepted here.
bool IsGuidLayout(const char* text) {
  if (!text) return false;
  std::size_t length = std::strlen(text);
  if (length == 38) {
    if (text[0] != '{' || text[37] != '}') return false;
    ++text;
  } else if (length != 36) {
    return false;
  }
  // 32 characters and 4 separators make up the 36 that the length test has ensured, so the loop
  // stays inside the text.
  static const int kGroups[] = {8, 4, 4, 4, 12};
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (*text != '-' && *text != ' ') return false;
      ++text;
    }
    for (int i = 0; i < kGroups[g]; ++i, ++text)
      if (!IsLayoutChar(*text)) return false;
  }
  return true;
}
