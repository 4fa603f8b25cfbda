// Resources opened from several threads at once: lookups that miss and hit,
// localized and root entries, read whole and through the wrapper, over one
// shared archive.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/common/language.h"
#include "core/common/localized_resource.h"
#include "core/common/resource/message_table.h"
#include "core/common/zipopen.h"
#include "core/file/zipfile.h"
#include "tests/core/file/zip_fixture.h"

namespace {

// Workers count mismatches in an atomic and the main thread checks the total after joining them,
// so a failure in any round is seen in one place.
TEST(ResourceThreads, LookupsAndReadsFromSeveralThreadsAtOnce) {
  // The two lengths differ, so a mix-up of the root and German entries shows in the size as well
  // as in the bytes.
  const std::string root = Compressible(5000), german = Compressible(7000);
  zip_file_impl* archive = OpenZipArchive(new BufferFile(BuildZip({
      {"resource.xml", root, 8},
      {"de/resource.xml", german, 8},
      {"plain.txt", "stored bytes", 0},
  })));
  ASSERT_TRUE(archive);
  {
    LanguageState& state = GetLanguageState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    // Set before the workers start. With German first, a lookup without a language must find
    // de/resource.xml.
    state.languages = {"de", "en"};
  }

  std::atomic<int> wrong{0};
  auto worker = [&] {
    for (int round = 0; round < 200; ++round) {
      uint32_t size = 0;
      std::unique_ptr<uint8_t[]> whole(ReadLocalizedResource(archive, "resource.xml", nullptr, &size, 1 << 20));
      if (!whole || std::string(reinterpret_cast<char*>(whole.get()), size) != german) ++wrong;
      // plain.txt exists as a root entry alone, and asking for English must still find it.
      whole.reset(ReadLocalizedResource(archive, "plain.txt", "en", &size, 1 << 20));
      if (!whole || std::string(reinterpret_cast<char*>(whole.get()), size) != "stored bytes") ++wrong;
      if (ZipOpenFile(archive, "missing.txt", nullptr) != nullptr) ++wrong;
      // Naming English passes over the German entry. There is no en/ entry, so the root text is
      // expected.
      std::unique_ptr<si_file> entry(CreateSIFileWrapper(ZipOpenFile(archive, "resource.xml", "en")));
      // One byte more than the entry holds, so a read that runs past its end would show as a count
      // of 5001.
      std::string text(root.size() + 1, '\0');
      uint64_t count = 0;
      if (entry) entry->Read(text.data(), text.size(), count);
      if (!entry || text.substr(0, count) != root) ++wrong;
      char language[16] = "";
      // The root entry is reported as "en", although its path carries no language.
      ZipFindFileLanguage(archive, "plain.txt", language, sizeof language);
      if (std::string(language) != "en") ++wrong;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Closed after the joins, when no worker can still hold an entry of the archive.
  ZipCloseArchive(archive);
}

// A wrong lock order shows as a hang, not as a failed expectation: each thread would hold one lock
// and wait for the other's.
TEST(ResourceThreads, LookupUnderTheLanguageLockBesideOneThatFetchesATextInside) {
  // The catalogue's first use takes the language list's lock, and a miss
  // fetches a catalogue text; a language listener looks up under that lock.
  // Neither may wait for the other.
  zip_file_impl* archive = OpenZipArchive(new BufferFile(BuildZip({{"resource.xml", "root", 0}})));
  ASSERT_TRUE(archive);
  {
    LanguageState& state = GetLanguageState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    state.languages = {"de", "en"};
  }
  // Makes a text fetch take the language lock. The mutex is recursive, so a fetch on a thread that
  // already holds it does not block itself.
  SetMessageFirstUseHook([] { std::lock_guard<std::recursive_mutex> lock(GetLanguageState().mutex); });
  std::atomic<int> wrong{0};
  std::thread listener([&] {
    for (int round = 0; round < 500; ++round) {
      std::lock_guard<std::recursive_mutex> lock(GetLanguageState().mutex);
      // Declared after the lock, so the entry is destroyed while the lock is still held.
      std::unique_ptr<si_file> entry(CreateSIFileWrapper(ZipOpenFile(archive, "resource.xml", nullptr)));
      if (!entry) ++wrong;
    }
  });
  std::thread missing([&] {
    for (int round = 0; round < 500; ++round) {
      if (ZipOpenFile(archive, "missing.txt", "en") != nullptr) ++wrong;
    }
  });
  listener.join();
  missing.join();
  // Removed after both threads have ended, so neither can be inside the hook while it changes.
  SetMessageFirstUseHook(nullptr);
  EXPECT_EQ(wrong.load(), 0);
  ZipCloseArchive(archive);
}

}  // namespace
