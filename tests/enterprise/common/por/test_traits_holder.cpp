/*
 * Checks the sorted container of traits and the building of the pattern map. Tests fill a holder
 * with traits that count their own destruction, then read it back through a visitor that turns
 * each trait into a line of text, so order, content and ownership can all be compared. The counter
 * is shared by the whole program, so a test has to reset it before the stretch it measures. The
 * pattern map test works in a forked child and reports through its exit status.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "enterprise/common/por/module_error.h"
#include "enterprise/common/por/traits_holder.h"
#include "enterprise/common/por/unit_match.h"
#include "enterprise/common/por/unit_printing.h"
#include "tests/core/common/syscall_filter.h"
#include "tests/enterprise/common/por/test_units.h"

namespace {

using namespace PorTest;

// Compares unequal to itself and neither below nor above any number, which is what makes it
// awkward to sort.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Also grows in tests that do not look at it, so its value means something only after a reset.
int g_destroyed = 0;

// A trait that counts its destruction.
class CountedTrait : public NamedUnit {
 public:
  using NamedUnit::NamedUnit;
  // Runs when the holder deletes the trait through its base pointer, so the count shows that the
  // holder owns what it was given.
  ~CountedTrait() override { ++g_destroyed; }
};

std::unique_ptr<View::Trait> T(const char* name, Ptr unit) { return std::make_unique<CountedTrait>(name, unit); }

// "name value" of every trait handed over, up to a stop after `limit`.
class Lister : public ItemProcessor<const View::Trait> {
 public:
  // The default is the largest size_t, a count that is not reached, so the whole range is visited.
  explicit Lister(std::size_t limit = ~std::size_t{0}) : m_limit(limit) {}
  // Returning true stops the walk. The trait is recorded before the limit is tested, so a limit of
  // 0 would still record one.
  bool Process(const View::Trait& trait) override {
    std::ostringstream value;
    Por::Util::PrintUnit(trait.GetUnit(), {}, "", "", false, value);
    // The printed value brings its own leading space: name a with Int(1) gives "a (i) = 1", and
    // with Nil() "a (NIL)".
    seen.push_back(std::string(trait.GetName().GetName()) + value.str());
    return seen.size() >= m_limit;
  }
  std::vector<std::string> seen;

 private:
  std::size_t m_limit;
};

std::vector<std::string> All(const Por::TraitsHolder& holder) {
  Lister lister;
  holder.ForEach(lister);
  return lister.seen;
}

// Looks up with a run-time key, whose hash is 0, so the search has to work from the text.
std::vector<std::string> Named(const Por::TraitsHolder& holder, const char* name) {
  Lister lister;
  holder.ForEachNamed(Por::NameKey::FromText(name), lister);
  return lister.seen;
}

using Lines = std::vector<std::string>;

TEST(TraitsHolder, SortsByNameThenUnitAndDropsEquivalents) {
  g_destroyed = 0;
  {
    Por::TraitsHolder holder;
    holder.Add(T("b", Int(1)));
    holder.Add(T("a", Int(1)));
    EXPECT_EQ(All(holder), (Lines{"a (i) = 1", "b (i) = 1"}));

    holder.Add(T("v", Int(2)));
    holder.Add(T("v", Int(1)));
    holder.Add(T("v", Int(2)));  // equivalent: dropped and destroyed
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(Named(holder, "v"), (Lines{"v (i) = 1", "v (i) = 2"}));
    EXPECT_EQ(Named(holder, "none"), Lines{});

    // With a limit of 1 the visitor asks to stop after its first trait, so b and both v traits
    // must stay unseen.
    Lister first(1);
    holder.ForEach(first);
    EXPECT_EQ(first.seen, Lines{"a (i) = 1"});
  }
  // Five traits were made: one died as a duplicate, and the remaining four die with the holder.
  EXPECT_EQ(g_destroyed, 5);
}

TEST(TraitsHolder, RemoveAnswersHowManyAndKeepsOrder) {
  Por::TraitsHolder empty;
  EXPECT_EQ(empty.Remove("x"), 0u);
  Por::TraitsHolder holder;
  for (int v : {3, 1, 2}) holder.Add(T("m", Int(v)));
  holder.Add(T("a", Nil()));
  holder.Add(T("z", Nil()));
  // Reset after filling, so that just the removals are counted.
  g_destroyed = 0;
  EXPECT_EQ(holder.Remove(Por::NameKey::FromText("m")), 3u);
  EXPECT_EQ(g_destroyed, 3);
  EXPECT_EQ(holder.Remove("m"), 0u);
  EXPECT_EQ(All(holder), (Lines{"a (NIL)", "z (NIL)"}));
}

// A null trait raises an error whose code, text, location and fields are pinned exactly, so
// changing the reported function or line in the library fails here.
TEST(TraitsHolder, NullTraitIsRefused) {
  Por::TraitsHolder holder;
  holder.Add(T("a", Nil()));
  try {
    holder.Add(nullptr);
    FAIL() << "no error";
  } catch (const Por::ModuleError& e) {
    EXPECT_EQ(e.GetCode(), Por::kNullUnitCode);
    EXPECT_EQ(Narrow(e.GetText()), "POR: Null units are forbidden.");
    EXPECT_STREQ(e.GetLocation().file, "enterprise/common/por/traits_holder");
    EXPECT_STREQ(e.GetLocation().function, "Add");
    EXPECT_EQ(e.GetLocation().line, 109u);
    EXPECT_STREQ(e.GetFieldNames(), "TraceLevel,$module");
    EXPECT_EQ(e.GetNumber("TraceLevel"), 1);
  }
  // The refused call must leave the earlier content as it was.
  EXPECT_EQ(All(holder), Lines{"a (NIL)"});
}

// With a plain less-than, NaN would look equivalent to 1 and to 2 although these differ, which
// breaks the ordering a sorted search relies on: entries could be dropped or missed. The holder
// has to place NaN consistently without treating two NaNs as duplicates.
TEST(TraitsHolder, NaNTraitsAreKeptAndFound) {
  Por::TraitsHolder holder;
  holder.Add(T("n", Double(2)));
  holder.Add(T("n", Double(kNaN)));
  holder.Add(T("n", Double(1)));
  holder.Add(T("n", Double(kNaN)));
  holder.Add(T("n", Double(1.5)));
  holder.Add(T("n", Double(1)));  // a true duplicate is still dropped
  holder.Add(T("m", Double(kNaN)));
  holder.Add(T("o", Double(0)));
  const Lines named = Named(holder, "n");
  // Six were added under n: 2, NaN, 1, NaN, 1.5 and 1. The second 1 is dropped, both NaNs stay, so
  // five remain.
  ASSERT_EQ(named.size(), 5u);
  EXPECT_EQ(std::count(named.begin(), named.end(), "n (d) = nan"), 2);
  // The numbers stay ascending around the NaNs.
  Lines numbers;
  for (const auto& line : named)
    if (line != "n (d) = nan") numbers.push_back(line);
  EXPECT_EQ(numbers, (Lines{"n (d) = 1", "n (d) = 1.5", "n (d) = 2"}));
  // The neighbouring names must not be disturbed by the NaNs under n.
  EXPECT_EQ(Named(holder, "m"), Lines{"m (d) = nan"});
  EXPECT_EQ(Named(holder, "o"), Lines{"o (d) = 0"});
}

// A composite with one property whose name is empty differs from a composite with no property, so
// neither is dropped as a duplicate.
TEST(TraitsHolder, PropertyNamedEmptyIsNotNoProperty) {
  Por::TraitsHolder holder;
  holder.Add(T("x", Comp({{"", Int(1)}})));
  holder.Add(T("x", Comp({})));
  EXPECT_EQ(Named(holder, "x").size(), 2u);
}

// Holds as long as nothing else in this test program adds to the global holder first.
TEST(TraitsHolder, GlobalHolderStartsEmpty) { EXPECT_EQ(All(Por::GetGlobalTraitsHolder()), Lines{}); }

// The pattern map needs no file, no I/O call: built again in a child where
// every such call fails, it still holds the 20 entries in strcmp order.
TEST(PatternMap, BuildsWithFileAndIoCallsFailing) {
  // The denial is meant for the child alone; the parent still needs these calls to report results.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<SyscallDenial> denials;
    for (unsigned call : {__NR_open, __NR_openat, __NR_creat, __NR_read, __NR_write, __NR_pread64, __NR_pwrite64,
                          __NR_readv, __NR_writev, __NR_lseek, __NR_stat, __NR_lstat, __NR_fstat, __NR_newfstatat,
                          __NR_statx, __NR_access, __NR_faccessat, __NR_ioctl, __NR_getrandom})
      denials.push_back({call, EIO});
    // Status 90 sets a filter that could not be installed apart from the failed checks, 1 to 4.
    // The child uses _exit because it cannot print and must not run the parent's exit handlers.
    if (!DenySyscalls(denials)) _exit(90);
    // A map of its own, since the shared one may already have been built before the fork.
    Por::PatternMap map;
    Por::BuildPatternMap(map);
    const auto& entries = map.Entries();
    if (entries.size() != 20) _exit(1);
    // Requires each name to be strictly greater than the one before, which also rules out
    // duplicates.
    for (std::size_t i = 1; i < entries.size(); ++i)
      if (std::strcmp(entries[i - 1].key.GetName(), entries[i].key.GetName()) >= 0) _exit(2);
    for (const auto& entry : entries)
      if (entry.function == nullptr) _exit(3);
    // And the calls really fail in here.
    if (write(1, "x", 1) != -1 || errno != EIO) _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit status has meaning only after a normal exit; a child killed by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
