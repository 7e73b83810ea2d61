/*
 * Checks how counted on/off requests, the configured level and the registered sink together decide
 * what gets traced. The fixture registers a recording sink whose `requests` and `events` lists
 * show which calls got through, and the tests compare those lists with the level in force. The
 * tracing state is process-wide, so teardown has to bring it back to off and default before the
 * next test starts. Warnings are checked by capturing stderr around the call that writes them.
 */
#include "vevo_runtime/lib/runtime/tracing/tracing.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "llvm/Support/Error.h"
#include "vevo_runtime/lib/runtime/tests/test_tracing_sink.h"

namespace vevo::tracing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string Print(TracingLevel level) {
  std::string text;
  llvm::raw_string_ostream os(text);
  os << level;
  return os.str();
}

TEST(TracingLevel, PrintAndParse) {
  EXPECT_EQ(Print(TracingLevel::None), "none");
  EXPECT_EQ(Print(TracingLevel::Default), "default");
  EXPECT_EQ(Print(TracingLevel::Verbose), "verbose");
  EXPECT_EQ(Print(TracingLevel::Debug), "debug");
  // 7 has no enumerator, so it falls past the switch to the numeric form.
  EXPECT_EQ(Print(static_cast<TracingLevel>(7)), "TracingLevel(7)");

  EXPECT_EQ(llvm::cantFail(ParseTracingLevel("verbose")), TracingLevel::Verbose);
  EXPECT_EQ(llvm::cantFail(ParseTracingLevel("none")), TracingLevel::None);
  // The capital D is the point: "debug" parses, "Debug" is refused.
  llvm::Expected<TracingLevel> bad = ParseTracingLevel("Debug");
  ASSERT_FALSE(static_cast<bool>(bad));
  EXPECT_EQ(llvm::toString(bad.takeError()), "Unknown TracingLevel: Debug");
}

// Each test registers its own sink and leaves tracing off with level 1.
class TracingTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTracingSink(&sink_); }
  void TearDown() override {
    // Registered again because a test may have left the sink null, and without a sink the releases
    // below would return before lowering the count.
    RegisterTracingSink(&sink_);
    // A refused stop sets the count back to 1, so the sink must accept again before the loop.
    sink_.fail_requests = false;
    // More releases than any test here leaves open; once the count is 0 the rest return early.
    for (int i = 0; i < 8; ++i) RequestTracing(false);
    SetTracingLevel(TracingLevel::Default);
    // `sink_` dies with the fixture, so the global pointer must be cleared first.
    RegisterTracingSink(nullptr);
  }

  testing::RecordingTracingSink sink_;
};

TEST_F(TracingTest, NestedRequestsStartAndStopTheSinkOnce) {
  SetTracingLevel(TracingLevel::Verbose);
  EXPECT_EQ(GetCurrentTracingLevel(), TracingLevel::None);
  RequestTracing(true);
  RequestTracing(true);
  RequestTracing(false);
  EXPECT_EQ(GetCurrentTracingLevel(), TracingLevel::Verbose);  // still on
  // The count went 0, 1, 2, 1: the step from 0 to 1 is the one that reached the sink.
  EXPECT_THAT(sink_.requests, ElementsAre(true));
  RequestTracing(false);
  EXPECT_EQ(GetCurrentTracingLevel(), TracingLevel::None);
  EXPECT_THAT(sink_.requests, ElementsAre(true, false));
  RequestTracing(false);  // already off: nothing
  EXPECT_THAT(sink_.requests, ElementsAre(true, false));
}

TEST_F(TracingTest, LevelsAboveDebugAreClampedWithAWarning) {
  ::testing::internal::CaptureStderr();
  SetTracingLevel(static_cast<TracingLevel>(7));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Tracing level 'TracingLevel(7)' clamped to VEVO_MAX_TRACING_LEVEL ('debug')"));
  EXPECT_THAT(err, ::testing::StartsWith("W "));
  // Set while off: in force from the next start.
  EXPECT_EQ(GetCurrentTracingLevel(), TracingLevel::None);
  RequestTracing(true);
  // 7 was stored as 3, the clamped value, and the start puts that in force.
  EXPECT_EQ(GetCurrentTracingLevel(), TracingLevel::Debug);
  SetTracingLevel(TracingLevel::Default);  // while on: at once
  EXPECT_EQ(GetCurrentTracingLevel(), TracingLevel::Default);
}

TEST_F(TracingTest, FailingSinkLeavesTheStateAsItWas) {
  sink_.fail_requests = true;
  ::testing::internal::CaptureStderr();
  RequestTracing(true);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("sink refused"));
  EXPECT_EQ(GetCurrentTracingLevel(), TracingLevel::None);

  sink_.fail_requests = false;
  RequestTracing(true);  // the count went back to 0: this one starts the sink
  // The sink records refused requests too, so the first `true` is the failed start and the second
  // the one that worked.
  EXPECT_THAT(sink_.requests, ElementsAre(true, true));
  sink_.fail_requests = true;
  ::testing::internal::CaptureStderr();
  RequestTracing(false);
  ::testing::internal::GetCapturedStderr();
  // The refused stop returned before the level was stored and put the count back to 1, which lets
  // the next release reach the sink again.
  EXPECT_EQ(GetCurrentTracingLevel(), TracingLevel::Default);  // a failed stop leaves it on
  sink_.fail_requests = false;
  RequestTracing(false);
  EXPECT_EQ(GetCurrentTracingLevel(), TracingLevel::None);
}

// A scope of level None passes even while tracing is off, since 0 <= 0; Default does not, since 1
// > 0.
TEST_F(TracingTest, ScopesFollowTheCurrentLevel) {
  { TracingScope scope(TracingLevel::Default, [] { return std::string("off"); }); }
  { TracingScope scope(TracingLevel::None, [] { return std::string("level0"); }); }
  SetTracingLevel(TracingLevel::Verbose);
  RequestTracing(true);
  {
    TracingScope outer(TracingLevel::Default, [] { return std::string("outer"); });
    TracingScope verbose(TracingLevel::Verbose, [] { return std::string("verbose"); });
    TracingScope debug(TracingLevel::Debug, [] { return std::string("debug"); });
  }
  // With Verbose (2) in force the Debug scope (3) is not pushed, and its destructor then skips the
  // pop: two pushes, two pops.
  EXPECT_THAT(sink_.events, ElementsAre("push level0", "pop", "push outer", "push verbose", "pop", "pop"));
}

TEST_F(TracingTest, UnmatchedPopsAndMissingSinksAreIgnored) {
  PopTracingScope();  // nothing open on this thread
  EXPECT_THAT(sink_.events, IsEmpty());
  // Events are not filtered by level: this one arrives although tracing is off.
  RecordTracingEvent([] { return std::string("e"); });
  EXPECT_THAT(sink_.events, ElementsAre("event e"));

  RegisterTracingSink(nullptr);
  // With no sink the push returns before counting a scope, so the pop after it has nothing to
  // close.
  PushTracingScope([] { return std::string("nowhere"); });
  PopTracingScope();
  RecordTracingEvent([] { return std::string("nowhere"); });
  ::testing::internal::CaptureStderr();
  RequestTracing(true);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("No vevo::TracingSink registered"));
  EXPECT_EQ(GetCurrentTracingLevel(), TracingLevel::None);
  EXPECT_THAT(sink_.events, ElementsAre("event e"));
}

}  // namespace
}  // namespace vevo::tracing
