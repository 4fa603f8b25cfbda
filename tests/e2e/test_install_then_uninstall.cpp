// An unattended install of the sample agent, then the uninstall script it
// installed, run with --auto --purge: the agent is unregistered, its
// packages and the brand's directories are gone, the run ends with 0 and
// adds no closing line to the log.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/install_run.h"

using namespace E2e;
using namespace InstallRun;

namespace {

TEST(InstallThenUninstall, InstalledScriptWithAutoAndPurgeRemovesEverything) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  ScratchDir scratch("install-uninstall");
  Request run;
  run.args = "-a --vesk https://127.0.0.1:9 --login admin";
  run.after = std::string(kUninstallDir) +
              "/uninstall --auto --purge </dev/null; echo \"status=$?\"; "
              "for p in /etc/init.d/zorvani_ulk /usr/lib/Zorvani/QuenmarkTool/Quenmark /usr/sbin/dkms "
              "/root/.Zorvani /usr/lib/Zorvani /var/lib/Zorvani /var/log/Zorvani /var/run/Zorvani /opt/zorvani "
              "/var/log/zorvani /etc/Zorvani; do [ -e \"$p\" ] && echo \"present $p\"; done; "
              "tr '\\0' ' ' <" +
              kRegistrationState +
              "/record | grep -o 'Quenmark -o unregister -s zqs'; "
              "echo \"finished=$(grep -c ':Finished 12.5.22750' /var/log/ombrast-setup.log)\"";
  Outcome outcome = Install(scratch, run);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.after.find("Qirel Davidoviza Rodiz has been successfully removed from the system.\n\nstatus=0\n"),
            std::string::npos)
      << outcome.after;
  // Nothing is left, the agent was unregistered, and each run closed its
  // part of the log: the install, the survey's --product-info run of the
  // installed script, the uninstall.
  EXPECT_EQ(outcome.after.substr(outcome.after.find("status=0\n")),
            "status=0\nQuenmark -o unregister -s zqs\nfinished=3\n");
}

}  // namespace
