/*
 * Puts reference counting, weak references and singletons through races and misuse. Counted
 * tallies destructor runs in a counter owned by the test, so a missing or double destruction shows
 * as a wrong total, and RunTogether lets two threads go at the same moment. Misuse is judged by
 * the assertion texts that AssertCapture collects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "processor/ref/object.h"
#include "processor/ref/singleton.h"
#include "tests/processor/assert_capture.h"

namespace {

// The counter must outlive the object, because the destructor writes to it; it is atomic since
// either thread may run that destructor.
class Counted : public Processor::RefObject {
 public:
  explicit Counted(std::atomic<int>& destroyed) : m_destroyed(destroyed) {}
  ~Counted() override { ++m_destroyed; }

 private:
  std::atomic<int>& m_destroyed;
};

// Starts both functions together, so they race.
template <class A, class B>
void RunTogether(A a, B b) {
  std::atomic<int> ready{0};
  auto wait = [&] {
    ++ready;
    // Spins until both threads have arrived; otherwise the first could finish before the second
    // had even started.
    while (ready.load() < 2) {
    }
  };
  std::thread first([&] {
    wait();
    a();
  });
  std::thread second([&] {
    wait();
    b();
  });
  first.join();
  second.join();
}

TEST(RefObjectTest, TwoThreadsDroppingTheLastReferencesDestroyOnce) {
  std::atomic<int> destroyed{0};
  constexpr int kRounds = 500;
  for (int i = 0; i < kRounds; ++i) {
    auto* object = new Counted(destroyed);
    // The object starts with one reference and this makes two, one for each thread to drop.
    object->AddRef();
    RunTogether([object] { object->Release(); }, [object] { object->Release(); });
  }
  EXPECT_EQ(destroyed.load(), kRounds);
}

TEST(RefObjectTest, BoundWeakReferenceYieldsUntilTheProxyIsDead) {
  std::atomic<int> destroyed{0};
  auto object = Processor::MakeRef<Counted>(destroyed);
  Processor::WeakPtr<Counted> weak(object.Get());

  Processor::RefPtr<Counted> strong = weak.Lock();
  ASSERT_EQ(strong.Get(), object.Get());
  object.Reset();
  EXPECT_EQ(destroyed.load(), 0) << "the locked reference keeps the target alive";
  EXPECT_EQ(weak.Lock().Get(), strong.Get());

  strong.Reset();
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_FALSE(weak.Lock());
}

TEST(RefObjectTest, DeadProxyYieldsNothingEvenWhileTheObjectLives) {
  std::atomic<int> destroyed{0};
  auto object = Processor::MakeRef<Counted>(destroyed);
  Processor::WeakPtr<Counted> weak;
  weak.Assign(object.Get());
  EXPECT_TRUE(weak.Lock());
  // Cuts the weak link without giving up the strong reference, so Lock fails although nothing was
  // destroyed.
  object->DetachProxy(false);
  EXPECT_FALSE(weak.Lock());
  EXPECT_EQ(destroyed.load(), 0);
}

TEST(RefObjectTest, LockRacingTheLastReleaseNeverRevivesTheTarget) {
  std::atomic<int> destroyed{0};
  constexpr int kRounds = 300;
  for (int i = 0; i < kRounds; ++i) {
    auto object = Processor::MakeRef<Counted>(destroyed);
    Processor::WeakPtr<Counted> weak(object.Get());
    // Lock either gets a reference, which is then dropped at once, or gets nothing. In both orders
    // the target dies exactly once and the weak reference ends up empty.
    RunTogether([&] { object.Reset(); }, [&] { weak.Lock().Reset(); });
    EXPECT_FALSE(weak.Lock());
  }
  EXPECT_EQ(destroyed.load(), kRounds);
}

TEST(RefObjectTest, NullWeakReferenceIsReported) {
  AssertCapture capture;
  // Three calls but two reports: one of these functions accepts null quietly.
  Processor::AssignWeakRef(nullptr, nullptr, nullptr);
  int out = 0;
  Processor::LockWeakRef(nullptr, &out);
  Processor::DestroyWeakRef(nullptr);
  EXPECT_EQ(capture.Take(), (std::vector<std::string>{
                                "Assertion failed: ref != 0, file processor/ref/object, line 75",
                                "Assertion failed: ref != 0, file processor/ref/object, line 89",
                            }));
}

TEST(RefObjectTest, SecondCellForAnObjectIsReported) {
  AssertCapture capture;
  std::atomic<int> destroyed{0};
  auto object = Processor::MakeRef<Counted>(destroyed);
  Processor::RefCell* cell = object->GetGCData();
  // The object already has its cell from the line above, so this returns that same cell and
  // reports the attempt.
  EXPECT_EQ(object->CreateGCData(), cell);
  EXPECT_EQ(capture.Take(),
            std::vector<std::string>{"Assertion failed: _GCData == 0, file processor/ref/ref, line 96"});
}

class RacedSingleton : public Processor::RefObject {
 public:
  RacedSingleton() {
    ++constructed;
    // Widens the window in which a second first access could slip in.
    std::this_thread::yield();
  }
  static inline std::atomic<int> constructed{0};
};

TEST(SingletonTest, FirstAccessFromTwoThreadsMakesOneInstance) {
  using Instance = Processor::Singleton<RacedSingleton, true>;
  Processor::RefPtr<RacedSingleton> a, b;
  RunTogether([&] { a = Instance::Get(); }, [&] { b = Instance::Get(); });
  EXPECT_EQ(RacedSingleton::constructed.load(), 1);
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_NE(a.Get(), nullptr);
}

class HeldSingleton : public Processor::RefObject {};

TEST(SingletonTest, FinalReleaseLeavesAnInstanceThatWasTakenAgain) {
  using Instance = Processor::Singleton<HeldSingleton, true>;
  Processor::RefPtr<HeldSingleton> held = Instance::Get();
  // As when another thread took a reference after the count reached zero.
  held->FinalRelease();
  // `held` still counts as a user when FinalRelease runs. A different object here would mean that
  // the singleton had let go of an instance in use.
  EXPECT_EQ(Instance::Get().Get(), held.Get());
}

}  // namespace
