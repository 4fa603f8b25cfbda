/*
 * Checks that log calls print nothing to the standard streams and that the default tracer is one
 * permanent block whose functions take the block itself as their first argument.
 */
#include <gtest/gtest.h>

#include "core/common/log_dispatch.h"
#include "ext/include/logging/log.h"

namespace {

// Null text and an error object that holds no error must be accepted as well, at each level from 0
// to 6.
TEST(LogDispatch, CallsAtEveryLevelAreSilent) {
  const unsigned short wide[] = {'w', 0};
  Common::Error error(0x40001, "x", Common::MakeErrorLocation("t", "f", 1));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (int level = 0; level <= 6; ++level) {
    LogMessageA(level, 0x247, 7, "text");
    LogMessageA(level, 0, 0, nullptr);
    LogMessageW(level, 0, 27, wide);
    LogErrorObject(level, error);
    LogErrorObject(level, Common::NoError);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(Logging::IsTraceEnabled(0, 5));
}

TEST(LogDispatch, DefaultTracerBlockIsNeverFreed) {
  Logging::TracerBlock* block = Logging::GetDefaultTracer();
  ASSERT_EQ(block, Logging::GetDefaultTracer());
  EXPECT_EQ(block->magic, 0x62737274u);
  EXPECT_EQ(block->count.load(), 1);
  EXPECT_FALSE(block->ownsTracer);
  block->AddRef(block);
  block->Release(block);
  // The block does not own its tracer, and a balanced AddRef and Release leave the count at 1.
  EXPECT_EQ(block->count.load(), 1);
  Logging::TraceLocation where;
  Logging::MakeLocation(where, "file", "func", 3);
  EXPECT_STREQ(where.function, "func");
  block->Trace(block, 1, 0, "dropped", where);
  EXPECT_FALSE(block->IsEnabled(block, 0, 1));
}

}  // namespace
