#pragma once
// For test programs only: the shipped program never sets this, and nothing
// it reads (arguments, files, environment) can.

struct DistributionRule;

// Answers DetectDistribution with `rule` (kept by the caller) from now on;
// null makes the next call detect again from the rules and release files.
void SetDetectedDistribution(const DistributionRule* rule);
