// Peers of the backup and restore requests: a sink that records every chunk
// as (type, payload), a source that replays chunks, and a progress object
// that cancels or answers on a script. Helpers build chunk payloads.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/file/backup.h"
#include "core/file/unix/posixsp.h"

struct Chunk {
  uint8_t type;
  std::string payload;
  bool operator==(const Chunk& other) const { return type == other.type && payload == other.payload; }
};

// Gives test failures a readable form: type 2 with payload "A" prints as {2,41}. The type goes
// through int because a uint8_t would print as a character, and the bytes are unsigned so that the
// shift cannot give a negative index.
inline std::ostream& operator<<(std::ostream& out, const Chunk& c) {
  out << "{" << int(c.type) << ",";
  for (unsigned char b : c.payload) {
    static const char hex[] = "0123456789abcdef";
    out << hex[b >> 4] << hex[b & 15];
  }
  return out << "}";
}

// Little-endian payload bytes.
class Bytes {
 public:
  Bytes& U8(uint8_t v) { return Put(v, 1); }
  Bytes& U16(uint16_t v) { return Put(v, 2); }
  Bytes& U32(uint32_t v) { return Put(v, 4); }
  Bytes& U64(uint64_t v) { return Put(v, 8); }
  Bytes& Raw(const std::string& s) {
    m_s += s;
    return *this;
  }
  // Writes one 16-bit unit per character with no terminator: "ab" becomes 61 00 62 00.
  Bytes& Wide(const std::string& ascii) {
    for (char c : ascii) U16(uint16_t(uint8_t(c)));
    return *this;
  }
  operator std::string() const { return m_s; }
  const std::string& str() const { return m_s; }

 private:
  // Appends the low n bytes of v, lowest first, whatever the host's byte order: U16(0x1234) adds
  // 34 12.
  Bytes& Put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) m_s.push_back(char(uint8_t(v >> (8 * i))));
    return *this;
  }
  std::string m_s;
};

// Records chunks; can refuse one chunk type or fail writing after a number
// of buffers.
class RecordingSink : public BackupChunkSink {
 public:
  class Writer : public BackupChunkWriter {
   public:
    // The chunk is recorded on creation, so one that never gets a buffer still appears, with an
    // empty payload.
    Writer(RecordingSink& sink, uint8_t type) : m_sink(sink) { m_sink.chunks.push_back({type, {}}); }
    std::unique_ptr<raw_data> GetBuffer(size_t size) override { return std::make_unique<raw_data>(size, 8); }
    void WriteBuffer(std::unique_ptr<raw_data> buffer) override {
      // Appends to the newest chunk, not to one remembered by this writer. A writer must therefore
      // be done before the next is created, or its bytes would land in the later chunk.
      m_sink.chunks.back().payload.append(reinterpret_cast<const char*>(buffer->Payload()), buffer->length);
    }

   private:
    RecordingSink& m_sink;
  };
  std::unique_ptr<BackupChunkWriter> CreateChunkWriter(uint8_t type) override {
    return std::make_unique<Writer>(*this, type);
  }
  std::vector<Chunk> chunks;
};

// A reader over a string.
class StringReader : public i_file {
 public:
  explicit StringReader(std::string data) : m_data(std::move(data)) {}
  // Hands out what is left, up to size: 7 bytes read in fives give 5, 2, then 0 for the end. A
  // held failure also gives 0 and keeps the position.
  void Read(void* buffer, uint64_t size, uint64_t& count) override {
    count = 0;
    if (HoldsFailure()) return;
    const uint64_t left = m_data.size() - m_at;
    count = size < left ? size : left;
    std::memcpy(buffer, m_data.data() + m_at, size_t(count));
    m_at += size_t(count);
  }
  using i_file::Read;

 private:
  std::string m_data;
  size_t m_at = 0;
};

class ReplayingSource : public RestoreChunkSource {
 public:
  explicit ReplayingSource(std::vector<Chunk> chunks) : m_chunks(std::move(chunks)) {}
  // Null marks the end of the list, and type is then left unset. Each reader gets its own copy of
  // the payload, so it does not depend on this object's lifetime.
  std::unique_ptr<i_file> NextChunk(uint8_t& type) override {
    if (m_next == m_chunks.size()) return nullptr;
    type = m_chunks[m_next].type;
    return std::make_unique<StringReader>(m_chunks[m_next++].payload);
  }

 private:
  std::vector<Chunk> m_chunks;
  size_t m_next = 0;
};

// cancelAt: the IsCancelled call (counted from 1) that says yes; 0 never.
class ScriptedProgress : public BackupProgress {
 public:
  explicit ScriptedProgress(int cancelAt = 0, int answer = 2) : m_cancelAt(cancelAt), m_answer(answer) {}
  void ReportProgress(uint64_t bytes) override { reports.push_back(bytes); }
  // Compares for equality, so yes is said once: with cancelAt 3 the answers are no, no, yes, no.
  // Counting starts at 1, so 0 is not matched.
  bool IsCancelled() override { return ++m_asked == m_cancelAt; }
  // Keeps the codes of the latest failure but appends the paths, so askedPath is a single path
  // only while asked is 1. Units are narrowed to char, which suits ASCII names.
  int AskAboutFailure(const Common::Error& error, const unsigned short* path) override {
    askedCode = error.GetCode();
    askedReasonCode = error.GetReason().GetCode();
    for (; path && *path; ++path) askedPath.push_back(char(*path));
    ++asked;
    return m_answer;
  }
  std::vector<uint64_t> reports;
  int asked = 0;
  uint32_t askedCode = 0;
  uint32_t askedReasonCode = 0;
  std::string askedPath;

 private:
  int m_cancelAt;
  int m_answer;
  int m_asked = 0;
};

inline Common::UString Wide(const std::string& s) { return Common::UString(s.begin(), s.end()); }

// Runs "BKUP" of name (empty: the directory itself) and returns the pending
// error of the directory.
inline Common::Error Backup(posix_dir& dir, const std::string& name, BackupChunkSink* sink, BackupProgress* progress,
                            uint32_t flags = 0) {
  // Must outlive the IOCTL call, because request.name points into it.
  const Common::UString wide = Wide(name);
  BackupIoctlRequest request{};
  request.code = FileRequestCode("BKUP");
  request.sink = sink;
  request.progress = progress;
  request.flags = flags;
  request.name = name.empty() ? nullptr : wide.c_str();
  dir.IOCTL(&request);
  // Takes the error off the directory, so the same object can serve the next request.
  return TakeFileError(dir);
}

inline Common::Error Restore(posix_dir& dir, const std::string& name, std::vector<Chunk> chunks,
                             BackupProgress* progress = nullptr, uint32_t flags = 0) {
  const Common::UString wide = Wide(name);
  // Lives on this stack frame and is lent to the request by pointer, so it has to last until IOCTL
  // returns.
  ReplayingSource source(std::move(chunks));
  BackupIoctlRequest request{};
  request.code = FileRequestCode("RSTR");
  request.source = &source;
  request.progress = progress;
  request.flags = flags;
  request.name = wide.c_str();
  dir.IOCTL(&request);
  return TakeFileError(dir);
}

// Chunk builders.
inline Chunk PosixRecord(uint32_t kind, uint32_t mode, int32_t uid = 0, int32_t gid = 0, uint32_t size = 20,
                         const std::string& extra = {}) {
  // The size field is written as passed, not computed, so a test can state a length that disagrees
  // with the record. The default 20 covers the five 32-bit fields without extra.
  return {BACKUP_CHUNK_POSIX, Bytes().U32(size).U32(kind).U32(uint32_t(uid)).U32(uint32_t(gid)).U32(mode).Raw(extra)};
}
inline Chunk DataChunk(const std::string& data) { return {BACKUP_CHUNK_DATA, data}; }
// The name length counts its terminating zero. Name "user.a" with value "xyz" gives lengths 7 and
// 3, and 2 + 8 + 7 + 3 = 20 bytes in all.
inline std::string XattrRecord(const std::string& name, const std::string& value) {
  return Bytes().U16(uint16_t(name.size() + 1)).U64(value.size()).Raw(name).U8(0).Raw(value);
}
// A 20-byte header (4 + 4 + 8 + 4), then name and content. The name length is in bytes, so a
// three-character name built with Bytes::Wide counts as 6.
inline std::string WinntStream(uint32_t id, const std::string& name, const std::string& content) {
  return Bytes().U32(id).U32(0).U64(content.size()).U32(uint32_t(name.size())).Raw(name).Raw(content);
}
