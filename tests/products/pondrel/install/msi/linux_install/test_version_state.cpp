// The version state's rules, the upgrade kinds they give for this program,
// and which components an upgrade may offer.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "products/pondrel/install/msi/linux_install/version_state.h"

namespace {

// Stands as the current version in most rows below; its fourth number, 22750, is what makes an
// installed cloud 12.5 with another fourth number count as a different version.
const ProductVersion kThisBuild{DRAVEL_CLOUD, 12, 5, 22750};

// Gathers the six answers so that one comparison checks them together. The case rows fill it by
// position, so a reordered field would silently change the meaning of every row.
struct Kinds {
  bool fresh, change, qpn, unsupported, keeps, reuse;
  bool operator==(const Kinds&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it when a comparison fails, so the
// message names each flag.
std::ostream& operator<<(std::ostream& out, const Kinds& k) {
  return out << "fresh=" << k.fresh << " change=" << k.change << " qpn=" << k.qpn << " unsupported=" << k.unsupported
             << " keeps=" << k.keeps << " reuse=" << k.reuse;
}

// The calls must stay in the field order of Kinds, since the braces fill it by position.
Kinds KindsOf(const VersionState& state) {
  return {state.IsFreshInstall(),       state.IsVersionChange(),   state.IsSwitchToQpn(),
          state.IsUnsupportedUpgrade(), state.KeepsRegistration(), state.CanReuseRegistration()};
}

TEST(VersionState, RulesOverInstalledAndCurrentVersions) {
  struct Case {
    const char* what;
    ProductVersion installed, current;
    // Only the low byte matters: 1 lets a cloud product turned standalone keep its registration,
    // while 0x100 has a zero low byte and gives the same answers as 0.
    int remote;
    Kinds kinds;
  };
  // Flags read fresh, change, qpn, unsupported, keeps, reuse. A downgrade is a plain version
  // change, not an unsupported one, and the unsupported rows expect both registration answers to
  // be false. Standalone 12.0 to advanced 12.5 is the one row where the two differ: the
  // registration is not kept, yet it can be reused.
  const Case cases[] = {
      {"nothing installed", {DRAVEL_NONE, 0, 0, 0}, kThisBuild, 0, {true, false, false, false, false, false}},
      {"same version", kThisBuild, kThisBuild, 0, {false, false, false, false, false, false}},
      {"cloud 11.5", {DRAVEL_CLOUD, 11, 5, 100}, kThisBuild, 0, {false, true, false, false, true, true}},
      {"cloud 11.4", {DRAVEL_CLOUD, 11, 4, 100}, kThisBuild, 0, {false, true, false, true, false, false}},
      {"cloud 12.0", {DRAVEL_CLOUD, 12, 0, 1}, kThisBuild, 0, {false, true, false, false, true, true}},
      {"cloud downgrade from 13", {DRAVEL_CLOUD, 13, 0, 1}, kThisBuild, 0, {false, true, false, false, true, true}},
      {"standalone 12.0 to advanced 12.5",
       {DRAVEL_STANDALONE, 12, 0, 1},
       {DRAVEL_ADVANCED, 12, 5, 1},
       0,
       {false, true, false, false, false, true}},
      {"advanced 12.5 to qpn",
       {DRAVEL_ADVANCED, 12, 5, 1},
       {DRAVEL_QPN, 12, 5, 2},
       0,
       {false, true, true, false, true, true}},
      {"advanced 12.0 to qpn",
       {DRAVEL_ADVANCED, 12, 0, 1},
       {DRAVEL_QPN, 12, 5, 2},
       0,
       {false, true, true, true, false, false}},
      {"qpn to cloud", {DRAVEL_QPN, 12, 5, 1}, kThisBuild, 0, {false, true, false, true, false, false}},
      {"standalone 11 to standalone 12",
       {DRAVEL_STANDALONE, 11, 5, 1},
       {DRAVEL_STANDALONE, 12, 5, 1},
       0,
       {false, true, false, false, false, false}},
      {"cloud to standalone, remote install",
       {DRAVEL_CLOUD, 12, 0, 1},
       {DRAVEL_STANDALONE, 12, 5, 1},
       1,
       {false, true, false, false, true, true}},
      {"cloud to standalone, only the low byte of the remote flag counts",
       {DRAVEL_CLOUD, 12, 0, 1},
       {DRAVEL_STANDALONE, 12, 5, 1},
       0x100,
       {false, true, false, false, false, false}},
      {"advanced to standalone",
       {DRAVEL_ADVANCED, 12, 5, 1},
       {DRAVEL_STANDALONE, 12, 5, 1},
       1,
       {false, true, false, true, false, false}},
      {"two majors up", {DRAVEL_CLOUD, 10, 9, 1}, kThisBuild, 0, {false, true, false, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KindsOf(VersionState(c.installed, {}, c.current, c.remote)), c.kinds);
  }
}

// Sweeps editions and versions against a rule written out here independently of the class, so
// boundaries the table above skips are covered too. The loop over editions relies on their
// constants being consecutive integers.
TEST(VersionState, ThisBuildRefusesUnknownAdvancedQpnOldMajorsAnd11Point0To11Point4) {
  for (int edition = DRAVEL_UNKNOWN; edition <= DRAVEL_QPN; ++edition) {
    for (int major = 9; major <= 12; ++major) {
      for (int minor = 0; minor <= 6; ++minor) {
        // The fourth number 1 differs from 22750, so even cloud 12.5 is another version than this
        // build and never the same-version case.
        ProductVersion installed{edition, major, minor, 1};
        VersionState state(installed, {}, kThisBuild, 0);
        SCOPED_TRACE(testing::Message() << edition << " " << major << "." << minor);
        // For example, cloud 11.4 is refused and 11.5 is not, while with major 12 the minor number
        // plays no part.
        const bool refused = edition == DRAVEL_UNKNOWN || edition == DRAVEL_ADVANCED || edition == DRAVEL_QPN ||
                             major <= 10 || (major == 11 && minor <= 4);
        // With nothing installed there is no upgrade to refuse, so even 9.0 must not be reported
        // as unsupported.
        EXPECT_EQ(state.IsUnsupportedUpgrade(), edition != DRAVEL_NONE && refused);
        // Both registration answers come down to: a cloud product of another version.
        const bool otherCloud = edition == DRAVEL_CLOUD && !refused;
        EXPECT_EQ(state.KeepsRegistration(), otherCloud);
        EXPECT_EQ(state.CanReuseRegistration(), otherCloud);
      }
    }
  }
}

// The restriction applies only to a version change with a known component set: a fresh install,
// the same version or an empty set allows the component asked for.
TEST(VersionState, AnUpgradeOffersOnlyComponentsInstalledBefore) {
  const std::set<std::string> agentOnly = {"MorvantideAgent"};
  struct Case {
    ProductVersion installed;
    std::set<std::string> components;
    const char* id;
    bool allowed;
  };
  // Two rows go beyond plain membership. ZivezIdeROD is allowed from cloud 12.0 when
  // MorvantideAgent was installed, but not from 11.5, from advanced or without the agent.
  // VuzazoviduRozeziv admits ZorvaniCentralizedManagementServer, but not the other way round.
  const Case cases[] = {
      {{DRAVEL_NONE, 0, 0, 0}, agentOnly, "VudireZavezOrerivo", true},
      {kThisBuild, agentOnly, "VudireZavezOrerivo", true},
      {{DRAVEL_CLOUD, 12, 0, 1}, {}, "VudireZavezOrerivo", true},
      {{DRAVEL_CLOUD, 12, 0, 1}, agentOnly, "MorvantideAgent", true},
      {{DRAVEL_CLOUD, 12, 0, 1}, agentOnly, "VudireZavezOrerivo", false},
      {{DRAVEL_CLOUD, 12, 0, 1}, agentOnly, "ZivezIdeROD", true},
      {{DRAVEL_CLOUD, 11, 5, 1}, agentOnly, "ZivezIdeROD", false},
      {{DRAVEL_ADVANCED, 12, 0, 1}, agentOnly, "ZivezIdeROD", false},
      {{DRAVEL_CLOUD, 12, 0, 1}, {"Other"}, "ZivezIdeROD", false},
      {{DRAVEL_CLOUD, 11, 5, 1}, {"VuzazoviduRozeziv"}, "ZorvaniCentralizedManagementServer", true},
      {{DRAVEL_CLOUD, 11, 5, 1}, {"ZorvaniCentralizedManagementServer"}, "VuzazoviduRozeziv", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(VersionState(c.installed, c.components, kThisBuild, 0).IsComponentAllowed(c.id), c.allowed);
  }
}

}  // namespace
