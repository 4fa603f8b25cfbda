#pragma once
// For test programs only: the shipped program never sets this, and nothing
// it reads (arguments, files, environment) can.

struct DistributionRule;

// Makes `rule` the detected distribution of the process, in place of what
// "def_config" and the release files say (null: detection as shipped), and
// returns the one set before. The rule stays the caller's.
const DistributionRule* SetDetectedDistribution(const DistributionRule* rule);
