// Any bytes, cut into any pieces, through the upgrade tool's message stream
// and the bridge to a recording receiver. Each piece is one length byte and
// up to that many bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "enterprise/tools/upgrade/client/source/json_stream.h"
#include "tests/enterprise/tools/upgrade/client/recording_ipc_control.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto recording = std::make_shared<UpgradeTesting::Recording>();
  EnterpriseUpgrade::IpcBridge bridge(recording, recording.get());
  EnterpriseUpgrade::JsonStream stream(&bridge);
  std::size_t at = 0;
  while (at < size) {
    const std::size_t length = data[at++];
    const std::size_t piece = length < size - at ? length : size - at;
    std::uint64_t written = 0;
    stream.Write(data + at, piece, written);
    if (written != piece) __builtin_trap();
    at += piece;
  }
  return 0;
}
