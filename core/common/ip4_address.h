#pragma once
// A four-part number, printed "%u.%u.%u.%u" with each part's full value
// (the parts are not cut to bytes): four-part product versions use it.
#include <cstdint>
#include <cstdio>
#include <string>

class Ip4Address {
 public:
  Ip4Address(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) : m_parts{a, b, c, d} {}

  std::string ToString() const {
    char text[48];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", m_parts[0], m_parts[1], m_parts[2], m_parts[3]);
    return text;
  }

  std::uint32_t Part(int index) const { return m_parts[index]; }

 private:
  std::uint32_t m_parts[4];
};
