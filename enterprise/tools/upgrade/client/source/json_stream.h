#pragma once
// Cuts the upgrade tool's standard output into top-level JSON objects and
// hands each one that parses to a consumer. Text between objects is dropped.
// Whatever the bytes, Write takes them all and never fails or throws.
#include <cstdint>
#include <string>

#include "core/include/file/file.h"
#include "enterprise/tools/upgrade/client/source/ipc_bridge.h"

namespace EnterpriseUpgrade {

// Tool output is outside input: an object that grows beyond this is dropped
// (its bytes are counted through to its end, so framing goes on after it).
inline constexpr std::uint64_t kMaxJsonObjectBytes = 64ull << 20;

class JsonStream : public o_file {
 public:
  // The consumer is not owned and must outlive the stream.
  explicit JsonStream(JsonConsumer* consumer);
  using o_file::Write;
  void Write(const void* data, std::uint64_t size, std::uint64_t& count) override;
  void Flush() override {}

 private:
  enum State : int { kOutside = 0, kInObject = 1, kInString = 2 };
  void Append(char byte);
  void ProcessObject();

  JsonConsumer* m_consumer;
  State m_state = kOutside;
  std::int64_t m_depth = 0;  // open braces; 64 bits, as a tool may send billions of them
  bool m_escape = false;
  bool m_overflow = false;  // the current object went over the cap
  std::string m_buffer;
};

}  // namespace EnterpriseUpgrade
