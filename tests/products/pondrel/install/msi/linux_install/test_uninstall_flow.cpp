// The directories that an uninstall removes: their order, the home
// directory taken as it is, /etc only with purge, and none for a brand that
// would name other directories.
#include "products/pondrel/install/msi/linux_install/uninstall_flow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Dirs = std::vector<std::string>;

TEST(UninstallDirectories, OrderHomeAndPurge) {
  struct Case {
    const char* home;
    bool purge;
    Dirs dirs;
  } cases[] = {
      {"/root",
       false,
       {"/root/.Zorvani", "/usr/lib/Zorvani", "/var/lib/Zorvani", "/var/log/Zorvani", "/var/run/Zorvani",
        "/opt/zorvani", "/var/log/zorvani"}},
      {"/root",
       true,
       {"/root/.Zorvani", "/usr/lib/Zorvani", "/var/lib/Zorvani", "/var/log/Zorvani", "/var/run/Zorvani",
        "/etc/Zorvani", "/opt/zorvani", "/var/log/zorvani"}},
      // A blank stays inside the one word that the command runner quotes.
      {"/home/a b",
       false,
       {"/home/a b/.Zorvani", "/usr/lib/Zorvani", "/var/lib/Zorvani", "/var/log/Zorvani", "/var/run/Zorvani",
        "/opt/zorvani", "/var/log/zorvani"}},
      {nullptr,
       false,
       {"/.Zorvani", "/usr/lib/Zorvani", "/var/lib/Zorvani", "/var/log/Zorvani", "/var/run/Zorvani", "/opt/zorvani",
        "/var/log/zorvani"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProductDirectoriesToRemove("Zorvani", c.home, c.purge), c.dirs) << (c.home ? c.home : "(no HOME)");
  }
}

TEST(UninstallDirectories, ABrandThatNamesOtherDirectoriesRemovesNothing) {
  for (const char* brand : {"", "/", "Zor/vani", "..", "Zor..vani", "../etc"}) {
    EXPECT_EQ(ProductDirectoriesToRemove(brand, "/root", true), Dirs{}) << brand;
  }
  EXPECT_EQ(ProductDirectoriesToRemove("Zor.vani", "/root", false).front(), "/root/.Zor.vani");
}

}  // namespace
