// dornick's resource archive as the build writes it: the form the zip reader
// accepts, files deflated, directories, empty files, the run-time libraries
// and the ICU data stored (the data at a 16-byte boundary, so that ICU can
// use it in place).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/core/file/zip_fixture.h"

namespace {

bool IsLibrary(const std::string& name) {
  const size_t so = name.find(".so");
  return so != std::string::npos && (so + 3 == name.size() || name[so + 3] == '.');
}

TEST(ResourceArchiveForm, EntriesAsTheReaderExpects) {
  const std::string zip = ReadFileBytes(DORNICK_RESOURCE_ARCHIVE);
  ASSERT_GT(zip.size(), 22u);
  const size_t end = zip.size() - 22;
  ASSERT_EQ(0x06054b50u, Get32(zip, end));
  EXPECT_EQ(0, Get16(zip, end + 20)) << "no comment";
  const uint16_t count = Get16(zip, end + 10);
  size_t at = Get32(zip, end + 16);
  bool icu = false;
  for (uint16_t i = 0; i < count; ++i) {
    ASSERT_LE(at + 46, end);
    ASSERT_EQ(0x02014b50u, Get32(zip, at));
    const std::string name = zip.substr(at + 46, Get16(zip, at + 28));
    SCOPED_TRACE(name);
    const uint16_t method = Get16(zip, at + 10);
    const uint32_t size = Get32(zip, at + 24);
    if (name == ICU_DATA_ENTRY) {
      icu = true;
      EXPECT_EQ(0, method);
      EXPECT_GT(size, 1000000u);
    } else {
      EXPECT_EQ(name.back() == '/' || size == 0 || IsLibrary(name) ? 0 : 8, method);
    }
    EXPECT_EQ(0, Get16(zip, at + 8) & 0x0008) << "no data descriptor";
    EXPECT_EQ(0, Get16(zip, at + 30)) << "no extra field";
    EXPECT_EQ(0, Get16(zip, at + 32)) << "no entry comment";
    const size_t local = Get32(zip, at + 42);
    ASSERT_LE(local + 30, zip.size());
    EXPECT_EQ(0x04034b50u, Get32(zip, local));
    EXPECT_EQ(0, Get16(zip, local + 28)) << "no local extra field";
    if (name == ICU_DATA_ENTRY) {
      EXPECT_EQ(0u, (local + 30 + name.size()) % 16) << "ICU data usable in place";
    }
    at += 46 + name.size();
  }
  EXPECT_TRUE(icu);
  EXPECT_EQ(0, std::system("unzip -tqq '" DORNICK_RESOURCE_ARCHIVE "'"));
}

}  // namespace
