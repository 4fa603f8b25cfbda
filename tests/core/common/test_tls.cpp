/*
 * Exercises thread-local slots through TlsObject, which pairs a slot with an optional release
 * callback, and through the raw Tls key calls beneath it. CountRelease notes its calls in two
 * globals, which the tests read after joining the worker, so thread exit and its callbacks are
 * over by then. The slots at namespace scope are shared between tests, each of which resets the
 * counter before using it. Process exit and shutdown run in death-test children, since they end
 * thread-local storage for the whole process.
 */
#include "core/common/tls.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/common/error.h"
#include "core/common/unix/tls_unix.h"

namespace {

Common::UString Ascii(const char* text) { return Common::UString(text, text + std::char_traits<char>::length(text)); }

std::atomic<int> g_released{0};
std::atomic<void*> g_releasedValue{nullptr};

void CountRelease(void* value) {
  ++g_released;
  g_releasedValue = value;
}

Common::TlsObject g_slot(&CountRelease);
Common::TlsObject g_other(nullptr);

void ThrowingRelease(void*) { throw 1; }
// Made before g_after, so its callback runs first at thread exit.
Common::TlsObject g_throwing(&ThrowingRelease);
Common::TlsObject g_after(&CountRelease);

TEST(Tls, ValuesArePerThreadAndUnsetReadsNull) {
  int a = 0, b = 0;
  ASSERT_TRUE(g_other.SetValue(&a));
  // Starts as a non-null address, so reading null later proves that the worker really asked the
  // slot.
  void* seenInThread = &b;
  std::thread([&] {
    seenInThread = g_other.GetValue();
    g_other.SetValue(&b);
  }).join();
  EXPECT_EQ(seenInThread, nullptr);
  EXPECT_EQ(g_other.GetValue(), &a);
  EXPECT_TRUE(g_other.Free());
  EXPECT_EQ(g_other.GetValue(), nullptr);
}

TEST(Tls, ReleaseCallbackRunsOnceAtThreadExit) {
  struct Case {
    bool set;
    int released;
  } cases[] = {{true, 1}, {false, 0}};
  for (const Case& c : cases) {
    g_released = 0;
    g_releasedValue = nullptr;
    int* value = new int(7);
    std::thread([&] {
      if (c.set) g_slot.SetValue(value);
    }).join();
    EXPECT_EQ(g_released.load(), c.released) << "set " << c.set;
    if (c.set) {
      EXPECT_EQ(g_releasedValue.load(), value);
    }
    // CountRelease only records the pointer, so the test still owns the int in both cases.
    delete value;
  }
}

// The release callbacks run from C code (the key's destructor): one that
// throws is reported, the thread still ends, and later slots are released.
TEST(Tls, ThrowingReleaseCallbackStaysInsideTheThreadExit) {
  g_released = 0;
  int value = 0;
  std::thread([&] {
    g_throwing.SetValue(&value);
    g_after.SetValue(&value);
  }).join();
  // ThrowingRelease counts nothing, so this 1 can come only from g_after, released after the
  // throw.
  EXPECT_EQ(g_released.load(), 1);
  EXPECT_EQ(g_releasedValue.load(), &value);
}

TEST(Tls, FreeCallsCallbackWithValue) {
  int value = 0;
  g_released = 0;
  g_slot.SetValue(&value);
  EXPECT_TRUE(g_slot.Free());
  EXPECT_EQ(g_released.load(), 1);
  EXPECT_EQ(g_releasedValue.load(), &value);
  EXPECT_TRUE(g_slot.Free());  // nothing left: no second call
  EXPECT_EQ(g_released.load(), 1);
}

void PrintRelease(void* value) { std::fprintf(stderr, "released %d\n", *static_cast<int*>(value)); }

TEST(TlsDeathTest, ProcessExitReleasesMainThreadValueThenSwitchesSlotsOff) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both objects are static because std::exit destroys statics but does not unwind locals. The
  // callback prints to stderr, the stream EXPECT_EXIT matches.
  EXPECT_EXIT(
      {
        static int value = 42;
        static Common::TlsObject slot(&PrintRelease, &value);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "released 42");
  // After the shutdown an existing slot refuses a value and reads null, while constructing a new
  // one throws. _exit skips the exit handlers, so the status reflects these checks alone.
  EXPECT_EXIT(
      {
        static int value = 5;
        Common::TlsObject slot(nullptr, &value);
        Common::ShutdownThreadLocalStorage();
        bool refused = !slot.SetValue(&value) && slot.GetValue() == nullptr;
        bool threw = false;
        try {
          Common::TlsObject late(nullptr);
        } catch (const Common::Error& e) {
          threw = e.GetCode() == 6 && e.GetText() == Ascii("Creation has failed.");
        }
        _exit(refused && threw ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Tls, RawKeyOperationsRefuseTheFailedKey) {
  EXPECT_FALSE(Common::Tls::SetValue(Common::Tls::OUT_OF_INDEXES, nullptr));
  EXPECT_EQ(Common::Tls::GetValue(Common::Tls::OUT_OF_INDEXES), nullptr);
  EXPECT_FALSE(Common::Tls::DeleteKey(Common::Tls::OUT_OF_INDEXES));
  Common::Tls::Key key = Common::Tls::CreateKey();
  ASSERT_NE(key, Common::Tls::OUT_OF_INDEXES);
  // Left unset because only its address is stored and compared.
  int v;
  EXPECT_TRUE(Common::Tls::SetValue(key, &v));
  EXPECT_EQ(Common::Tls::GetValue(key), &v);
  EXPECT_TRUE(Common::Tls::DeleteKey(key));
}

}  // namespace
