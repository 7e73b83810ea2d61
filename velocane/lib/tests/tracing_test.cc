/*
 * Drives the process-wide tracing sink, mostly through the lumo and vevo entry points and in
 * places directly, and checks the JSON text that `ToJSON` returns. The usual path is to enable
 * tracing, record scopes or events, disable tracing so that the text is written, and then parse it
 * with `Events`. Because the sink and its text outlive a single test, the fixture switches tracing
 * off after each one. The last test covers the kernel scope names and needs no sink.
 */
#include "velocane/lib/tracing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lumo/lib/tracing.h"
#include "vevo_runtime/lib/runtime/tracing/tracing.h"

namespace velocane::tracing {
namespace {

using vevo::tracing::TracingLevel;

constexpr char kEmptyDocument[] =
    "{\n  \"traceEvents\": [\n    {}\n  ],\n  \"displayTimeUnit\": \"ns\"\n}\n";

struct Event {
  std::string name;
  double ts;
  double dur;
};

// The event lines of a document, in order.
std::vector<Event> Events(const std::string& json) {
  // Matches one whole entry line with its indent, trailing comma and newline, so the closing `{}`
  // line is not counted. The name is captured as written, with its escapes still in place.
  static const std::regex line(
      R"re(    \{"ph": "X", "name": "((?:[^"\\]|\\.)*)", "pid": 0, "tid": "[^"]+", "ts": (-?[0-9]+\.[0-9]{3}), "dur": ([0-9]+\.[0-9]{3})\},\n)re");
  std::vector<Event> events;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), line); it != std::sregex_iterator(); ++it) {
    events.push_back({(*it)[1], std::stod((*it)[2]), std::stod((*it)[3])});
  }
  return events;
}

// Dereferences the registered pointer without a check, so it may be used only while a sink is
// registered.
vevo::tracing::TracingSink& Sink() { return *vevo::tracing::internal::kTracingSink.load(); }

class TracingSinkTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A test can end with tracing still on: the first one enables twice and disables once, and a
    // failed assertion returns early. Four calls are more than the enables made in any test here.
    for (int i = 0; i < 4; ++i) lumo::DisableTracing();
  }
};

TEST_F(TracingSinkTest, RegisteredAtLoadAndEmptyBeforeTheFirstStop) {
  ASSERT_NE(vevo::tracing::internal::kTracingSink.load(), nullptr);
  lumo::EnableTracing(TracingLevel::Default);
  EXPECT_EQ(ToJSON(), "");
  lumo::DisableTracing();
  EXPECT_EQ(ToJSON(), kEmptyDocument);
  lumo::EnableTracing(TracingLevel::Default);
  EXPECT_EQ(ToJSON(), "");  // a start empties the text
}

TEST_F(TracingSinkTest, NestedScopesAndInstantEvents) {
  lumo::EnableTracing(TracingLevel::Debug);
  auto outer = lumo::PushTracingScope(TracingLevel::Default, "outer");
  auto inner = lumo::PushTracingScope(TracingLevel::Debug, "inner");
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Scopes close innermost first, since the sink pops the top of the thread's stack. Entries are
  // recorded on closing, in the order inner, instant, outer, and the document lists them in
  // reverse.
  lumo::PopTracingScope(inner.get());
  vevo::tracing::RecordTracingEvent([] { return std::string("instant"); });
  lumo::PopTracingScope(outer.get());
  lumo::DisableTracing();

  const std::string json = ToJSON();
  std::vector<Event> events = Events(json);
  ASSERT_EQ(events.size(), 3u) << json;
  // Newest first.
  EXPECT_EQ(events[0].name, "outer");
  EXPECT_EQ(events[1].name, "instant");
  EXPECT_EQ(events[2].name, "inner");
  EXPECT_EQ(events[1].dur, 0.0);
  // The sleep of one millisecond lies inside the inner scope, which makes at least 1000.000 in the
  // document's unit.
  EXPECT_GE(events[2].dur, 1000.0);  // microseconds
  EXPECT_LE(events[0].ts, events[2].ts);
  EXPECT_GE(events[0].ts + events[0].dur, events[2].ts + events[2].dur);
  EXPECT_TRUE(json.ends_with("    {}\n  ],\n  \"displayTimeUnit\": \"ns\"\n}\n"));
}

TEST_F(TracingSinkTest, NamesAreEscaped) {
  lumo::EnableTracing(TracingLevel::Default);
  auto holder = lumo::PushTracingScope(TracingLevel::Default, "a\"b\\c\nd\x01");
  lumo::PopTracingScope(holder.get());
  lumo::DisableTracing();
  EXPECT_THAT(ToJSON(), ::testing::HasSubstr(R"("name": "a\"b\\c\nd\u0001")"));
}

TEST_F(TracingSinkTest, SecondStopAppendsOnlyNewerEntries) {
  lumo::EnableTracing(TracingLevel::Default);
  vevo::tracing::RecordTracingEvent([] { return std::string("first"); });
  lumo::DisableTracing();
  vevo::tracing::RecordTracingEvent([] { return std::string("second"); });
  // Stops the sink directly with no start in between, so the earlier text is kept and a second
  // document follows it. Converting the returned `llvm::Error` to bool gives true on failure and
  // also marks it as checked.
  ASSERT_FALSE(static_cast<bool>(Sink().RequestTracing(false)));
  const std::string json = ToJSON();
  // A document ends with "}\n" and the next begins with "{", a sequence that does not occur inside
  // one. Adding 2 keeps the closing brace and newline with the first part.
  const size_t split = json.find("}\n{");
  ASSERT_NE(split, std::string::npos) << json;
  std::vector<Event> first = Events(json.substr(0, split + 2));
  std::vector<Event> second = Events(json.substr(split + 2));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].name, "first");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].name, "second");
}

TEST_F(TracingSinkTest, PopWithoutAnOpenScopeIsIgnored) {
  lumo::EnableTracing(TracingLevel::Default);
  Sink().PopTracingScope();  // straight to the sink: nothing open on this thread
  // A scope pushed on another thread cannot be closed here.
  std::thread([] { Sink().PushTracingScope([] { return std::string("elsewhere"); }); }).join();
  // The open scope lies on the other thread's own stack, so this thread still has nothing to pop.
  // It was not closed there either, hence no entry is written.
  Sink().PopTracingScope();
  lumo::DisableTracing();
  EXPECT_EQ(ToJSON(), kEmptyDocument);
}

TEST(KernelParamsTest, JoinsParameters) {
  using zunabe::tracing::internal::KernelParams;
  using zunabe::tracing::internal::KeyValue;
  EXPECT_EQ(KernelParams("Sort", {}), "kernel:Sort");
  EXPECT_EQ(KernelParams("Sort", {{"shape", "3,1"}}), "kernel:Sort?shape=3,1");
  EXPECT_EQ(KernelParams("GroupByAggregate", {{"shape", "1000,4"}, {"num_keys", "1"}}),
            "kernel:GroupByAggregate?shape=1000,4&num_keys=1");
  // The equals sign stays even when the value is empty.
  EXPECT_EQ((KeyValue{"k", ""}).str(), "k=");
}

}  // namespace
}  // namespace velocane::tracing
