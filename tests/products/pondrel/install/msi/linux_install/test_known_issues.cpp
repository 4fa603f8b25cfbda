// Known-issue checks over a staged kernel, partition table and device nodes.
#include "products/pondrel/install/msi/linux_install/known_issues.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/distribution_test_seam.h"
#include "tests/products/pondrel/install/msi/linux_install/fake_system_probe.h"
#include "tests/products/pondrel/install/msi/linux_install/log_capture.h"
#include "tests/products/pondrel/install/msi/linux_install/recording_command_runner.h"

namespace {

// The tests append the issue number to this prefix.
const char kTracker[] = "https://tracker.zorvani.com/show_bug.cgi?id=";
// The two lines that precede the entries in /proc/partitions: the column titles and a blank line.
const char kPartitionsHead[] = "major minor  #blocks  name\n\n";

// One entry of the report. Several findings follow each other with nothing in between, so expected
// reports are built by joining these.
std::string Finding(const std::string& text) { return "* " + text + "\n"; }

// Changes only the release. Paths and files that the test staged in the probe stay in force from
// one call to the next.
std::string ReportFor(FakeSystemProbe& probe, const std::string& release) {
  probe.release = release;
  return BuildKnownIssuesReport();
}

}  // namespace

TEST(KnownIssues, KernelReleasesFireTheirChecks) {
  FakeSystemProbe probe;
  // Stands for UEFI firmware, which the 3.10.0-862 check requires. It is present for the whole
  // table and is removed afterwards to show that the check depends on it.
  probe.paths["/sys/firmware/efi"] = {0, 0};
  // The releases sit on both sides of each limit: 2.6.32-71 is reported while -70 and -279 are
  // not, and 3.8.13-44.1.3 is reported while 44.1.4 is not. Where two checks fire, as for
  // 2.6.18-128, the order of the findings is part of the expected text.
  struct Case {
    const char* release;
    std::string report;
  } cases[] = {
      {"2.6.32-71.el6.x86_64", Finding(kTracker + std::string("846023"))},
      {"2.6.32-279.el6", ""},
      {"2.6.32-70.el6", ""},
      // 164 counts for the first 2.6.18 check only with a second number of 2 or more.
      {"2.6.18-164.el5", Finding(kTracker + std::string("462150"))},
      {"2.6.18-164.2.1.el5", Finding(kTracker + std::string("539328")) + Finding(kTracker + std::string("462150"))},
      {"2.6.18-92.el5", Finding(kTracker + std::string("539328"))},
      {"2.6.18-128.el5", Finding(kTracker + std::string("539328")) + Finding(kTracker + std::string("462150"))},
      {"2.6.18-179.el5", ""},
      {"3.10.0-514.21.2.el7", Finding(kTracker + std::string("1463241"))},
      {"3.10.0-862.2.1.el7.x86_64", Finding(kTracker + std::string("1540061"))},
      {"3.10.0-862.el7", Finding(kTracker + std::string("1540061"))},
      {"3.10.0-862.3.2.el7.x86_64", ""},
      {"3.8.13-118.14.2.el6uek", Finding("https://kb.zorvani.com/content/62921")},
      {"3.8.13-44.1.3.el6uek.x86_64", Finding("https://kb.zorvani.com/content/62921")},
      {"3.8.13-44.1.4.el6uek", ""},
      {"6.1.0-13-amd64", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReportFor(probe, c.release), c.report) << c.release;
  // Without UEFI firmware the 3.10.0-862 check stays quiet.
  probe.paths.clear();
  EXPECT_EQ(ReportFor(probe, "3.10.0-862.2.1.el7.x86_64"), "");
  // A release that cannot be read finds nothing.
  EXPECT_EQ(ReportFor(probe, ""), "");
}

TEST(KnownIssues, LvmOnA24Kernel) {
  FakeSystemProbe probe;
  // The lvma entry is what marks LVM here. The same table under a 2.6 kernel must give an empty
  // report, so both the entry and the 2.4 release are needed.
  probe.files["/proc/partitions"] = std::string(kPartitionsHead) + "   3     0   1000 hda\n  58     0   2048 lvma\n";
  EXPECT_EQ(ReportFor(probe, "2.4.21-4.EL"),
            Finding("LVM volumes are detected. Please refer to https://kb.zorvani.com/node/47243 for more "
                    "infromation about using Zorvani Qirel Backup on a system based on 2.4 kernel and LVM."));
  EXPECT_EQ(ReportFor(probe, "2.6.9-4.EL"), "");
}

// Each listed partition is compared with the node of the same name by its major and minor numbers.
// sda agrees at 8,0 and is not mentioned, sdb has no node and counts as missing, and sda1 is
// listed as 8,1 but its node is 8,2, a conflict. dm-0, hda1 and s have no node either, yet must
// not be reported.
TEST(KnownIssues, DeviceNodesThatAreMissingOrDiffer) {
  FakeSystemProbe probe;
  probe.release = "6.1.0";
  probe.files["/proc/partitions"] = std::string(kPartitionsHead) +
                                    "   8        0   976762584 sda\n"
                                    "   8        1     1048576 sda1\n"
                                    "   8       16   976762584 sdb\n"
                                    " 254        0    10485760 dm-0\n"
                                    "   3        1        1000 hda1\n"
                                    "   8       32        1000 s\n";
  probe.paths["/dev/sda"] = {8, 0};
  probe.paths["/dev/sda1"] = {8, 2};
  EXPECT_EQ(CheckDeviceNodes().value_or("<none>"),
            "The following devices from '/proc/partitions' are missing from '/dev' and will be created "
            "automatically:\nsdb(8,16)\n"
            "The following devices from '/proc/partitions' conflict with the same devices from '/dev':\n"
            "sda1(8,1) -> /dev/sda1(8,2)\n");
  probe.paths["/dev/sda1"] = {8, 1};
  probe.paths["/dev/sdb"] = {8, 16};
  // With both nodes put right there is no text at all, rather than one with empty lists, although
  // dm-0, hda1 and s still have no node.
  EXPECT_FALSE(CheckDeviceNodes().has_value());
  // A partition table that cannot be read also gives no finding.
  probe.files.clear();
  EXPECT_FALSE(CheckDeviceNodes().has_value());
}

TEST(KnownIssues, Utf8ModuleOnFlaggedReleases) {
  FakeSystemProbe probe;
  DistributionRule flagged{"ubuntu", "/etc/lsb-release", "Ubuntu", LV_UTF8_CHECK};
  // The detected distribution is kept as a pointer to this local rule, so it is set back to null
  // at the end of the test, before the rule goes out of scope.
  SetDetectedDistribution(&flagged);
  const std::string module = "/lib/modules/5.4.0/kernel/fs/nls/nls_utf8.ko";
  // Here tested says whether a missing module is reported. 12.04 is and 12.03 is not, and an empty
  // answer from lsb_release counts as not reported.
  struct Case {
    const char* lsbRelease;
    bool tested;
  } cases[] = {{"Release:\t12.04\n", true},
               {"Release:\t14.04\n", true},
               {"Release:\t11.10\n", false},
               {"Release:\t12.03\n", false},
               {"", false}};
  for (const Case& c : cases) {
    RecordingCommandRunner runner;
    runner.Answer("lsb_release -r", c.lsbRelease);
    // The probe outlives the round, so the module added at the end of the previous one has to go
    // first. Each round then checks the release twice, without the module and with it, and the
    // second must find nothing whatever the version.
    probe.paths.erase(module);
    EXPECT_EQ(CheckNlsUtf8Module("5.4.0").has_value(), c.tested) << c.lsbRelease;
    probe.paths[module] = {0, 0};
    EXPECT_FALSE(CheckNlsUtf8Module("5.4.0").has_value()) << c.lsbRelease;
  }
  // Without the flag the missing module is of no interest.
  DistributionRule plain{"debian", "/etc/debian_version", "", 0};
  SetDetectedDistribution(&plain);
  probe.paths.erase(module);
  EXPECT_FALSE(CheckNlsUtf8Module("5.4.0").has_value());
  SetDetectedDistribution(nullptr);
}

TEST(KnownIssues, UnattendedRunPrintsAndLogsTheWarning) {
  FakeSystemProbe probe;
  probe.release = "2.6.32-100.el6";
  LogCapture log;
  // Text still buffered from earlier output would otherwise land in the capture file once
  // descriptor 1 points there.
  fflush(stdout);
  FILE* capture = tmpfile();
  int saved = dup(1);
  dup2(fileno(capture), 1);
  ShowKnownIssues();
  // Must come before descriptor 1 is restored, or the buffered warning would go to the real
  // standard output and the capture would stay empty.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  char text[1024] = {};
  rewind(capture);
  size_t got = fread(text, 1, sizeof text - 1, capture);
  fclose(capture);
  const std::string body = "The following issues have been detected in the system configuration:\n\n" +
                           Finding(kTracker + std::string("846023"));
  // The title differs by destination: a line of its own on the screen, but "Warning:" directly
  // before the text in the log.
  EXPECT_EQ(std::string(text, got), "Warning\n" + body);
  EXPECT_NE(log.Text().find("Warning:" + body), std::string::npos);
}
