/*
 * Checks reference-counted error nodes: how they are built, where their text is stored, how
 * reasons are chained, and what happens when memory runs out. Several Error objects may hold one
 * node, so the tests compare node pointers and holder counts to tell sharing, changing in place
 * and cloning apart. Allocation failure is forced by a replacement of the nothrow array new,
 * controlled by a global flag that affects the whole program while it is set.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "core/common/error.h"
#include "core/common/resource/message_table.h"

// ThreadSanitizer's runtime defines the nothrow array new itself, so there
// the out-of-memory paths are not reached from here.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NO_ALLOCATION_HOOK 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
// GCC announces ThreadSanitizer with the macro tested here, Clang through __has_feature.
#define NO_ALLOCATION_HOOK 1
#endif

namespace {

// Fails every nothrow array allocation while set, to reach the
// out-of-memory paths.
bool g_failAllocations = false;

}  // namespace

#ifndef NO_ALLOCATION_HOOK
// A replacement must be in the global namespace, which is why the unnamed one is closed around it.
// Memory comes from the ordinary array new, so the usual delete[] can release it, and its
// exception is turned into the null that nothrow callers expect.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (g_failAllocations) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
#endif

namespace {

using Common::Error;
using Common::ErrorInfo;
using Common::UString;

const Common::ErrorLocation kHere = Common::MakeErrorLocation("tests/core/common/test_error", "Test", 10);

// Going through unsigned char widens the byte E9 to 0x00E9; a signed char would give 0xFFE9.
UString U(const char* s) {
  UString out;
  for (; *s; ++s) out.push_back(static_cast<unsigned char>(*s));
  return out;
}

// Needs an error that holds a node, as the pointer is not tested.
std::int64_t Count(const Error& e) { return e.GetInfo()->count.load(); }

TEST(ErrorChain, ConstructorsTable) {
  const UString wide = U("wide text");
  struct Case {
    const char* what;
    Error error;
    std::uint32_t code;
    UString text;
  } cases[] = {
      {"wide", Error(0x40001, wide.c_str(), kHere), 0x40001, U("wide text")},
      {"narrow", Error(0x40002, "narrow \xe9", kHere), 0x40002, UString{'n', 'a', 'r', 'r', 'o', 'w', ' ', 0xE9}},
      {"no text", Error(0x40003, kHere), 0x40003, UString()},
      {"null text", Error(0x40004, static_cast<const char*>(nullptr), kHere), 0x40004, UString()},
      {"code 0 wide", Error(0, wide.c_str(), kHere), 0, UString()},
      {"code 0 narrow", Error(0, "x", kHere), 0, UString()},
      {"code 0 no text", Error(0, kHere), 0, UString()},
  };
  // The rows are taken by reference, as a copied Error would be a second holder and spoil the
  // count of 1 expected below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.error.GetCode(), c.code);
    EXPECT_EQ(c.error.IsEmpty(), c.code == 0);
    EXPECT_EQ(c.error.GetText(), c.text);
    // Code 0 makes an empty error, whose text is dropped; the checks below need a node.
    if (c.code == 0) continue;
    EXPECT_STREQ(c.error.GetAnsi("$module"), "dornick_Fennwave_lxa64_22750");
    EXPECT_EQ(c.error.GetAnsi("$Module"), nullptr);
    EXPECT_EQ(c.error.GetNumber("code"), 0);
    EXPECT_EQ(c.error.GetWide("$module"), nullptr);
    EXPECT_STREQ(c.error.GetFieldNames(), "$module");
    // The id is the file's constant plus the line, which is 10 in kHere.
    EXPECT_EQ(c.error.GetLocation().id, Common::ErrorFileConstant("tests/core/common/test_error") + 10);
    EXPECT_EQ(Count(c.error), 1);
  }
}

TEST(ErrorChain, CatalogueTextIsReferencedOtherTextCopied) {
  const unsigned short* catalogue = GetMessageText(MSG_STACK_LOGGING_FROM);
  Error referenced(0x62001, catalogue, kHere);
  // The size shows where the text lives: a node that only points at a catalogue text is no larger
  // than the bare structure.
  EXPECT_EQ(referenced.GetInfo()->size, sizeof(Common::ErrorInfoText));
  EXPECT_EQ(reinterpret_cast<Common::ErrorInfoText*>(referenced.GetInfo())->text,
            reinterpret_cast<std::uintptr_t>(catalogue));
  EXPECT_EQ(referenced.GetText(), U("Stack logging from '{0}'"));

  UString buffer = U("caller buffer");
  Error copied(0x62002, buffer.c_str(), kHere);
  // A copied text follows the structure with its terminator: 13 units and the null add 28 bytes.
  EXPECT_EQ(copied.GetInfo()->size, sizeof(Common::ErrorInfoText) + (buffer.size() + 1) * 2);
  // Overwrites the characters in place, so an error that had kept only the pointer would now show
  // them.
  buffer.assign(buffer.size(), 'x');
  EXPECT_EQ(copied.GetText(), U("caller buffer"));

  char narrow[] = "narrow buffer";
  Error copiedA(0x62003, narrow, kHere);
  // Leaves the terminating null alone.
  std::memset(narrow, 'y', sizeof narrow - 1);
  EXPECT_EQ(copiedA.GetText(), U("narrow buffer"));
  // A narrow catalogue text is referenced as well.
  Error referencedA(0x62004, GetMessageText(MSG_CODEPAGE_WINDOWS_1252), kHere);
  EXPECT_EQ(referencedA.GetInfo()->size, sizeof(Common::ErrorInfoText));
  EXPECT_EQ(referencedA.GetText(), U("windows-1252"));
}

TEST(ErrorChain, AddReason) {
  Error cause(0x40011, "cause", kHere);
  Error other(0x40012, "other", kHere);

  // On an empty error: becomes the reason chain, one more holder.
  Error empty;
  empty.AddReason(cause);
  EXPECT_EQ(empty.GetInfo(), cause.GetInfo());
  EXPECT_EQ(Count(cause), 2);

  // Unshared head: changed in place.
  Error head(0x40001, "head", kHere);
  ErrorInfo* node = head.GetInfo();
  head.AddReason(cause);
  EXPECT_EQ(head.GetInfo(), node);
  EXPECT_EQ(head.GetReason().GetInfo(), cause.GetInfo());
  head.AddReason(other);
  EXPECT_EQ(head.GetReason().GetCode(), 0x40012u);
  EXPECT_EQ(Count(cause), 2);  // released by head, still held by `empty`

  // An empty reason removes the old one.
  head.AddReason(Error());
  EXPECT_TRUE(head.GetReason().IsEmpty());
  EXPECT_EQ(Count(other), 1);

  // Shared head: cloned, the copy keeps its chain.
  head.AddReason(cause);
  // The copy is a second holder of the head's node, so the next AddReason may not change that
  // node.
  Error copy = head;
  head.AddReason(other);
  EXPECT_NE(head.GetInfo(), copy.GetInfo());
  EXPECT_EQ(head.GetText(), U("head"));
  EXPECT_EQ(head.GetReason().GetCode(), 0x40012u);
  EXPECT_EQ(copy.GetReason().GetCode(), 0x40011u);
  // After the clone each object holds a node of its own: `head` has let go of the old one.
  EXPECT_EQ(Count(copy), 1);
  EXPECT_EQ(Count(head), 1);
}

TEST(ErrorChain, PosixErrorNode) {
  Error e;
  e.AddPosixError(ENOENT);
  // On an empty error the POSIX node becomes the error itself; the errno value is kept in the
  // "code" property, apart from the error's own code.
  EXPECT_EQ(e.GetCode(), 0xFFF1u);
  EXPECT_EQ(e.GetNumber("code"), ENOENT);
  EXPECT_EQ(e.GetNumber("Code"), 0);
  EXPECT_STREQ(e.GetFieldNames(), "code,$module");
  EXPECT_STREQ(e.GetAnsi("$module"), "dornick_Fennwave_lxa64_22750");
  EXPECT_EQ(e.GetText(), U(std::strerror(ENOENT)));
  // This form records a location of its own, whereas AddPosixErrorAt below takes the caller's.
  EXPECT_EQ(e.GetLocation().line, 346u);
  EXPECT_STREQ(e.GetLocation().function, "AddPosixError");
  EXPECT_TRUE(e.GetReason().IsEmpty());

  // As the reason of a shared head: the copy is unchanged.
  Error head(0x40007, "open failed", kHere);
  Error copy = head;
  head.AddPosixErrorAt(EACCES, kHere);
  EXPECT_TRUE(copy.GetReason().IsEmpty());
  EXPECT_EQ(head.GetReason().GetNumber("code"), EACCES);
}

TEST(ErrorChain, AllocationFailureGivesTheStaticOutOfMemoryNode) {
#ifdef NO_ALLOCATION_HOOK
  GTEST_SKIP() << "no allocation hook under ThreadSanitizer";
#endif
  ErrorInfo* oom = ErrorInfo::OutOfMemory();
  // The node is static and shared, so its count is compared with this starting value and not with
  // a fixed number.
  const std::int64_t before = oom->count.load();
  {
    // Set just around the constructions and cleared before the expectations, so that GoogleTest's
    // own allocations are not affected. The string made by U uses the ordinary new and still
    // succeeds.
    g_failAllocations = true;
    Error wide(0x40001, U("text").c_str(), kHere);
    Error narrow(0x40001, "text", kHere);
    Error bare(0x40001, kHere);
    Error posix;
    posix.AddPosixError(EIO);
    g_failAllocations = false;
    for (const Error* e : {&wide, &narrow, &bare, &posix}) {
      EXPECT_EQ(e->GetInfo(), oom);
      EXPECT_EQ(e->GetCode(), 0xFFF2u);
      EXPECT_TRUE(e->GetText().empty());
      EXPECT_STREQ(e->GetAnsi("$module"), "dornick_Fennwave_lxa64_22750");
    }
    // One holder for each of the four errors.
    EXPECT_EQ(oom->count.load(), before + 4);

    // A failed clone leaves the error as it was.
    Error head(0x40001, "head", kHere);
    Error copy = head;
    g_failAllocations = true;
    // The reason is itself built while allocation fails, so it is the static node too; being a
    // temporary, it gives up its hold at the end of the statement.
    head.AddReason(Error(0x40002, kHere));
    g_failAllocations = false;
    EXPECT_EQ(head.GetInfo(), copy.GetInfo());
    EXPECT_TRUE(head.GetReason().IsEmpty());
  }
  // The errors above were destroyed with their block, so each hold must have been released.
  EXPECT_EQ(oom->count.load(), before);
  EXPECT_EQ(oom->code, 0xFFF2u);
}

}  // namespace
