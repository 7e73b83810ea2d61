/*
 * Runs ExecuteBEF on a small compiled program and checks its return value, the result slots and
 * the text it logs. The fixture builds a host context, registers the two kernels the program calls
 * and redirects the log into a string; Execute then passes on the chosen image, function name and
 * counts. In these tests a true return goes with a refused call, while false goes with a run, even
 * one whose kernel fails. A shared call counter shows how much of the program ran.
 */
#include "lumo/lib/executor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "lumo/lib/log.h"
#include "lumo/lib/lumo_helper.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"
#include "vevo_runtime/lib/runtime/tests/bef_test_util.h"
#include "vevo_runtime/lib/runtime/tests/test_tracing_sink.h"

namespace lumo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Results = llvm::SmallVector<runa::RCReference<runa::AsyncValue>, 2>;

// Lives outside the fixture because the kernel is a plain function; the fixture's constructor sets
// it back to 0 for each test.
int add_calls = 0;
int32_t Add(int32_t a, int32_t b) {
  ++add_calls;
  return a + b;
}
llvm::Expected<int32_t> Fail(int32_t) {
  return llvm::createStringError(llvm::inconvertibleErrorCode(), "ValueError: bad");
}

// With the fixture's 2 and 3, %s is 5 and %f is an error. %g takes %f as input, so its t.add is
// not run and the error becomes the second result.
constexpr char kProgram[] = R"(
  func.func @main(%a: i32, %b: i32) -> (i32, i32) {
    %s = "t.add"(%a, %b) : (i32, i32) -> i32
    %f = "t.fail"(%s) : (i32) -> i32
    %g = "t.add"(%f, %s) : (i32, i32) -> i32
    "vevo.return"(%s, %g) : (i32, i32) -> ()
  })";

class ExecuteBEFTest : public ::testing::Test {
 protected:
  ExecuteBEFTest() : host_(CreateHostContext()), image_(vevo::testing::CompileToBef(kProgram)) {
    host_->GetKernelRegistry()->AddKernel("t.add", VEVO_KERNEL(Add));
    host_->GetKernelRegistry()->AddKernel("t.fail", VEVO_KERNEL(Fail));
    add_calls = 0;
    log::SetStreamSink(log_);
  }
  // This body runs before the members are destroyed, so the log lets go of log_ while the stream
  // still exists.
  ~ExecuteBEFTest() override { log::SetStreamSink(std::cerr); }

  bool Execute(llvm::ArrayRef<uint8_t> image, llvm::StringRef name, size_t num_arguments, size_t num_results) {
    llvm::SmallVector<runa::AsyncValue*, 2> arguments = {a_.GetAsyncValue(), b_.GetAsyncValue()};
    // Cuts the list or pads it with a_: a count of 1 gives {a}, a count of 3 gives {a, b, a}.
    arguments.resize(num_arguments, a_.GetAsyncValue());
    // Null slots let a test tell a refused call, which leaves them null, from one that ran.
    results_.assign(num_results, nullptr);
    return ExecuteBEF(host_.get(), image, name, arguments, results_);
  }

  std::unique_ptr<vevo::HostContext> host_;
  vevo::BefBuffer image_;
  runa::AsyncValueRef<int32_t> a_ = runa::MakeAvailableAsyncValueRef<int32_t>(2);
  runa::AsyncValueRef<int32_t> b_ = runa::MakeAvailableAsyncValueRef<int32_t>(3);
  Results results_;
  std::ostringstream log_;
};

TEST_F(ExecuteBEFTest, RunsToAvailableResultsAndCarriesKernelErrors) {
  EXPECT_FALSE(Execute(image_, "main", 2, 2));
  ASSERT_TRUE(results_[0]->IsReady());
  EXPECT_EQ(results_[0]->Payload<int32_t>(), 5);
  ASSERT_TRUE(results_[1]->IsReady());
  EXPECT_EQ(results_[1]->ErrorStatus().message(), "ValueError: bad");
  EXPECT_EQ(add_calls, 1);
  EXPECT_THAT(log_.str(), IsEmpty());  // runtime errors log at level 4 only
}

TEST_F(ExecuteBEFTest, BadImageIsLoggedAndNothingRuns) {
  const vevo::BefBuffer bad = {0x0B, 0xEE, 0x00};
  EXPECT_TRUE(Execute(bad, "main", 2, 2));
  EXPECT_THAT(log_.str(), ::testing::ContainsRegex(
                              "lumo/lib/executor:[0-9]+\\] Encountered runtime error: invalid BEF file header detected\n"
                              ".*lumo/lib/executor:[0-9]+\\] Failed to open bef file\n"));
  EXPECT_FALSE(results_[0]);
}

TEST_F(ExecuteBEFTest, MissingFunctionIsLoggedWithItsName) {
  EXPECT_TRUE(Execute(image_, "nope", 2, 2));
  EXPECT_THAT(log_.str(), HasSubstr("] Failed to find function:nope\n"));
}

TEST_F(ExecuteBEFTest, CountsAreCheckedBeforeAnythingRuns) {
  EXPECT_TRUE(Execute(image_, "main", 2, 1));
  EXPECT_THAT(log_.str(), HasSubstr("] Number of results is smaller than that of the function\n"));
  EXPECT_TRUE(Execute(image_, "main", 2, 3));
  EXPECT_THAT(log_.str(), HasSubstr("] Number of results is larger than that of the function\n"));
  EXPECT_TRUE(Execute(image_, "main", 1, 2));
  EXPECT_TRUE(Execute(image_, "main", 3, 2));
  EXPECT_THAT(log_.str(), HasSubstr("] Number of arguments differs from that of the function\n"));
  EXPECT_EQ(add_calls, 0);
  // The slots were refilled by the last call, so this covers the three-argument call only; the
  // counter above covers the four calls together.
  for (const auto& slot : results_) EXPECT_FALSE(slot);
}

TEST_F(ExecuteBEFTest, OneTracingScopePerCallWhenTracingIsOn) {
  vevo::testing::RecordingTracingSink sink;
  vevo::tracing::RegisterTracingSink(&sink);
  Execute(image_, "main", 2, 2);  // tracing off: no scope
  vevo::tracing::SetTracingLevel(vevo::tracing::TracingLevel::Default);
  vevo::tracing::RequestTracing(true);
  Execute(image_, "main", 2, 2);
  // A call refused for an unknown function still opens and closes its scope, which gives the
  // second pair of events.
  Execute(image_, "nope", 2, 2);
  vevo::tracing::RequestTracing(false);
  vevo::tracing::RegisterTracingSink(nullptr);
  EXPECT_THAT(sink.events, ElementsAre("push lumo::ExecuteBEF", "pop", "push lumo::ExecuteBEF", "pop"));
}

}  // namespace
}  // namespace lumo
