#pragma once
// Whether the host is Virtuozzo, and whether its virtualization SDK is too
// old for the agent of Virtuozzo hosts.
#include <vector>

#include "core/common/ustring.h"

bool IsVirtuozzo();

// True on Virtuozzo when YUM reports the SDK at version 6.9 or older; a
// missing SDK is not outdated.
bool IsParallelsSdkOutdated();

// The parts of `text` between the separators.
std::vector<Common::UString> SplitBySeparators(const Common::UString& text,
                                               const std::vector<Common::UString>& separators);
