#pragma once
// The steps of CreateUpgradeToolControl after the tool has been found, for
// the library's own use and its tests.
#include "enterprise/tools/upgrade/client/source/api.h"

namespace EnterpriseUpgrade {

// The tool's argument vector: the path, one "--workflow=" per workflow, then
// "--stage=", "--logging-gate=" and "--previous-version=" when set.
std::vector<Common::UString> BuildUpgradeToolArguments(const Common::UString& path, const UpgradeToolParams& params);

// Starts the tool at `path` (no shell, standard input on the null device).
std::shared_ptr<UprageToolControl> StartUpgradeTool(const Common::UString& path, const UpgradeToolParams& params,
                                                    std::shared_ptr<IpcControl> receiver);

}  // namespace EnterpriseUpgrade
