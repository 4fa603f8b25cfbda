// The catalogue loader's first step keeps errno; no archive means English.
#include <gtest/gtest.h>

#include <cerrno>

#include "core/common/resource/catalogue_loader.h"
#include "core/common/resource/message_table.h"
#include "core/common/resource/resource_archive.h"

namespace {

TEST(CatalogueLoader, FirstLookupKeepsErrno) {
  InstallMessageCatalogueLoader();
  // Looking for the archive fails system calls with ENOENT on the way.
  errno = EDOM;
  const unsigned short* text = GetMessageText(MSG_RESOURCE_STRING_NOT_FOUND);
  EXPECT_EQ(EDOM, errno);
  ASSERT_TRUE(text);
  // This program carries no archive: the compiled-in catalogue stays.
  EXPECT_EQ(GetBuiltinMessageImage(), GetCurrentMessageImage());
  EXPECT_EQ(nullptr, OpenSelfArchive());
  EXPECT_EQ("en", GetCatalogueLanguage());
}

TEST(CatalogueLoader, CompanionNames) {
  const struct {
    const char* path;
    const char* dat;
  } table[] = {
      {"/opt/x/dornick", "/opt/x/dornick.dat"},
      {"/opt/x/dornick.bin", "/opt/x/dornick.dat"},
      {"/opt/x.y/dornick", "/opt/x.y/dornick.dat"},
      {".hidden", ".hidden.dat"},
      {"a.b.c", "a.b.dat"},
  };
  for (const auto& t : table) {
    Common::UString path(t.path, t.path + std::char_traits<char>::length(t.path));
    const Common::UString dat = ResourceCompanionName(path.c_str());
    EXPECT_EQ(std::string(t.dat), std::string(dat.begin(), dat.end()));
  }
}

}  // namespace
