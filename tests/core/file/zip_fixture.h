/*
 * Builds zip archives as strings and serves strings as files, so a test can make an archive,
 * damage chosen bytes and hand it to the reader without touching the disk. BuildZip writes the
 * records with the Put functions and notes their positions in a ZipLayout; tests then use the Set
 * and Get functions at those positions plus a field offset. BufferFile puts the result behind the
 * file interface that the reader expects. The data generators give the same bytes on each run, so
 * expected contents can be generated again instead of kept.
 */
#pragma once
// Zip archives built in memory for the zip reader's tests, and a
// random-access file over a byte string.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/include/file/file.h"

// A read-only random-access file over bytes held in memory.
class BufferFile : public ri_file {
 public:
  explicit BufferFile(std::string bytes) : m_bytes(std::move(bytes)) {}
  // Gives fewer bytes than asked near the end and none at it, without raising an error. While an
  // error is held, nothing is read and the position stays.
  void Read(void* buffer, uint64_t size, uint64_t& count) override {
    count = 0;
    if (HoldsFailure()) return;
    // The seeks accept positions past the end; without this comparison the subtraction would wrap
    // to a huge size.
    const uint64_t n = m_position < m_bytes.size() ? std::min<uint64_t>(size, m_bytes.size() - m_position) : 0;
    if (n) std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += n;
    count = n;
  }
  using i_file::Read;
  uint64_t Seek(uint64_t position) override { return m_position = position; }
  // A negative delta works through unsigned wrap-around: adding -4 as 2^64 - 4 moves back by four.
  uint64_t SeekCurrent(int64_t delta) override { return m_position += uint64_t(delta); }
  uint64_t SeekEnd(int64_t delta) override { return m_position = m_bytes.size() + uint64_t(delta); }

 private:
  std::string m_bytes;
  uint64_t m_position = 0;
};

struct ZipEntrySpec {
  std::string name;
  std::string data;
  uint16_t method = 8;      // 0 stored, 8 deflated, anything else written as stored bytes
  bool descriptor = false;  // flag bit 3, with zeros in the local header
};

// Positions of the records inside the archive, for corrupting them.
struct ZipLayout {
  std::vector<size_t> local;    // local headers
  std::vector<size_t> central;  // central-directory records
  size_t end = 0;               // end-of-central-directory record
};

inline void Put16(std::string& s, uint16_t v) { s.push_back(char(v & 0xff)), s.push_back(char(v >> 8)); }
inline void Put32(std::string& s, uint32_t v) { Put16(s, uint16_t(v)), Put16(s, uint16_t(v >> 16)); }
// Overwrites in place without changing the length; at + 1 must lie inside the string.
inline void Set16(std::string& s, size_t at, uint16_t v) { s[at] = char(v & 0xff), s[at + 1] = char(v >> 8); }
inline void Set32(std::string& s, size_t at, uint32_t v) {
  Set16(s, at, uint16_t(v)), Set16(s, at + 2, uint16_t(v >> 16));
}
inline void Set64(std::string& s, size_t at, uint64_t v) {
  Set32(s, at, uint32_t(v)), Set32(s, at + 4, uint32_t(v >> 32));
}
// The casts to uint8_t keep bytes from 0x80 up from being sign-extended into the high half.
inline uint16_t Get16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }
// Copies in the host's byte order, which matches Set32 on a little-endian machine; at needs no
// alignment.
inline uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
inline uint64_t Get64(const std::string& s, size_t at) { return Get32(s, at) | uint64_t(Get32(s, at + 4)) << 32; }

inline std::string RawDeflate(const std::string& data) {
  z_stream z{};
  // Negative window bits give a raw deflate stream without zlib's header and trailer, as zip
  // entries require.
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound leaves room for the worst case, so the single Z_FINISH call below can complete.
  std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A one-disk archive of the entries, followed by `comment` bytes of comment.
inline std::string BuildZip(const std::vector<ZipEntrySpec>& entries, size_t comment = 0, ZipLayout* layout = nullptr) {
  std::string zip, dir;
  ZipLayout l;
  for (const ZipEntrySpec& e : entries) {
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
    const std::string body = e.method == 8 ? RawDeflate(e.data) : e.data;
    const uint16_t flags = e.descriptor ? 8 : 0;
    const uint32_t offset = uint32_t(zip.size());
    l.local.push_back(zip.size());
    Put32(zip, 0x04034b50), Put16(zip, 20), Put16(zip, flags), Put16(zip, e.method), Put32(zip, 0);
    Put32(zip, e.descriptor ? 0 : crc), Put32(zip, e.descriptor ? 0 : uint32_t(body.size()));
    Put32(zip, e.descriptor ? 0 : uint32_t(e.data.size()));
    Put16(zip, uint16_t(e.name.size())), Put16(zip, 0);
    zip += e.name + body;
    if (e.descriptor)
      Put32(zip, 0x08074b50), Put32(zip, crc), Put32(zip, uint32_t(body.size())), Put32(zip, uint32_t(e.data.size()));
    // Positions in the directory count from its own start until the loop below adds the size of
    // everything before it.
    l.central.push_back(dir.size());
    Put32(dir, 0x02014b50), Put16(dir, 20), Put16(dir, 20), Put16(dir, flags), Put16(dir, e.method), Put32(dir, 0);
    Put32(dir, crc), Put32(dir, uint32_t(body.size())), Put32(dir, uint32_t(e.data.size()));
    Put16(dir, uint16_t(e.name.size())), Put16(dir, 0), Put16(dir, 0), Put16(dir, 0), Put16(dir, 0), Put32(dir, 0);
    Put32(dir, offset);
    dir += e.name;
  }
  const uint32_t dir_offset = uint32_t(zip.size());
  // If the local part takes 500 bytes, a record at 51 in the directory ends up at 551 in the
  // archive.
  for (size_t& c : l.central) c += dir_offset;
  zip += dir;
  l.end = zip.size();
  Put32(zip, 0x06054b50), Put16(zip, 0), Put16(zip, 0), Put16(zip, uint16_t(entries.size()));
  Put16(zip, uint16_t(entries.size())), Put32(zip, uint32_t(dir.size())), Put32(zip, dir_offset);
  Put16(zip, uint16_t(std::min<size_t>(comment, 0xffff)));
  zip += std::string(comment, 'c');
  if (layout) *layout = l;
  return zip;
}

// Data that deflate cannot shrink, and data that it can.
inline std::string Incompressible(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  // A linear congruential generator, of which bits 16 to 23 are used. Seed 1 steps to 1103527590,
  // whose byte there is 0xc6. Different seeds keep two entries from having equal data.
  for (char& c : s) seed = seed * 1103515245u + 12345u, c = char(seed >> 16);
  return s;
}
inline std::string Compressible(size_t n) {
  std::string s;
  while (s.size() < n) s += "line " + std::to_string(s.size()) + " of a rather repetitive text\n";
  s.resize(n);
  return s;
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
