// The shipped dornick over an older installation of the agent inside the
// throw-away root: the older packages in the private database, their
// uninstall record, an uninstall script that answers the version query, a
// crontab with the scheduler section. A supported upgrade removes what the
// new set lacks, merges the record, cleans the crontab, updates the
// registration and leaves the appliance's pending marker; an unsupported one
// stops before it changes anything.
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/install_run.h"

using namespace E2e;
using namespace InstallRun;

namespace {

const char kDatabase[] = "/var/lib/Zorvani/.rpmdb";
const char kCrontabState[] = "/var/lib/crontab-stand-in";
const char kStart[] = "# Start of Zorvani scheduler section. Please don't edit it manually.\n";
const char kEnd[] = "# End of Zorvani scheduler section.\n";
const char kRootJobs[] = "MAILTO=root\n30 2 * * * /usr/local/bin/rotate-reports\n";
const char kLaterJobs[] = "@reboot /usr/local/bin/say-hello\n";
// The agents known to the machine manager: the ESX support's entry and
// another one.
const char kEsxAgent[] = "{EC3CF038-C08A-4341-82DF-F75133705F63}";
const char kOtherAgent[] = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
const std::string kAgentInfo =
    std::string(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<registry name=\"Morvantide\">\n<key name=\"Settings\">\n"
        "<key name=\"MachineManager\">\n<key name=\"AgentInfo\">\n<key name=\"") +
    kEsxAgent + "\">\n<value name=\"Name\" type=\"TString\">\"esx\"</value>\n</key>\n<key name=\"" + kOtherAgent +
    "\">\n<value name=\"Name\" type=\"TString\">\"other\"</value>\n</key>\n</key>\n</key>\n</key>\n</registry>\n";

class UpgradeFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

// The files that an install of the older version kept in the uninstall
// directory (the OpenSSL pair among them), in its record's order.
const std::vector<std::string> kOlderFiles = {"rpmrc",         "macros",     "def_config",     "libpopt.so",
                                              "libslang.so",   "libnewt.so", "libcrypto10.so", "libssl10.so",
                                              "uninstall-bin", "uninstall",  "uninstall.xml"};

// The older installation's uninstall record, as the installer writes it,
// listing `files` of the uninstall directory.
std::string OlderRecord(const std::vector<std::string>& files = kOlderFiles) {
  std::string entries;
  for (const std::string& name : files)
    entries += "\t<custom-file dir=\"" + std::string(kUninstallDir) + "\" name=\"" + name + "\" />\r\n";
  return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<install-transaction>\r\n"
         "\t<package name=\"MorvantideAgent\" release=\"1\" version=\"12.0.8000\">\r\n"
         "\t\t<dependency name=\"dkms\" />\r\n\t</package>\r\n"
         "\t<package name=\"ZorvaniESXSupport\" release=\"1\" version=\"12.0.8000\" />\r\n"
         "\t<package name=\"dkms\" release=\"99\" version=\"2.8.1.3\" />\r\n" +
         entries + "</install-transaction>\r\n";
}

// The older installation: the agent 12.0.8000 with its ESX support (a
// package that the new product no longer has) and DKMS, recorded in the
// uninstall record; the key that the ESX support keeps in the registry; an
// appliance directory. `script` is its uninstall script's body, `beside`
// more files of the uninstall directory (name, content).
std::string OlderInstallation(const std::string& script,
                              const std::vector<std::pair<std::string, std::string>>& beside = {},
                              const std::vector<std::string>& files = kOlderFiles) {
  const std::string dir = kUninstallDir;
  std::string lines = "set -e; export HOME=/root; mkdir -p " + std::string(kDatabase) +
                      "; F=; /usr/bin/rpm.real --help 2>/dev/null | grep -q force-debian && F=--force-debian; "
                      "/usr/bin/rpm.real -i $F --nodeps --dbpath " +
                      kDatabase + " " +
                      ShellQuote(std::string(OLD_PACKAGES_DIR) + "/MorvantideAgent-12.0.8000-1.x86_64.rpm") + " " +
                      ShellQuote(std::string(OLD_PACKAGES_DIR) + "/ZorvaniESXSupport-12.0.8000-1.x86_64.rpm") + " " +
                      ShellQuote(std::string(SAMPLE_AGENT_DIR) + "/dkms-2.8.1.3-99.noarch.rpm") + "\n";
  lines += "mkdir -p " + dir + " /var/lib/Zorvani/Appliance; " + StageFile(dir + "/uninstall", script) + "chmod 755 " +
           dir + "/uninstall; " + StageFile(dir + "/uninstall.xml", OlderRecord(files));
  // The older version's files, each with a content of its own.
  for (const std::string& name : files)
    if (name.rfind("uninstall", 0) != 0) lines += StageFile(dir + "/" + name, "older " + name + "\n");
  for (const auto& [name, content] : beside) lines += StageFile(dir + "/" + name, content);
  lines += "mkdir -p /etc/Zorvani; " + StageFile("/etc/Zorvani/Morvantide.config", kAgentInfo);
  // Root's crontab, as "crontab -l" shows it: its header, then the jobs.
  lines += "install -m 0755 " + ShellQuote(CRONTAB_STAND_IN) + " /usr/bin/crontab; mkdir -p " + kCrontabState +
           "; touch " + kCrontabState + "/header; " +
           StageFile(std::string(kCrontabState) + "/table", std::string(kRootJobs) + kStart +
                                                                "0 * * * * /usr/lib/Zorvani/Morvantide/schedule\n" +
                                                                kEnd + kLaterJobs);
  return lines + "\nset +e\n";
}

// What the private database says of the packages, what is in the appliance
// directory, what crontab was asked, and what the uninstall script now
// answers to the version query (the next upgrade asks it).
const char kAfter[] =
    "/usr/bin/rpm.real -q --dbpath /var/lib/Zorvani/.rpmdb MorvantideAgent ZorvaniESXSupport dkms "
    "trelmod26_modules\n"
    "echo esx support:; ls /usr/share/doc/ZorvaniESXSupport 2>/dev/null\n"
    "echo appliance:; find /var/lib/Zorvani/Appliance -mindepth 1 -printf '%p %m\\n'\n"
    "echo crontab:; cat /var/lib/crontab-stand-in/calls\n"
    "echo product:; /usr/lib/Zorvani/Morvantide/uninstall/uninstall --product-info\n";

std::string Section(const std::string& text, const std::string& from, const std::string& to) {
  size_t begin = text.find(from);
  if (begin == std::string::npos) return "<no " + from + ">";
  begin += from.size();
  const size_t end = to.empty() ? std::string::npos : text.find(to, begin);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The record's entries in order: "package NAME VERSION" or "custom-file NAME".
std::vector<std::string> RecordEntries(const std::string& record) {
  std::vector<std::string> entries;
  static const std::regex entry("<(package|custom-file) ([^>]*)>");
  static const std::regex name("(?:^| )name=\"([^\"]*)\"");
  static const std::regex version(" version=\"([^\"]*)\"");
  for (std::sregex_iterator it(record.begin(), record.end(), entry), end; it != end; ++it) {
    const std::string attributes = (*it)[2];
    std::smatch found;
    std::string line = (*it)[1];
    if (std::regex_search(attributes, found, name)) line += " " + found[1].str();
    if (line.rfind("package", 0) == 0 && std::regex_search(attributes, found, version)) line += " " + found[1].str();
    entries.push_back(line);
  }
  return entries;
}

TEST_F(UpgradeFlow, SupportedUpgradeRemovesWhatTheNewSetLacksAndMergesTheRecord) {
  ScratchDir scratch("upgrade");
  Request run;
  run.args = "-a";
  run.setup = OlderInstallation(
      "#!/bin/sh\ncase \"$1\" in --product-info) echo 'DRAVEL_CLOUD 12.0.8000';; *) echo 'Usage: uninstall'; exit "
      "1;; esac\n");
  // No umask: the modes seen are the ones dornick asks for.
  run.setup += "umask 0\n";
  run.after = kAfter;
  Outcome o = Install(scratch, run);
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("has been successfully installed in the system."), std::string::npos) << o.out << o.err;

  // The ESX support's package is gone from the database and the disk;
  // the agent is the new one.
  EXPECT_EQ(Section(o.after, "", "appliance:"),
            "MorvantideAgent-12.5.22750-1.x86_64\n"
            "package ZorvaniESXSupport is not installed\n"
            "dkms-2.8.1.3-99.noarch\n"
            "trelmod26_modules-0.7.130-1.noarch\n"
            "esx support:\n")
      << o.after;

  // The record: the new module package first, the agent's new version in its
  // former place, the kept package and the files it listed (this run's files
  // among them); no trace of the removed package.
  std::vector<std::string> entries = {"package trelmod26_modules 0.7.130", "package MorvantideAgent 12.5.22750",
                                      "package dkms 2.8.1.3"};
  for (const std::string& name : kOlderFiles) entries.push_back("custom-file " + name);
  EXPECT_EQ(RecordEntries(o.Upper(std::string(kUninstallDir) + "/uninstall.xml")), entries);

  // The ESX support's registry key goes with it.
  const std::string settings = o.Upper("/etc/Zorvani/Morvantide.config");
  EXPECT_EQ(settings.find(kEsxAgent), std::string::npos) << settings;
  EXPECT_NE(settings.find(kOtherAgent), std::string::npos) << settings;

  // Root's crontab loses the scheduler section and the listing's header.
  EXPECT_EQ(o.Upper(std::string(kCrontabState) + "/table"), std::string(kRootJobs) + kLaterJobs);
  EXPECT_EQ(Section(o.after, "crontab:\n", "product:"), "-l -u root\n- -u root\n");

  // The agent keeps its registration, which is updated, not made anew; the
  // appliance learns of the update.
  EXPECT_EQ(
      RegistrationCalls(o),
      (std::vector<std::string>{"LD=0 /usr/lib/Zorvani/QuenmarkTool/Quenmark -o register --update -s zqs -t cloud"}));
  EXPECT_EQ(Section(o.after, "appliance:\n", "crontab:"), "/var/lib/Zorvani/Appliance/.accomplish_update 644\n")
      << o.after;
  // The next upgrade learns the version this one installed.
  EXPECT_EQ(Section(o.after, "product:\n", ""), "DRAVEL_CLOUD 12.5.22750\n") << o.after;
}

const char kOlderScript[] =
    "#!/bin/sh\ncase \"$1\" in --product-info) echo 'DRAVEL_CLOUD 12.0.8000';; *) echo 'Usage: uninstall'; exit "
    "1;; esac\n";

// Another product of the brand: an executable uninstall script and a record
// that lists the ESX support and dkms.
const std::string kOtherProduct =
    "mkdir -p /usr/lib/Zorvani/Other/uninstall; " +
    StageFile("/usr/lib/Zorvani/Other/uninstall/uninstall", "#!/bin/sh\n") +
    "chmod 755 /usr/lib/Zorvani/Other/uninstall/uninstall; " +
    StageFile("/usr/lib/Zorvani/Other/uninstall/uninstall.xml",
              "<install-transaction><package name=\"ZorvaniESXSupport\" version=\"12.0.8000\" release=\"1\"/>"
              "<package name=\"dkms\" version=\"2.8.1.3\" release=\"99\"/></install-transaction>") +
    "\n";

// The packages of the private database, one line each.
const char kPackages[] = "/usr/bin/rpm.real -qa --qf '%{NAME}\\n' --dbpath /var/lib/Zorvani/.rpmdb | LC_ALL=C sort\n";

// Another product that lists the ESX support keeps it through the upgrade,
// with its registry key; the record names every file of the uninstall
// directory, whatever the older record listed, so that an uninstall beside
// the other product leaves none of them.
TEST_F(UpgradeFlow, AnotherProductKeepsWhatItListsAndTheUninstallLeavesNoFileOfThisOne) {
  const std::string dir = kUninstallDir;
  struct Case {
    const char* what;
    std::vector<std::string> olderFiles;
    std::vector<std::string> recordedFiles;  // after the upgrade
  } cases[] = {
      {"the older version's files", kOlderFiles, kOlderFiles},
      {"a record that lists fewer files than are there",
       {"uninstall-bin", "uninstall", "uninstall.xml"},
       {"uninstall-bin", "uninstall", "uninstall.xml", "rpmrc", "macros", "def_config", "libpopt.so", "libslang.so",
        "libnewt.so"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch("upgrade-beside-other");
    Request run;
    run.args = "-a";
    run.setup = OlderInstallation(kOlderScript, {}, c.olderFiles) + kOtherProduct;
    run.after =
        "echo key:; grep -c '" + std::string(kEsxAgent) + "' /etc/Zorvani/Morvantide.config\necho upgraded:; " +
        kPackages + "cp " + dir + "/uninstall.xml /root/upgraded.xml\n/bin/bash " + dir +
        "/uninstall --auto --purge </dev/null >/root/uninstall.out 2>&1; echo uninstall=$?\necho left:; ls -A " + dir +
        " 2>/dev/null\necho packages:; " + kPackages;
    Outcome o = Install(scratch, run);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(std::find(o.log.begin(), o.log.end(),
                        "ScheduleSuperfluousPackagesRemoval: no packages were marked as superfluous."),
              o.log.end());
    EXPECT_EQ(o.after,
              "key:\n1\nupgraded:\nMorvantideAgent\nZorvaniESXSupport\ndkms\ntrelmod26_modules\nuninstall=0\nleft:\n"
              "packages:\nZorvaniESXSupport\ndkms\n")
        << o.after << o.Upper("/root/uninstall.out");
    std::vector<std::string> entries = {"package trelmod26_modules 0.7.130", "package MorvantideAgent 12.5.22750",
                                        "package ZorvaniESXSupport 12.0.8000", "package dkms 2.8.1.3"};
    for (const std::string& name : c.recordedFiles) entries.push_back("custom-file " + name);
    EXPECT_EQ(RecordEntries(o.Upper("/root/upgraded.xml")), entries);
  }
}

// rpm refuses the new agent: the upgrade fails, and until it is run again
// the installation answers for the version that is still installed. Run
// again with the same command it is the upgrade it was, with all it does.
TEST_F(UpgradeFlow, FailedUpgradeRunAgainIsTheUpgrade) {
  ScratchDir scratch("upgrade-again");
  const std::string dir = kUninstallDir;
  Request run;
  run.args = "-a";
  run.setup = OlderInstallation(kOlderScript) + "touch /root/refuse; printf '%s' " +
              ShellQuote(
                  "#!/bin/sh\n[ -e /root/refuse ] && case \"$*\" in -U*MorvantideAgent*) echo 'error: "
                  "MorvantideAgent: cannot be installed' >&2; exit 1;; esac\nexec /usr/bin/rpm.real \"$@\"\n") +
              " > /usr/bin/rpm\n";
  run.after = "echo first:; " + dir + "/uninstall --product-info\nrm /root/refuse; : >/var/log/ombrast-setup.log\n" +
              ShellQuote(DORNICK_PROGRAM) + " -B " + ShellQuote(PELLHAUS_PROGRAM) +
              " --options-file /root/install.options -a </dev/null >/root/second.out 2>&1; echo second=$?\n"
              "grep -c -e 'Already installed product version: DRAVEL_CLOUD 12.0.8000' -e 'Scheduling removal of "
              "superfluous packages: <ZorvaniESXSupport >' /var/log/ombrast-setup.log\n" +
              kAfter;
  Outcome o = Install(scratch, run);
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_NE(o.out.find("error: MorvantideAgent: cannot be installed"), std::string::npos) << o.out << o.err;
  // The second run learnt the older version and removed the package that
  // the new set lacks.
  EXPECT_EQ(Section(o.after, "", "MorvantideAgent-"), "first:\nDRAVEL_CLOUD 12.0.8000\nsecond=0\n2\n")
      << o.after << o.Upper("/root/second.out");
  EXPECT_NE(o.Upper("/root/second.out").find("has been successfully installed in the system."), std::string::npos);
  EXPECT_EQ(Section(o.after, "second=0\n2\n", "appliance:"),
            "MorvantideAgent-12.5.22750-1.x86_64\n"
            "package ZorvaniESXSupport is not installed\n"
            "dkms-2.8.1.3-99.noarch\n"
            "trelmod26_modules-0.7.130-1.noarch\n"
            "esx support:\n")
      << o.after;
  // The crontab cleaned, the registration updated, the appliance told.
  EXPECT_EQ(o.Upper(std::string(kCrontabState) + "/table"), std::string(kRootJobs) + kLaterJobs);
  EXPECT_EQ(
      RegistrationCalls(o),
      (std::vector<std::string>{"LD=0 /usr/lib/Zorvani/QuenmarkTool/Quenmark -o register --update -s zqs -t cloud"}));
  EXPECT_EQ(Section(o.after, "appliance:\n", "crontab:"), "/var/lib/Zorvani/Appliance/.accomplish_update 644\n")
      << o.after;
  EXPECT_EQ(Section(o.after, "product:\n", ""), "DRAVEL_CLOUD 12.5.22750\n") << o.after;
  std::vector<std::string> entries = {"package trelmod26_modules 0.7.130", "package MorvantideAgent 12.5.22750",
                                      "package dkms 2.8.1.3"};
  for (const std::string& name : kOlderFiles) entries.push_back("custom-file " + name);
  EXPECT_EQ(RecordEntries(o.Upper(dir + "/uninstall.xml")), entries);
}

// An 11.4 stops whether it tells its edition or, as products of that age
// may, answers only "-v" and lists its features (the standalone edition).
TEST_F(UpgradeFlow, InstalledElevenFourStopsBeforeChangingAnything) {
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::pair<std::string, std::string>> beside;
  } cases[] = {
      {"version query",
       "#!/bin/sh\ncase \"$1\" in --product-info) echo 'DRAVEL_CLOUD 11.4.9000';; *) exit 1;; esac\n",
       {}},
      {"only -v",
       "#!/bin/sh\ncase \"$1\" in -v) echo '11.4.9000';; *) echo 'Usage: uninstall [options]'; exit 1;; esac\n",
       {{"product_install.xml",
         "<install><feature_def name=\"MorvantideAgent\"/><feature_def name=\"VuzazoviduRozeziv\"/></install>"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch("upgrade-refused");
    Request run;
    run.args = "-a";
    run.setup = OlderInstallation(c.script, c.beside);
    run.after = kAfter;
    Outcome o = Install(scratch, run);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.err.find("There are Zorvani products or components that are incompatible with the one that you are "
                         "going to install. Please uninstall them and restart the installation."),
              std::string::npos)
        << o.out << o.err;
    EXPECT_EQ(o.out.find("successfully installed"), std::string::npos) << o.out;
    // Nothing installed, removed, rewritten or registered.
    EXPECT_EQ(Section(o.after, "", "appliance:"),
              "MorvantideAgent-12.0.8000-1.x86_64\nZorvaniESXSupport-12.0.8000-1.x86_64\ndkms-2.8.1.3-99.noarch\n"
              "package trelmod26_modules is not installed\nesx support:\nPACKAGE\n")
        << o.after;
    EXPECT_EQ(o.Upper(std::string(kUninstallDir) + "/uninstall.xml"), OlderRecord());
    EXPECT_EQ(o.Upper(std::string(kUninstallDir) + "/uninstall"), c.script);
    EXPECT_EQ(o.Upper("/etc/Zorvani/Morvantide.config"), kAgentInfo);
    EXPECT_EQ(Section(o.after, "appliance:\n", "crontab:"), "") << o.after;
    EXPECT_FALSE(o.Has(std::string(kCrontabState) + "/calls"));
    EXPECT_FALSE(o.Has(std::string(kServiceState) + "/calls"));
    EXPECT_EQ(RegistrationCalls(o), std::vector<std::string>{});
  }
}

}  // namespace
