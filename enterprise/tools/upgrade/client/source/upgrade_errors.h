#pragma once
// Error codes of the upgrade-tool client (module 0x28C).
#include <cstdint>

namespace EnterpriseUpgrade {

enum UpgradeErrorCode : std::uint32_t {
  ERROR_AT_EXIT_DETAILS = 0x28C0002,      // "ProcessResult": the tool's exit code and standard error
  ERROR_INTERRUPTED = 0x28C0003,          // completion status 3
  ERROR_ACTIONS_FAILED = 0x28C0004,       // completion status 1
  ERROR_UNKNOWN_STATUS = 0x28C0005,       // no usable completion report
  ERROR_LOCATION_UNRESOLVED = 0x28C0006,  // the tool's path is not known or not there
};

}  // namespace EnterpriseUpgrade
