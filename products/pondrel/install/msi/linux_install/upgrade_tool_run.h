#pragma once
// Runs the agent's upgrade tool for one workflow after an upgrade, with a
// progress window in the text interface, and logs what it reports.
#include <string>

#include "core/common/error.h"

// The run's result (success is the empty error); errors while the tool is
// found or started are thrown.
Common::Error RunUpgradeTool(const std::string& workflow, const std::string& previousVersion);
