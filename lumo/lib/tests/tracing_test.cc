/*
 * Checks the tracing hooks against a sink that records pushes, pops and on/off requests. Level,
 * requests and registered sink are shared by the whole process, so the fixture registers its own
 * sink before each test and undoes the changes afterwards. The tests open scopes at various levels
 * and compare the recorded events, which also shows the scopes that were not opened.
 */
#include "lumo/lib/tracing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "vevo_runtime/lib/runtime/tests/test_tracing_sink.h"

namespace lumo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vevo::tracing::TracingLevel;

class LumoTracingTest : public ::testing::Test {
 protected:
  void SetUp() override { vevo::tracing::RegisterTracingSink(&sink_); }
  void TearDown() override {
    // No test here makes more than two enable requests, so four withdrawals leave none open for
    // the next test.
    for (int i = 0; i < 4; ++i) DisableTracing();
    vevo::tracing::SetTracingLevel(TracingLevel::Default);
    // sink_ is destroyed with the fixture, so it must not stay registered.
    vevo::tracing::RegisterTracingSink(nullptr);
  }

  vevo::testing::RecordingTracingSink sink_;
};

TEST_F(LumoTracingTest, ScopesAboveTheLevelAreNotPushed) {
  EnableTracing(TracingLevel::Verbose);
  // Debug lies above the enabled level, so the holder is returned but remembers that no scope was
  // opened.
  std::unique_ptr<TracingScopeHolder> debug = PushTracingScope(TracingLevel::Debug, "debug");
  std::unique_ptr<TracingScopeHolder> verbose = PushTracingScope(TracingLevel::Verbose, "verbose");
  PopTracingScope(verbose.get());
  PopTracingScope(debug.get());  // pushed nothing, pops nothing
  EXPECT_THAT(sink_.events, ElementsAre("push verbose", "pop"));
}

TEST_F(LumoTracingTest, EnableTwiceDisableOnceKeepsTracingOn) {
  EnableTracing(TracingLevel::Default);
  EnableTracing(TracingLevel::Default);
  DisableTracing();
  EXPECT_EQ(vevo::tracing::GetCurrentTracingLevel(), TracingLevel::Default);
  // The sink hears only of the first enable and the last disable; the calls in between change
  // nothing but the number of open requests.
  EXPECT_THAT(sink_.requests, ElementsAre(true));
  DisableTracing();
  EXPECT_EQ(vevo::tracing::GetCurrentTracingLevel(), TracingLevel::None);
  EXPECT_THAT(sink_.requests, ElementsAre(true, false));
}

TEST_F(LumoTracingTest, LevelZeroIsPushedWhileOffAndLevelFourNever) {
  // While tracing is off the current level reads as None, which is 0, and a level-0 scope passes
  // because 0 is at most 0.
  std::unique_ptr<TracingScopeHolder> zero = PushTracingScope(TracingLevel::None, "zero");
  PopTracingScope(zero.get());
  EnableTracing(TracingLevel::Debug);
  // 4 is past the last named level, and is refused even with Debug enabled.
  std::unique_ptr<TracingScopeHolder> four = PushTracingScope(static_cast<TracingLevel>(4), "four");
  PopTracingScope(four.get());
  EXPECT_THAT(sink_.events, ElementsAre("push zero", "pop"));
}

TEST_F(LumoTracingTest, SecondPopThrowsAndDestroyingDoesNotPop) {
  EnableTracing(TracingLevel::Default);
  std::unique_ptr<TracingScopeHolder> scope = PushTracingScope(TracingLevel::Default, "once");
  scope->Pop();
  try {
    scope->Pop();
    FAIL() << "a second Pop must throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "tried to pop the TracingScope which was already popped");
  }
  { std::unique_ptr<TracingScopeHolder> dropped = PushTracingScope(TracingLevel::Default, "dropped"); }
  // The dropped scope leaves a push without a pop, since destroying its holder closes nothing.
  EXPECT_THAT(sink_.events, ElementsAre("push once", "pop", "push dropped"));
}

TEST_F(LumoTracingTest, NoSinkRegistered) {
  vevo::tracing::RegisterTracingSink(nullptr);
  ::testing::internal::CaptureStderr();
  EnableTracing(TracingLevel::Default);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("No vevo::TracingSink registered"));
  // Level None passes the level check, so the push and pop really are attempted with no sink to
  // take them.
  std::unique_ptr<TracingScopeHolder> scope = PushTracingScope(TracingLevel::None, "nowhere");
  scope->Pop();
  EXPECT_THAT(sink_.events, IsEmpty());
  // Registered again so that TearDown starts from the same state as in the other tests.
  vevo::tracing::RegisterTracingSink(&sink_);
}

}  // namespace
}  // namespace lumo
