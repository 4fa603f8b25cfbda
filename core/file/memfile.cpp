/*
 * Keeps a file's bytes in one growing string and a signed position that reads, writes and seeks
 * share. Seeks accept any position, and it is checked when data is moved: reads stop at the end of
 * the contents, writes at the size limit, both reporting the shortfall through the count. Failed
 * allocations become pending errors, and while one is pending, reads, writes and truncation do
 * nothing.
 */
#include "core/file/memfile.h"

#include <cstring>
#include <new>
#include <string>

#include "core/common/resource/message_table.h"

namespace {

const char kFile[] = "core/file/memfile";

class MemoryFileImpl final : public Common::MemoryFile {
 public:
  // std::string::data never returns null, so the empty case needs its own test.
  const void* GetData() override { return m_contents.empty() ? nullptr : m_contents.data(); }

  // Positions of 2^63 and above become negative here; Read and Write then move nothing.
  std::uint64_t Seek(std::uint64_t position) override {
    m_position = static_cast<std::int64_t>(position);
    return position;
  }
  std::uint64_t SeekCurrent(std::int64_t delta) override {
    // Added as unsigned numbers, because signed overflow is undefined. Position 5 with delta -8
    // gives -3, returned as 2^64 - 3.
    m_position = static_cast<std::int64_t>(static_cast<std::uint64_t>(m_position) + static_cast<std::uint64_t>(delta));
    return static_cast<std::uint64_t>(m_position);
  }
  std::uint64_t SeekEnd(std::int64_t delta) override {
    m_position = static_cast<std::int64_t>(m_contents.size() + static_cast<std::uint64_t>(delta));
    return static_cast<std::uint64_t>(m_position);
  }
  std::uint64_t Size() override { return m_contents.size(); }

  void Read(void* buffer, std::uint64_t length, std::uint64_t& count) override {
    count = 0;
    if (HoldsFailure() || length == 0 || m_position < 0) return;
    const auto position = static_cast<std::uint64_t>(m_position);
    // At or behind the end is no error: count stays 0 and the position does not move.
    if (position >= m_contents.size()) return;
    const std::uint64_t n = std::min<std::uint64_t>(length, m_contents.size() - position);
    std::memcpy(buffer, m_contents.data() + position, n);
    m_position += static_cast<std::int64_t>(n);
    count = n;
  }

  void Write(const void* data, std::uint64_t length, std::uint64_t& count) override {
    count = 0;
    if (HoldsFailure() || length == 0) return;
    if (m_position < 0 || static_cast<std::uint64_t>(m_position) >= Common::kMemoryFileLimit) return;
    const auto position = static_cast<std::uint64_t>(m_position);
    // Cannot underflow, as the position was found below the limit. Ten bytes written 4 before the
    // limit store 4, with count 4 and no error.
    const std::uint64_t n = std::min<std::uint64_t>(length, Common::kMemoryFileLimit - position);
    try {
      if (position + n > m_contents.size()) {
        // Grow first (zero bytes fill a gap before the position), so that a
        // failure leaves the contents as they were.
        m_contents.resize(position + n);
      }
    } catch (const std::bad_alloc&) {
      SetPendingError(NoMemory("Write", __LINE__));
      return;
    }
    std::memcpy(m_contents.data() + position, data, n);
    m_position += static_cast<std::int64_t>(n);
    count = n;
  }

  void Truncate(std::uint64_t length) override {
    // The position is left alone, so it may lie behind the new end; a later Write fills the gap
    // with zeros.
    if (HoldsFailure() || length == m_contents.size()) return;
    if (length > Common::kMemoryFileLimit) {
      SetPendingError(Common::Error(FILE_ERROR_WRITE, GetMessageText(MSG_FILE_WRITE_FAILED),
                                    Common::MakeErrorLocation(kFile, "Truncate", __LINE__)));
      return;
    }
    try {
      m_contents.resize(length);
    } catch (const std::bad_alloc&) {
      SetPendingError(NoMemory("Truncate", __LINE__));
    }
  }

 private:
  static Common::Error NoMemory(const char* function, std::uint32_t line) {
    return Common::Error(FILE_ERROR_NO_MEMORY, GetMessageText(MSG_FILE_NO_MEMORY),
                         Common::MakeErrorLocation(kFile, function, line));
  }

  std::string m_contents;  // std::string keeps a zero byte after the contents
  std::int64_t m_position = 0;
};

}  // namespace

// Gives null when there is no memory for the object.
Common::MemoryFile* CreateMemoryFile() { return new (std::nothrow) MemoryFileImpl; }
