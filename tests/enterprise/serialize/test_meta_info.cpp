// The serialization tables that start-up builds, read in a probe child.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/core/common/probe_runner.h"

// Runs the meta-info probe as a child process and reads its printed tables back, so they are seen
// as a fresh process has them. Output lines are sorted by prefix into types and properties; types
// are then checked by number, form and position, properties as one whole list.
TEST(MetaInfo, StartUpBuildsOneTraitPerTypeAndTheLogonProperties) {
  const ProbeResult probe = RunProbe(META_INFO_PROBE, {}, {});
  ASSERT_TRUE(probe.Exited(0)) << probe.err;
  std::istringstream lines(probe.out);
  std::string line;
  std::vector<std::string> types, properties;
  while (std::getline(lines, line)) {
    if (line.rfind("type ", 0) == 0) types.push_back(line.substr(5));
    if (line.rfind("property ", 0) == 0) properties.push_back(line.substr(9));
  }
  ASSERT_EQ(types.size(), 151u);
  for (const std::string& type : types) {
    const std::string name = type.substr(0, type.find(' '));
    // The name ends at the first space and must come back as the trait's argument, as in
    // "AccessManagement::Logon 1 Is/StringValue/AccessManagement::Logon".
    EXPECT_EQ(type, name + " 1 Is/StringValue/" + name);
  }
  // Fixed positions pin the order of the table: a type added near the front shifts the later ones.
  EXPECT_EQ(types.front().substr(0, types.front().find(' ')), "Connectivity::Logon");
  EXPECT_EQ(types[1].substr(0, types[1].find(' ')), "ConfigurationManagement::TraceConfiguration");
  EXPECT_EQ(types[80].substr(0, types[80].find(' ')), "ConfigurationManagement::HypervisorAConfiguration");
  EXPECT_EQ(types[81].substr(0, types[81].find(' ')), "ConfigurationManagement::HypervisorARegistry");
  EXPECT_EQ(types[107].substr(0, types[107].find(' ')), "ScheduleManagement::TimeOfDay");
  EXPECT_EQ(types.back().substr(0, types.back().find(' ')), "AccessManagement::Logon");
  EXPECT_EQ(properties, (std::vector<std::string>{"Password 1 Obscured/NilValue/[]", "User 1 Obscured/NilValue/[]"}));
  EXPECT_NE(probe.out.find("lookup Domain none"), std::string::npos);
}
