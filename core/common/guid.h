#pragma once
// GUIDs: random version-4 identifiers, their text form and its parsing.
#include <cstdint>
#include <string>

namespace Common {
struct Guid {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
}  // namespace Common

// A new random GUID (version 4, variant 10). A true flag is not supported.
bool GuidGenerate(Common::Guid& guid, bool flag);
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case, no braces.
void GuidToText(char text[37], const Common::Guid& guid);
std::string GuidToString(const Common::Guid& guid);
// Reads the text form (either case); leaves guid unchanged on failure.
bool GuidFromString(Common::Guid& guid, const char* text);
// True for 8-4-4-4-12 letters and digits separated by "-" or " ", optionally
// enclosed in braces.
bool IsGuidLayout(const char* text);
